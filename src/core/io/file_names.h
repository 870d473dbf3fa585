// SPDX-License-Identifier: MIT
// What a name leads to, asked before anything is opened (the start checks) or beside
// what is open: never used to reach a file the run already holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// True when a file of this name exists (a folder counts), as the start command asks.
// Otherwise *error, when given, says why not: ENOENT when it is not there, EACCES
// when a folder on the way cannot be searched, and so on.
bool file_exists(const std::string& name, int* error = nullptr);

// True when both names exist and are the same file (same device and inode), whatever
// the spelling, links included.
bool same_file(const std::string& a, const std::string& b);

// The size of what the name opens when the system knows it: the length of a regular
// file, the capacity of a block device. Nothing for a name that cannot be found, a
// folder, or anything without a size (a FIFO, a terminal, a character device).
std::optional<std::uint64_t> measured_size(const std::string& path);
