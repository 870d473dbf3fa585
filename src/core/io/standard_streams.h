// SPDX-License-Identifier: MIT
// The standard input and output as a front end lets the user name them.
#pragma once

// The name that stands for the standard input or output where a front end allows it.
inline constexpr const char* kStandardStream = "-";

// Reopens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the program opens later takes one of them: a copy taken for descriptor 0
// would otherwise be read as the answers to the questions, and an output taken for
// descriptor 1 would receive the program's own messages.
void open_standard_descriptors();
