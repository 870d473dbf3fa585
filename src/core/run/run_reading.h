// SPDX-License-Identifier: MIT
// How a repair run reads its inputs: piece by piece, side by side. On healthy media
// that is each input's plain read. Around medium errors an input goes on: what its
// read missed is read again once every input's piece is in (so that the other inputs
// tell which units the vote needs), what stays unreadable is absent from the vote,
// and an input whose whole block is dead is skipped for 1, 2, 4, ... blocks.
#pragma once

#include "run/observer.h"
#include "io/rescue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct ReadPolicy {
    // Stop at the first read error of any kind, as the run always did.
    bool stop_at_errors = false;
    // RescueOptions::reread_seconds for every input.
    double reread_seconds = 30;
};

// A stretch of file offsets where one input is absent, and why.
struct AbsentStretch {
    Stretch stretch;
    Absence kind = Absence::Unreadable;
};

class RunReading {
public:
    // streams stay open while this reads them; block_size is the run's block.
    RunReading(int count, InputFile* streams, std::uint64_t block_size, ReadPolicy policy);
    ~RunReading();
    RunReading(const RunReading&) = delete;
    RunReading& operator=(const RunReading&) = delete;

    // Reads up to len bytes of input i's next piece into dest, which sits at file
    // offset offset. Returns the bytes read or missed; *failed is set when the input
    // cannot go on (error() tells why) and the count is what came before.
    std::size_t read(int i, unsigned char* dest, std::size_t len, std::uint64_t offset, bool* failed);

    // Where input i met its first medium error, once: nothing before and after. Asked
    // after the piece's re-reads, it is the first unit found unreadable, or where the
    // read that failed began when none was.
    std::optional<std::uint64_t> new_trouble(int i);

    // Whether a read of the piece at hand missed something that reread_piece reads again.
    bool missed_any() const;

    // After every input's piece [offset, offset + len) was read into dest[i]: reads
    // again what the reads missed, as far as the budget and the other inputs ask, and
    // keeps what stays absent. False when a re-read failed for good: *failed_input
    // names the input, error() tells why.
    bool reread_piece(unsigned char* const* dest, std::uint64_t offset, std::size_t len, int* failed_input);

    // The piece's absent stretches of input i, in file order, adjacent ones of one kind
    // joined (empty on healthy media).
    const std::vector<AbsentStretch>& piece_absent(int i) const
    {
        return inputs_[static_cast<std::size_t>(i)].piece_absent;
    }
    bool piece_has_absent() const { return piece_any_absent_; }

    // Votes the positions of the piece where an input is absent over the others into
    // out. True when one of them is undecided.
    bool vote_absent(const unsigned char* const* in, std::size_t len, std::uint64_t offset, unsigned char* out) const;

    // Whether any input is absent in the block at hand.
    bool block_has_absent() const { return block_any_absent_; }
    // Fills present[i] for the file offset in the block at hand; true when an input is
    // absent there.
    bool absent_at(std::uint64_t offset, bool* present) const;

    // The block [offset, offset + len) is done: R8's skipping is decided for the next
    // one, and the block's absent stretches forgotten.
    void end_block(std::uint64_t len);

    // Whether input i's next block is worth asking the system for ahead: not while it
    // is skipped, nor while its budget is spent and its last block met medium errors,
    // where reading ahead would only gather failures of what the vote may not need.
    bool read_ahead(int i) const;

    int error(int i) const;
    // What reading every input came to.
    std::vector<RescueStats> stats() const;

private:
    struct Input {
        std::unique_ptr<RescueReader> reader;  // none when stopping at errors
        StretchList missed;                       // in the piece at hand
        std::vector<AbsentStretch> piece_absent;  // in the piece at hand, by kind
        StretchList block_absent;                 // in the block at hand, whatever the kind
        std::uint64_t block_absent_bytes = 0;
        std::uint64_t skip_left = 0;  // blocks still to skip
        std::uint64_t next_skip = 1;  // blocks the next dead block makes it skip
        bool skipped_block = false;   // the block at hand is skipped
        bool told = false;            // its first error was told
        bool troubled = false;        // the last block done met a medium error
        std::uint64_t failed_before = 0;  // failed reads before the block at hand
        int error = 0;
    };
    void add_absent(int i, const Stretch& s, Absence kind);
    bool needed(int i, const unsigned char* const* dest, std::uint64_t piece_offset, std::uint64_t offset,
                std::uint64_t length) const;

    const int count_;
    InputFile* const streams_;
    const std::uint64_t block_size_;
    const ReadPolicy policy_;
    std::vector<Input> inputs_;
    // Per input, where it is absent in the piece at hand, whatever the kind: where the
    // vote leaves it out.
    std::vector<StretchList> piece_left_out_;
    bool piece_any_absent_ = false;
    bool block_any_absent_ = false;
};
