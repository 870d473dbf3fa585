// SPDX-License-Identifier: MIT
// The standard input and output as a front end lets the user name them.
#pragma once

// The name that stands for the standard input or output where a front end allows it.
inline constexpr const char* kStandardStream = "-";

// Which of the standard descriptors the program was started without.
struct ClosedStreams {
    bool input = false;   // descriptor 0
    bool output = false;  // descriptor 1
    bool error = false;   // descriptor 2
};

// Reopens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the program opens later takes one of them: a copy taken for descriptor 0
// would otherwise be read as the answers to the questions, and an output taken for
// descriptor 1 would receive the program's own messages. Returns which were closed:
// the /dev/null put there must never stand in for a stream the user asked to read
// or write data through.
ClosedStreams open_standard_descriptors();
