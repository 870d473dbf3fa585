// SPDX-License-Identifier: MIT
// What trivot-cli checks of the names it was given before anything is opened, beyond
// the window's checks: the standard streams under names that reach them, the report
// files, and the confirmation's two acknowledgements.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The standard streams take part in the checks under names that reach them, so that
// "-" is compared with the other names as the file or pipe behind it.
std::string checked_input(const std::string& name);
std::string checked_output(const std::string& name);

// "-o -", "/dev/stdout", "/dev/fd/1", or the file the standard output was sent to:
// the output goes where the caller's redirection points, and nothing else may go there.
bool is_standard_output(const std::string& name);

struct ClosedStreams;

// The standard streams named as data that cannot carry it: a standard input or output
// the program was started without (the /dev/null put there would read as an empty
// copy, or swallow the output or a report and call it written), and an output sent
// to a terminal (binary on a screen). output is none in a check; reports are the names
// given. The refusal's message.
std::optional<std::string> refused_stream(const std::vector<std::string>& inputs,
                                          const std::optional<std::string>& output,
                                          const std::vector<std::string>& reports, const ClosedStreams& closed);

// The reports are our own files: they may replace an earlier report without asking,
// but never be one of the inputs, the output, the hash file or each other ("-" is the
// standard output, which only one of them can have). reports are the names given (the
// JSON's, the map's); output is none in a check, hash_file none without
// --sha256-file. The refusal's message.
std::optional<std::string> refused_report(const std::vector<std::string>& reports,
                                          const std::vector<std::string>& inputs,
                                          const std::optional<std::string>& output,
                                          const std::optional<std::string>& hash_file);

// A check of inputs whose sizes differ: says so with the sizes and the length a repair
// would have, and, without ignore_size, that a repair needs it (quiet: only that). False
// when the repair would be refused.
bool check_sizes(const std::vector<std::string>& inputs, bool ignore_size, bool quiet);

// The confirmation's two acknowledgements for a repair into output: sizes that differ
// need ignore_size, an existing output needs overwrite. Reports every one that is
// missing; true when none is.
bool acknowledged(const std::vector<std::string>& inputs, const std::string& output, bool ignore_size,
                  bool overwrite);
