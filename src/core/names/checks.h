// SPDX-License-Identifier: MIT
// The start command's checks on the names it is given, shared by the window and the
// command line so both refuse the same names with the same words, in the same order.
#pragma once

#include <optional>
#include <string>
#include <vector>

// An empty name: the message for the first input (of at least three) or the output
// that is empty.
std::optional<std::string> missing_name(const std::vector<std::string>& inputs, const std::string& output);

// Two inputs that are one name or one existing file (every pair in order), an output
// that is an input (by name, or as one existing file), an output that is a symbolic
// link to nothing (it would be created wherever it points), then the first input that does
// not exist (with the reason when it is there but cannot be reached). Names are taken
// exactly as they stand.
std::optional<std::string> refused_name(const std::vector<std::string>& inputs, const std::string& output);

// Both, in that order: the message of the first check that fails, or nothing.
std::optional<std::string> check_names(const std::vector<std::string>& inputs, const std::string& output);


// The same checks on the inputs alone, for a run that writes no output (a check):
// the first input that is empty; then two inputs that are one file, or an input that
// does not exist.
std::optional<std::string> missing_input_name(const std::vector<std::string>& inputs);
std::optional<std::string> refused_input_name(const std::vector<std::string>& inputs);
