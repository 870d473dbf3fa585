// SPDX-License-Identifier: MIT
// The block loop of a run over open files (MergeFiles, declared with the run in
// run/repair.h): every block is read piece by piece from
// every input, each piece voted while it is still in the cache, the undecided
// positions asked about once the block is whole, and the block handed to the writer
// while the next one is read. The progress the host is shown comes from here too.
#pragma once

#include "run/repair.h"

#include <cstdint>
#include <optional>
#include <string>

// Returns the progress label once done_bytes of the output are written: the megabytes
// done rounded up, as the total is, right-aligned in six columns ("     8MB"). With
// input 1's size known the figure never passes the total, so the last, shorter block
// ends on it; without one (a pipe) it counts on unbounded.
std::string progress_text(std::uint64_t done_bytes, std::optional<std::uint64_t> size1);

// Returns the total label for input 1's size: its megabytes rounded up ("/4MB"); an
// input without a size (a pipe) counts 0.
std::string total_text(std::optional<std::uint64_t> size1);

