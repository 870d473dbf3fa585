// SPDX-License-Identifier: MIT
// Settling by a published hash what the vote cannot know. Where two copies share the
// same damage (two downloads that lost the same chunk) the vote takes their bytes, and
// where no two copies agree it has nothing to take; one copy's own bytes may still be
// the right ones there. A try takes, for each stretch of damage, the vote's bytes or
// one input's, and hashes the output that choice would make; the first try whose
// hash is the published one settles the stretches.
#pragma once

#include "base/stretch.h"
#include "evidence/damage.h"
#include "io/direct_read.h"
#include "io/rescue.h"
#include "hash/digest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// How many of the last stretches max_tries tries can reach. Every stretch has at
// least two ways (the vote's bytes and the bytes of an input that lost the vote
// there), and the tries vary the last stretch fastest, so the k-th stretch from the
// end changes first at try 2^k at the earliest.
std::size_t stretches_within(std::uint64_t max_tries);

// The output's hash, computed in the run's own pass as its blocks are written, with
// the state kept at the start of the last stretches of damage, so that a try resumes
// there instead of hashing the file from its start.
class PassHash {
public:
    // keep: how many stretch starts to keep (stretches_within the budget).
    explicit PassHash(std::size_t keep, HashKind kind = {}) : hash_(kind), keep_(keep) {}

    // Hashes the len bytes written at offset, which follow what was hashed before.
    // stretches: the last stretches of damage as counted so far; the state is kept at
    // each start that lies in these bytes.
    void add(const unsigned char* data, std::size_t len, std::uint64_t offset,
             const std::vector<ByteRange>& stretches);

    HashValue digest() const { return hash_.digest(); }
    std::uint64_t length() const { return hash_.length(); }
    // The state at offset when it is one of the starts kept, else nullptr.
    const Hasher* state_at(std::uint64_t offset) const;

private:
    Hasher hash_;
    std::size_t keep_;
    std::deque<std::pair<std::uint64_t, Hasher>> starts_;  // the last keep_, in file order
};

// Where the bytes of a try come from.
class SettleSource {
public:
    virtual ~SettleSource() = default;
    virtual int count() const = 0;              // inputs
    virtual std::uint64_t length() const = 0;   // of the output
    // The bytes of the output as the vote made it, at [offset, offset + len). False
    // when they could not be read.
    virtual bool voted(std::uint64_t offset, unsigned char* buf, std::size_t len) = 0;
    // Input i's own bytes (0-based i) at [offset, offset + len), within the output's
    // length. False when they could not be read.
    virtual bool input(int i, std::uint64_t offset, unsigned char* buf, std::size_t len) = 0;
    // After a read that failed: the input it failed on (voted reads them all) and the
    // error number, when known.
    virtual int failed_input() const { return -1; }
    virtual int failed_error() const { return 0; }
    // Whether input i was absent from the run's vote anywhere in [offset, offset +
    // len): its bytes there are not known, so it is no way for a stretch there and is
    // not read there (that would meet its bad sectors again).
    virtual bool absent(int /*i*/, std::uint64_t /*offset*/, std::uint64_t /*len*/) const { return false; }
};

// Where each input was left out of the run's vote, as the run tells its observers
// (RunObserver::absent): every stretch, kept for what comes after the vote.
class AbsentRanges {
public:
    explicit AbsentRanges(int count) : inputs_(static_cast<std::size_t>(count)) {}
    // Stretches of one input may come in any order; touching ones are kept as one.
    void add(int input, std::uint64_t offset, std::uint64_t length)
    {
        inputs_[static_cast<std::size_t>(input)].add({offset, length});
    }
    // Whether input has any absent byte at all.
    bool any(int input) const { return !inputs_[static_cast<std::size_t>(input)].empty(); }
    // Where input is absent.
    const StretchList& of(int input) const { return inputs_[static_cast<std::size_t>(input)]; }
    // Where each input is absent, one list per input.
    std::span<const StretchList> all() const { return inputs_; }

private:
    std::vector<StretchList> inputs_;
};

class InputFile;
class OutputFile;

// The bytes of a try read from the files the run holds: an input's own, and the vote
// as the run wrote it, read back from the output when it can be (a file), else voted
// again from the inputs (0xFF where no two agree). The inputs must be readable at an
// offset (files and devices, not pipes). With absent, an input is never read where
// the run left it out: its bytes there come back 0 and a vote again leaves it out,
// as the run did; near such a stretch it is read past the page cache, whose large
// pages around a bad sector would fail again.
class InputsSource : public SettleSource {
public:
    InputsSource(InputFile* inputs, int count, std::uint64_t length, OutputFile* written = nullptr,
                 const AbsentRanges* absent = nullptr);
    int count() const override { return count_; }
    std::uint64_t length() const override { return length_; }
    bool voted(std::uint64_t offset, unsigned char* buf, std::size_t len) override;
    bool input(int i, std::uint64_t offset, unsigned char* buf, std::size_t len) override;
    int failed_input() const override { return failed_input_; }
    int failed_error() const override { return failed_error_; }
    bool absent(int i, std::uint64_t offset, std::uint64_t len) const override
    {
        return absent_ && absent_->of(i).meets({offset, len});
    }

private:
    bool read_past_cache(int i, std::uint64_t offset, unsigned char* buf, std::size_t len);
    void vote_without_absent(const unsigned char* const* in, std::uint64_t offset, std::size_t len,
                             unsigned char* buf) const;

    InputFile* inputs_;
    int count_;
    std::uint64_t length_;
    OutputFile* written_;  // none once it could not be read back
    const AbsentRanges* absent_;
    std::vector<std::vector<unsigned char>> scratch_;
    DirectReader direct_;
    int failed_input_ = -1;
    int failed_error_ = 0;
};

// A stretch the tries may vary, with the hash state of the vote's output at its start.
struct SettleStart {
    ByteRange stretch;
    Hasher state;
};

// A stretch whose bytes the match takes from the inputs, not from the vote.
struct SettledStretch {
    ByteRange stretch;
    std::vector<int> inputs;  // 0-based, every input that holds those bytes there
    bool operator==(const SettledStretch&) const = default;
};

struct SettleResult {
    enum class End {
        Matched,      // changed says where the matching output differs from the vote's
        BudgetSpent,  // max_tries tries, no match
        AllTried,     // every combination of the stretches tried, no match
        ReadFailed,   // an input could not be read
    };
    End end = End::AllTried;
    std::uint64_t tries = 0;           // outputs hashed, the vote's own not counted
    std::uint64_t bytes_hashed = 0;    // by all the tries together
    std::chrono::duration<double> time{};
    std::vector<SettledStretch> changed;
    // ReadFailed: the input (0-based) that could not be read, -1 when unknown, and why.
    int input = -1;
    int error = 0;
    // Matched: the bytes of each changed stretch, in the order of changed, as they were
    // hashed (empty for one too large to keep): what is written is what matched.
    std::vector<std::vector<unsigned char>> bytes;
};

// Told at each try and as each try goes on: the tries begun and how many there can be.
using SettleProgress = std::function<void(std::uint64_t tries, std::uint64_t of)>;

// The stretches' ways are read once and kept in memory up to this many bytes in all;
// a way beyond it is read again from its source at each try.
inline constexpr std::uint64_t kSettleMemory = 64 << 20;

// Tries the combinations of the stretches' ways, the vote's bytes first, then each
// input's that differ from every way before, stretches nearest the end varied
// fastest; a try hashes from the first stretch it changes to the end. Stops at the
// first output whose hash is want, after max_tries tries, or when every combination
// was tried. starts are the last stretches of the run in file order (as many as the
// budget can reach, see stretches_within); all_stretches tells whether they are all
// the run has.
// Each stretch's ways are read once; a try reads only the vote's bytes between and
// after the stretches again.
SettleResult settle_by_hash(const std::vector<SettleStart>& starts, bool all_stretches, const HashValue& want,
                            SettleSource& source, std::uint64_t max_tries, const SettleProgress& progress = {});

// The try that comes before the combinations, for the damage downloads suffer most: a
// cache or a proxy handing back the same zero-filled (or 0xFF-filled) chunks to every
// retry, so that two copies outvote the one with the real bytes. Every stretch of
// stretches where the vote's bytes are all 0x00 or all 0xFF takes the bytes of the
// first input whose bytes there are not so; the whole output is hashed once that
// way. Matched when its hash is want; AllTried when it is not (tries 1) or when no
// stretch qualifies (tries 0). first: the stretch the combinations vary first; a
// try that would change it alone is theirs (tries 0).
SettleResult settle_constant_fill(const StretchList& stretches, HashKind kind, const HashValue& want,
                                  SettleSource& source, std::optional<Stretch> first = std::nullopt,
                                  const SettleProgress& progress = {});

// Hashes into each of hashes the output as the vote made it with each of changed's
// stretches taken from an input: its bytes in bytes (where kept), else read again
// from its first input. False when a read failed.
bool hash_changed(std::vector<Hasher>& hashes, SettleSource& source, const std::vector<SettledStretch>& changed,
                  const std::vector<std::vector<unsigned char>>& bytes);
