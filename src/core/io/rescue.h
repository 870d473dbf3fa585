// SPDX-License-Identifier: MIT
// Reading an input on failing media. A read that meets a medium error does not end the
// input: the stretch it missed is told to the caller, the rest of the input's block is
// read past the page cache (whose large pages would fail again at every piece) but for
// the pages the cache holds valid, which are taken from it, and
// what was missed is read again one unit at a time, each unit once, while a budget of
// re-reading time lasts. Once it is spent the medium is asked only for what the caller
// says the vote needs: the rest of a block after an error is not read past the cache.
// Every byte a read hands back is either read from the medium or told as absent: the
// layer never guesses a byte.
#pragma once

#include "base/stretch.h"
#include "io/direct_read.h"
#include "io/input_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Absent bytes of one kind, as the report lists them: all the bytes and ranges, and
// the first max_ranges ranges. Adjacent ranges are one.
struct AbsentBytes {
    std::uint64_t bytes = 0;
    std::uint64_t range_count = 0;
    std::vector<Stretch> ranges;  // in file order, at most max_ranges
};

// What reading an input around its medium errors came to.
struct RescueStats {
    std::size_t unit = 0;            // the input's unit of re-reading; 0: it cannot be read again
    std::uint64_t failed_reads = 0;  // reads that met a medium error: buffered, direct and re-reads
    // Time spent reading past the cache after medium errors and re-reading units,
    // failed or not: what the budget counts.
    double seconds = 0;
    double failed_seconds = 0;       // of which in re-reads of units that failed
    std::optional<std::uint64_t> first_error;  // where the first medium error was met
    std::optional<std::uint64_t> first_unreadable;  // the first unit that failed when read again
    AbsentBytes unreadable;          // units that failed when read again
    AbsentBytes not_read;            // units missed and not read again, and skipped stretches
};

struct RescueOptions {
    // After a medium error the input is read past the cache up to the end of its
    // current block of this size (the run's block).
    std::uint64_t block_size = 0;
    // While reading past the cache and re-reading have taken less than this, every
    // missed unit is read again; then only units the caller needs, and the rest of a
    // block after a medium error is read past the cache only where the caller needs
    // it. 0: so from the start.
    double reread_seconds = 30;
    std::size_t max_ranges = 1000;  // ranges listed per kind in RescueStats
    // The clock re-reads are timed with; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now = {};
};

// Whether the caller needs input's bytes [offset, offset + length) for the vote: where
// the other inputs do not settle it without them.
using NeededBytes = std::function<bool(std::uint64_t offset, std::uint64_t length)>;

// Reads one open input from its current position on, in the order the run reads it.
// A healthy input is read with exactly the calls InputFile::read makes; the run still
// asks InputFile::prefetch for each next block. The run reads a piece of every input
// with read(), then, knowing every input's bytes there, calls reread() for each input
// that missed something, with a NeededBytes that looks at the other inputs.
class RescueReader {
public:
    // in must stay open while this reads it.
    RescueReader(InputFile& in, RescueOptions options);
    ~RescueReader();
    RescueReader(const RescueReader&) = delete;
    RescueReader& operator=(const RescueReader&) = delete;

    // Reads up to len bytes into buf, as InputFile::read does. Where a medium error
    // was met, the stretch missed is added to *missed (file offsets) and its bytes in
    // buf are 0: absent, not data; once the budget is spent, so is the rest of the
    // block the cache does not hold, unread (reread() then reads what the vote needs
    // of it). Returns
    // the bytes read or missed, which the position moved by; less than len only at the
    // end of the input or on failure. *failed is set for any other error, or a medium
    // error on what cannot be read again (a pipe, a character device): the input
    // cannot go on, error() tells why, and the count is what came before.
    std::size_t read(void* buf, std::size_t len, StretchList* missed, bool* failed);

    // Reads missed stretches again into buf, which holds the file's bytes from
    // buf_offset on and covers them all: one unit at a time (a unit split by a
    // stretch's end is read in part), each unit once. While the budget lasts every
    // unit is read; after that needed is asked once for each unit, and only those it
    // says the vote needs are read (none when needed is empty), neighbours together
    // in one request and unit by unit where that fails; the rest are not read.
    // Returns what is still absent, in file
    // order: units that failed again (unreadable) and units not read, both also added
    // to stats(); their bytes in buf are 0. *failed as for read: a re-read failed with
    // an error other than a medium error.
    struct Absent {
        StretchList unreadable;
        StretchList not_read;
    };
    Absent reread(void* buf, std::uint64_t buf_offset, const StretchList& missed, const NeededBytes& needed,
                  bool* failed);

    // Moves past up to len bytes without reading them, recorded as not read: an input
    // given up for a stretch (a dead block and the blocks after it). Returns the bytes
    // skipped, less than len only at the end of the input; *failed is set when the
    // position could not be moved.
    std::uint64_t skip(std::uint64_t len, bool* failed);

    // Where the next read starts.
    std::uint64_t position() const { return pos_; }
    // Whether the budget of re-reading time is spent: the medium is then asked only for
    // what the vote needs, and reading ahead of it would only gather failures.
    bool frugal() const { return !budget_left(); }
    // True while reads go past the cache (after a medium error, to the block's end).
    bool direct() const { return pos_ < direct_until_; }
    const RescueStats& stats() const { return stats_; }
    // The error number of the last failure (*failed set).
    int error() const { return error_; }

private:
    std::size_t read_past_cache(unsigned char* buf, std::size_t len, std::uint64_t at,
                                StretchList* missed, bool* failed);
    // Reads part (a unit, or units side by side) past the cache in one request; its
    // bytes in dest are 0 when that fails.
    bool reread_unit(unsigned char* dest, const Stretch& part, bool* failed);
    bool budget_left() const;
    bool direct_ready();
    std::uint64_t clipped_end(std::uint64_t at, std::uint64_t len) const;
    std::chrono::steady_clock::time_point now() const;
    double since(std::chrono::steady_clock::time_point start) const;

    InputFile& in_;
    RescueOptions options_;
    RescueStats stats_;
    std::uint64_t unreadable_end_ = 0;  // where the last unreadable range ended
    std::uint64_t not_read_end_ = 0;
    int error_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t direct_until_ = 0;  // reads before this offset go past the cache
    DirectReader direct_;
};
