// SPDX-License-Identifier: MIT
// The figures of the window's progress bar: how far a run is, how fast it goes and
// how long it will still take.
#pragma once

#include <cstdint>
#include <string>

// Returns the percentage of total that done is, 0 to 100 (rounded down, so 100 only
// at the end); 0 for an unknown (zero) total.
int progress_percent(std::uint64_t done, std::uint64_t total);

// Returns the bar's text after seconds of a run that has written done of total
// bytes: the percentage, then, once they can be estimated, the time left and the
// speed ("35%  残り約 4 分  28 MB/s"). They can be estimated after two seconds and a
// megabyte, never for an unknown (zero) total. The time left is rounded up: seconds
// below a minute (in steps of 5), minutes below an hour, hours and minutes beyond;
// MB are 1,048,576 bytes, as the read-out beside the bar counts them.
std::string progress_bar_text(std::uint64_t done, std::uint64_t total, double seconds);
