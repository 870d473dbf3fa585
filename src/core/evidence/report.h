// SPDX-License-Identifier: MIT
// The damage report of a run as one JSON document: the counts of its DamageCount
// and why the run ended, from the run's own outcome. The format is described in the README.
#pragma once

#include "evidence/damage.h"
#include "run/repair.h"
#include "hash/settle.h"
#include "hash/digest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ReportInput {
    std::string name;
    std::optional<std::uint64_t> size;  // known for regular files
};

// The published hash that settles (the strongest of its entry) and what was compared
// with it, and the entry's other hashes.
struct HashFacts {
    HashKind kind;
    HashValue published{};
    std::optional<HashValue> output;  // the output's at the end; none when the run did not finish
    bool match = false;  // the output matches every hash of the entry
    // With the inputs' hashes asked for: each input's, none when it could not be read
    // to its end.
    std::vector<std::optional<HashValue>> inputs;
    std::optional<int> copied_input;  // 0-based: the output was made a copy of this input
    std::string source;               // where the hash was published: "command line", a file and its line
    // The entry's other hashes, each compared with the output's at the end.
    struct Other {
        HashKind kind;
        HashValue expected;
        std::optional<HashValue> actual;
        bool matched = false;
    };
    std::vector<Other> others;
    bool output_matches_published() const { return output && *output == published; }
};

// The settling by the hash, when it was tried.
struct SettleFacts {
    std::uint64_t max_tries = 0;
    std::uint64_t stretch_count = 0;  // stretches of damage in the run
    std::size_t stretches_tried = 0;  // the last of them, as many as the tries could reach
    SettleResult result;
};

struct RunFacts {
    std::string program;  // "trivot-cli 1.01"
    std::vector<ReportInput> inputs;
    std::string output;
    // How the run ended, as the run told it: the report's end and its message are
    // rendered from it. A stop without values (none known) reports them as null.
    RunOutcome outcome;
    std::string signal;  // the run was cut by this signal ("SIGTERM"), "" otherwise
    bool clean = false;
    int exit_status = 0;
    bool check = false;                          // a check: no output was written
    std::optional<std::uint64_t> output_length;  // the output's length when it is not what was voted
    std::optional<HashFacts> hash;
    std::optional<SettleFacts> settle;
};

// The report as one JSON object (the format is described in the README).
std::string report_json(const RunFacts& facts, const DamageCount& damage);
