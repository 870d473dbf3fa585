// SPDX-License-Identifier: MIT
// trivot-cli's options: one table of names with the help beside it, and the reading
// of the arguments against it. Nothing here prints or ends the program; the caller
// shows what the arguments asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Count: a check goes on at every undecided byte and counts it, asking nothing.
enum class Undecided { Ask, Stop, FF, Count };

// Every member has its default written out, so that a test can name only the ones
// it sets: Options{.inputs = ..., .quiet = true}.
struct Options {
    std::vector<std::string> inputs{};
    std::optional<std::string> output{};
    bool ignore_size = false;
    bool overwrite = false;
    bool quiet = false;
    std::optional<Undecided> undecided{};  // unset: ask at a terminal, else stop
    std::optional<std::string> report{}, report_svg{};
    // --sha256's hex; --hash's "[ALG:]HEX"; --hash-file's (or --sha256-file's) name.
    std::optional<std::string> sha256{}, sha256_file{};
    std::optional<std::string> hash_text{};
    bool hash_file_any = false;  // the hash file came as --hash-file, not --sha256-file
    bool hash_inputs = false;
    std::optional<std::uint64_t> max_tries{};
    bool check = false;
    bool stop_at_read_errors = false;        // --read-errors=stop
    std::optional<double> reread_seconds{};  // unset: 30
    bool hash() const { return sha256 || sha256_file || hash_text; }
    bool operator==(const Options&) const = default;
};

// What the arguments asked for. Help, version and bad usage end the program
// before anything is checked or opened.
enum class Request { Run, Help, Version, Refused };

struct Parsed {
    Request request = Request::Run;
    Options options;    // all the arguments said, when request is Run
    std::string error;  // why they were refused, when request is Refused: one line,
                        // without the pointer to --help
};

// Reads the arguments that follow the program's name. The first help, version or
// bad usage ends the reading: "a --help --bogus" asks for help.
Parsed parse_options(const std::vector<std::string>& args);

// What --help prints.
std::string help_text();
