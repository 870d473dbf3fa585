// SPDX-License-Identifier: MIT
// What trivot-cli does with a published SHA-256: it hashes the output (and, when
// asked, every input) in the run's own pass, compares, lets the hash settle the
// stretches the vote could not, and mends the output in place.
#pragma once

#include "evidence/damage.h"
#include "evidence/report.h"
#include "hash/settle.h"
#include "hash/sha256.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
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

// Hashes what the run writes and reads, as one of its observers: it reads the damage
// count's stretches at every block voted, so it comes after the count among them. The
// output is hashed apart from the run, on a core of its own where there is one.
class RunHashes : public RunObserver {
public:
    // damage keeps the last stretches the settling may reach (stretches_within).
    RunHashes(const HashRequest& request, int count, const DamageCount& damage);
    // The inputs' own bytes, when their hashes are asked for.
    void piece_voted(const unsigned char* const* in, int count, const unsigned char* out, std::size_t len,
                     std::uint64_t offset) override;
    // The damage count's stretches as they stand at the end of the block.
    void block_voted(const unsigned char* data, std::uint64_t offset, std::size_t len) override;
    // The output's bytes, once written.
    void block_written(const unsigned char* data, std::uint64_t offset, std::size_t len) override;
    bool apart() const override { return true; }
    // Where an input was absent: it has no hash of its own, and the settling neither
    // takes nor reads its bytes there. Told on the run's thread, read once it is over.
    void absent(int input, std::uint64_t offset, std::uint64_t length, Absence) override
    {
        absent_.add(input, offset, length);
    }
    bool input_absent(std::size_t i) const { return absent_.any(static_cast<int>(i)); }
    const AbsentRanges& absent_ranges() const { return absent_; }

    const HashRequest& request() const { return request_; }
    const PassHash& output() const { return output_; }
    std::vector<Sha256>& inputs() { return inputs_; }

private:
    HashRequest request_;
    const DamageCount& damage_;
    PassHash output_;
    std::vector<Sha256> inputs_;  // one per input with hash_inputs, else none
    AbsentRanges absent_;         // per input: where the vote left it out
    // The stretches at the end of each block voted and not hashed yet, oldest first:
    // taken on the run's thread, used on the hash's.
    std::mutex mutex_;
    std::deque<std::vector<ByteRange>> stretches_;
};

// How the front end speaks: errors always, notes unless quiet, results where the
// success message goes, and the settling's progress ("" when it is over) where a
// terminal shows it.
struct Voice {
    std::function<void(const std::string&)> error, note, result, progress;
    bool quiet = false;
};

class InputFile;
class OutputFile;

struct VerifyRun {
    const std::vector<std::string>& inputs;  // "-" is the standard input
    const std::string* output;               // null in a check: nothing is written
    bool output_is_stdout;                   // written through the standard output: it cannot be mended
    bool complete;                           // the run voted to the end of the shortest input
    const DamageCount& damage;
    // The files the run opened, still open and locked: everything after the run reads
    // and writes these, never the names again.
    InputFile* held;
    OutputFile& out;
};

struct Verified {
    bool match = false;        // the output (in a check: the repair's) is the published file
    bool write_failed = false;  // mending the output failed
    HashFacts facts;
    std::optional<SettleFacts> settle;
    std::optional<std::uint64_t> output_length;  // when mending changed it
};

// Everything after the run, while it holds its files: the inputs' hashes, the
// verdict, and when the output does not match, the input that does or the settling by
// the hash.
Verified verify_published(RunHashes& hashes, const VerifyRun& run, const Voice& voice);
