// SPDX-License-Identifier: MIT
// The verification of a run by a published SHA-256: the output (and, when asked, every
// input) hashed in the run's own pass, the verdict, and, when the output does not
// match, the copy of an input that does or the settling by the hash of the stretches
// the vote could not know, mended into the output in place. It works on the files the
// run's session holds, never on their names, and prints nothing: its texts go to a
// VerifyObserver as it goes, its facts come back in Verified.
#pragma once

#include "evidence/damage.h"
#include "evidence/report.h"
#include "hash/settle.h"
#include "hash/digest.h"
#include "hash/hash_file.h"
#include "run/observer.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RunSession;

struct HashRequest {
    PublishedHash published;            // the strongest hash of the entry: it settles
    std::vector<PublishedHash> others;  // the entry's other hashes: the output must match them too
    std::string source = "command line";  // where they were published, for the report
    bool signature_unchecked = false;   // they came from a signed file, whose signature nobody checked
    bool hash_inputs = false;
    std::uint64_t max_tries = 256;
};

// The entry a hash file names for these files (the output's name first, then the
// inputs'; its hashes in request's published, others, source and
// signature_unchecked), or the message why there is none.
struct PublishedFromFile {
    std::optional<HashRequest> request;
    std::string error;
};
// input_size: input 1's size, for a DAT whose roms name none of these files.
// any_kind: the file was named as a hash file of any kind (--hash-file), not as
// sha256sum's (--sha256-file), which its refusal of a file without hashes says.
PublishedFromFile read_published(const std::string& file, const std::vector<std::string>& names,
                                 std::optional<std::uint64_t> input_size = std::nullopt, bool any_kind = true);

// A CRC32 settles at most this many tries: past them, a match proves too little.
inline constexpr std::uint64_t kWeakMaxTries = 4096;
// The tries the settling may take for request: max_tries, within kWeakMaxTries for a
// weak hash.
std::uint64_t settle_budget(const HashRequest& request);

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
    // The output's hash of each of the request's others.
    const std::vector<Hasher>& output_others() const { return others_; }
    std::vector<Hasher>& inputs() { return inputs_; }

private:
    HashRequest request_;
    const DamageCount& damage_;
    PassHash output_;
    std::vector<Hasher> others_;  // one per other hash of the entry
    std::vector<Hasher> inputs_;  // one per input with hash_inputs, else none
    AbsentRanges absent_;         // per input: where the vote left it out
    // The stretches at the end of each block voted and not hashed yet, oldest first:
    // taken on the run's thread, used on the hash's.
    std::mutex mutex_;
    std::deque<std::vector<ByteRange>> stretches_;
};

// Who hears the verification as it goes, in the order it goes: a terminal shows each
// text at once, so that what is said before a long settling is read while it runs.
class VerifyObserver {
public:
    virtual ~VerifyObserver() = default;
    // What went wrong: an input without a hash, a comparison not made, why the output
    // stays as it is.
    virtual void error(const std::string& text) = 0;
    // How it goes: an input that matches, a mismatch that may still be settled, the
    // settling's start and what it takes, a copy made.
    virtual void note(const std::string& text) = 0;
    // The match, the verification's success message.
    virtual void matched(const std::string& text) = 0;
    // A mismatch, told as a note before, that stays: told just before why (an error),
    // for whoever left the notes out.
    virtual void mismatch_stays(const std::string& /*mismatch*/) {}
    // At each try of the settling: the tries begun and how many there can be.
    virtual void settling(std::uint64_t /*tries*/, std::uint64_t /*of*/) {}
    // The settling is over, before anything is said of its end.
    virtual void settled() {}
};

// What the verification found, as every front end renders it and the report keeps it.
struct Verified {
    bool compared = false;  // the run went to its end, so the output's hash was compared
    bool match = false;     // the output (in a check: the repair's) is the published file
    // The output was to be made the published file and could not be: it cannot be
    // written in place, or the mending failed (then its hash is not known any more).
    bool write_failed = false;
    std::string mend_failure;  // why, with its reason
    // The published hash, each input's (hashed, none when it could not be), the
    // output's, the input copied.
    HashFacts facts;
    std::optional<SettleFacts> settle;  // when tried: its facts, result.changed where it matched
    std::optional<std::uint64_t> output_length;  // when mending changed it

    // Whether input i's hash was asked for, taken and is the published one.
    bool input_matches(std::size_t i) const
    {
        return i < facts.inputs.size() && facts.inputs[i] == facts.published;
    }
};

// The session's step between its vote and its close, while it holds its files: the
// inputs' hashes, the verdict, and when the output does not match, the input that does
// (copied into the output) or the settling by the hash (mended into it). hashes and
// damage were the session's observers. A check compares the vote's result and writes
// nothing.
Verified verify_published(RunSession& session, RunHashes& hashes, const DamageCount& damage,
                          VerifyObserver& observer);
