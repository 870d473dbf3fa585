// SPDX-License-Identifier: MIT
// trivot-cli's report files: what they say of the run, taken from its outcome, and
// their writing through the file layer, as the output is written.
#pragma once

#include "evidence/report.h"
#include "io/file_id.h"

#include <optional>
#include <string>
#include <vector>

// The facts of a run for the report and the map. inputs are the names as given, with
// their sizes; output is none in a check.
RunFacts report_facts(const RunOutcome& outcome, std::vector<ReportInput> inputs,
                      const std::optional<std::string>& output, bool check);

// The files a report must not be: the run's, as the session held them (never looked up
// by name again), and the hash file, by its name (no file of the run).
struct TakenFiles {
    std::vector<FileId> inputs;
    std::optional<FileId> output;  // none in a check
    std::optional<std::string> hash_file;
};

// Writes text into the report file name ("-" and names that reach the standard output
// write there). It is emptied only once it is known to be none of the taken files, so
// a name that became one of them (a link made during the run) loses nothing; a FIFO
// nobody reads is refused at once. Returns the message of a failure.
std::optional<std::string> write_report(const std::string& name, const std::string& text, const TakenFiles& taken);
