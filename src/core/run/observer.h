// SPDX-License-Identifier: MIT
// Whoever watches the bytes of a repair run (a damage count, a hash of the output, a
// map) without answering it: told, never asked. The run tells its observers in the
// order it was given them, so one that reads another's results comes after it.
// Everything but an apart observer's block_written is told on the run's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Why an input is absent at a position (left out of the vote there): a unit that
// failed when read again, or one the run did not read again or skipped.
enum class Absence { Unreadable, NotRead };

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Told, just before the piece holding them is voted, the stretches [offset,
    // offset + length) of the piece where input (from 0) is absent: the vote there was
    // taken over the other inputs, and in[input] holds 0 there, not data. Never told
    // on healthy media.
    virtual void absent(int /*input*/, std::uint64_t /*offset*/, std::uint64_t /*length*/, Absence /*kind*/) {}
    // Told each piece of a block as soon as it has been voted, while it is still in
    // the cache: in[i][k] and out[k] for the file offsets [offset, offset + len). At
    // undecided positions out[k] is not final yet (they are settled after the whole
    // block was read).
    virtual void piece_voted(const unsigned char* const* /*in*/, int /*count*/, const unsigned char* /*out*/,
                             std::size_t /*len*/, std::uint64_t /*offset*/)
    {
    }
    // Told once a block has been voted whole and its undecided positions settled, just
    // before it goes to the output: the len bytes at offset as they will be written.
    // The next block is voted while this one is written, so its pieces may be told
    // before this block is told written; a block never told written did not reach the
    // output.
    virtual void block_voted(const unsigned char* /*data*/, std::uint64_t /*offset*/, std::size_t /*len*/) {}
    // Told after a block went to the output, only once its write succeeded, block after
    // block: the len bytes at offset as written, the undecided positions settled (the
    // output's hash is taken from here, in the same pass).
    virtual void block_written(const unsigned char* /*data*/, std::uint64_t /*offset*/, std::size_t /*len*/) {}
    // True for an observer that takes long over the written bytes (a hash of the
    // output): it is told block_written on a thread of its own as soon as the write
    // succeeded, while the run votes on, and the block is kept for it until it
    // returns. It must then touch nothing the run's thread changes; whatever it needs
    // of the run (another observer's results) it takes in block_voted.
    virtual bool apart() const { return false; }
};

using RunObservers = std::span<RunObserver* const>;
