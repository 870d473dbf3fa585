// SPDX-License-Identifier: MIT
// Number and size texts: right-aligned, comma-grouped decimal figures for labels
// set in a fixed-pitch font, so that neighbouring figures line up digit under digit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes value into buf right-aligned in width columns (the sign takes one of them),
// with a "," between groups of three digits when group is set, and ends it with a NUL.
// Returns 0 when the text fits width, -1 when it is longer; it is then written in
// full without padding. buf must hold max(width, 26) + 1 characters; width <= 31.
int format_number(std::int64_t value, char* buf, int width, bool group);

// value with a "," between groups of three digits, unpadded: the whole uint64 range,
// which format_number's int64 cannot hold.
std::string grouped(std::uint64_t value);

// format_number with grouping, as a string; a text longer than width comes back longer.
std::string number_text(std::int64_t value, int width);

// The size of the named file in bytes as the interface shows it: its measured_size()
// (a file's length, a block device's capacity), 0 where there is none.
std::int64_t file_size(const std::string& path);

// number_text(size, 13) + " (" + number_text(size / 1024, 9) + "KB)": 27 characters
// for anything below 10 TB, longer beyond.
std::string size_text(const std::string& path);

// The size texts of several files, each number widened to the longest of its column
// (13 and 9 at least), so that the texts are all as long and line up digit under digit.
std::vector<std::string> size_texts(const std::vector<std::string>& paths);
