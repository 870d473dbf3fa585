// SPDX-License-Identifier: MIT
// What trivot-cli does with a published SHA-256: it hashes the output (and, when
// asked, every input) in the run's own pass, compares, lets the hash settle the
// stretches the vote could not, and mends the output in place.
#pragma once

#include "damage.h"
#include "report.h"
#include "settle.h"
#include "sha256.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HashRequest {
    Sha256Digest published{};
    bool hash_inputs = false;
    std::uint64_t max_tries = 256;
};

// The digest --sha256-file names for these files (the output's name first, then the
// inputs'), or the message why there is none.
struct PublishedFromFile {
    std::optional<Sha256Digest> digest;
    std::string error;
};
PublishedFromFile read_published(const std::string& file, const std::vector<std::string>& names);

// Hashes what the run writes and reads, as its host is told it.
class RunHashes {
public:
    RunHashes(const HashRequest& request, int count);
    // The run's piece_voted: the inputs' own bytes, when their hashes are asked for.
    void piece(const unsigned char* const* in, std::size_t len);
    // The run's block_written, once damage has counted the block: the output's bytes.
    void block(const unsigned char* data, std::size_t len, std::uint64_t offset, const DamageCount& damage);

    const HashRequest& request() const { return request_; }
    const PassHash& output() const { return output_; }
    std::vector<Sha256>& inputs() { return inputs_; }

private:
    HashRequest request_;
    PassHash output_;
    std::vector<Sha256> inputs_;  // one per input with hash_inputs, else none
};

// How the front end speaks: errors always, notes unless quiet, results where the
// success message goes.
struct Voice {
    std::function<void(const std::string&)> error, note, result;
    bool quiet = false;
};

struct VerifyRun {
    const std::vector<std::string>& inputs;  // "-" is the standard input
    const std::string* output;               // null in a check: nothing is written
    bool output_is_stdout;                   // written through the standard output: it cannot be mended
    bool complete;                           // the run voted to the end of the shortest input
    const DamageCount& damage;
};

struct Verified {
    bool match = false;        // the output (in a check: the repair's) is the published file
    bool write_failed = false;  // mending the output failed
    HashFacts facts;
    std::optional<SettleFacts> settle;
    std::optional<std::uint64_t> output_length;  // when mending changed it
};

// Everything after the run: the inputs' hashes, the verdict, and when the output
// does not match, the input that does or the settling by the hash.
Verified verify_published(RunHashes& hashes, const VerifyRun& run, const Voice& voice);
