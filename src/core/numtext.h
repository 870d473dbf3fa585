// Number and size texts: right-aligned, comma-grouped decimal figures for labels
// set in a fixed-pitch font, so that neighbouring figures line up digit under digit.
#pragma once

#include <cstdint>
#include <string>

// Writes value into buf right-aligned in width columns (the sign takes one of them),
// with a "," between groups of three digits when group is set, and ends it with a NUL.
// Returns 0 when the text fits width, -1 when it is longer; it is then written in
// full without padding. buf must hold max(width, 14) + 1 characters; width <= 31.
int format_number(std::int32_t value, char* buf, int width, bool group);

// format_number with grouping, as a string; a text longer than width comes back longer.
std::string number_text(std::int32_t value, int width);

// The size of the named file in bytes as the interface shows it: 0 when the name
// cannot be found or names a folder, 2,147,483,647 for anything of 2 GiB or more.
std::int32_t file_size(const std::string& path);

// The uncapped size, for decisions that must not be fooled by the cap (0 where
// file_size gives 0).
std::uint64_t exact_file_size(const std::string& path);

// number_text(size, 13) + " (" + number_text(size / 1024, 9) + "KB)": always 27 characters.
std::string size_text(const std::string& path);
