// The damage report of a run as one JSON document: the counts of its DamageCount
// and why the run ended. The format is described in the README.
#pragma once

#include "damage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a report says about the run beyond the counts.
enum class RunEnd {
    ShortestCopy,  // the shortest input ended (the output is complete)
    Stopped,       // stopped at an undecided position
    ReadError,     // an input could not be read to its end
    WriteError,    // the output could not be written
};

struct ReportInput {
    std::string name;
    std::optional<std::uint64_t> size;  // known for regular files
};

struct RunFacts {
    std::string program;  // "trivot-cli 1.01"
    std::vector<ReportInput> inputs;
    std::string output;
    RunEnd end = RunEnd::ShortestCopy;
    std::uint64_t stop_offset = 0;                          // Stopped
    std::optional<std::vector<unsigned char>> stop_values;  // Stopped, when known
    int failed_input = -1;                                  // ReadError: 0-based
    std::string message;                                    // the failure's text, as shown
    bool clean = false;
    int exit_status = 0;
};

// The report as one JSON object (the format is described in the README).
std::string report_json(const RunFacts& facts, const DamageCount& damage);

// value with a "," between groups of three digits.
std::string grouped(std::uint64_t value);
