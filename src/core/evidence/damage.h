// SPDX-License-Identifier: MIT
// The damage of a run, counted from what it is told as one of the run's observers: for every input, the
// bytes on which it lost the vote and where they sit; the positions no two inputs
// settled, with what each input held there; and counts per stretch for a map.
//
// Definitions the count keeps to:
// - An input lost the vote at a decided position when its byte differs from the
//   byte the vote wrote there.
// - At an undecided position nobody lost: it is counted once, apart from the
//   inputs, with every input's value (the run writes 0xFF there when it goes on).
// - Where an input is absent (not read from its medium) the vote was taken over the
//   others: the absent input loses nothing there, and its value is none.
// - Only positions that reached the output count. A block that was voted but never
//   written (a stop, a read or write error in it) is forgotten.
#pragma once

#include "base/stretch.h"
#include "run/observer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

// A stretch of positions of which lost were counted.
struct ByteRange : Stretch {
    std::uint64_t lost = 0;  // <= length: a merged range keeps the agreeing bytes of the gaps it swallowed
    bool operator==(const ByteRange&) const = default;
};

// How much the report keeps, so that its memory stays bounded whatever the damage.
struct ReportLimits {
    // Two ranges separated by fewer than gap agreeing bytes are one range: a failing
    // medium loses whole sectors, and two hits inside one 4 KiB sector are one fault.
    std::uint64_t gap = 4096;
    std::size_t max_ranges = 1000;     // ranges listed per input, and undecided ranges
    std::size_t max_undecided = 1000;  // undecided positions listed with their values
};

// The damage map's resolution: counts per stretch of the file, whatever its length.
constexpr std::size_t kMapBins = 1024;

struct MapBins {
    std::uint64_t bin_size = 1;                     // a power of two
    std::vector<std::vector<std::uint64_t>> lost;  // [input][bin]: bytes lost there
    std::vector<std::uint64_t> undecided;          // [bin]: undecided positions there
    std::vector<std::vector<std::uint64_t>> unreadable;  // [input][bin]: bytes absent as unreadable
    std::vector<std::vector<std::uint64_t>> not_read;    // [input][bin]: bytes absent as not read
};

// Counts the damage of a run as one of its observers (RunOptions::observers). Pieces
// must come in file order, as the run votes them.
class DamageCount : public RunObserver {
public:
    // count >= 2 inputs.
    explicit DamageCount(int count, ReportLimits limits = {});

    // The run's piece_voted: in[i][k] and out[k] for positions [offset, offset + len).
    // out[k] may be anything at undecided positions.
    void piece(const unsigned char* const* in, const unsigned char* out, std::size_t len, std::uint64_t offset);
    // The run's block_written: what was counted since the last commit is in the output.
    void commit();
    // The run's block_voted: what was counted so far is a block that goes to the output;
    // pieces after it may be counted before it is told written.
    void voted();

    void piece_voted(const unsigned char* const* in, int, const unsigned char* out, std::size_t len,
                     std::uint64_t offset) override
    {
        piece(in, out, len, offset);
    }
    void block_voted(const unsigned char*, std::uint64_t, std::size_t) override { voted(); }
    // Commits the oldest block voted, or everything counted when no block was told voted.
    void block_written(const unsigned char*, std::uint64_t, std::size_t) override;
    // The run's absent: input is left out of the next piece's vote in this stretch.
    void absent(int input, std::uint64_t offset, std::uint64_t length, Absence kind) override;
    // The run is over: forgets what was counted but not committed and closes the
    // ranges. The results below are complete only after this.
    void finish();

    int count() const { return count_; }
    const ReportLimits& limits() const { return limits_; }
    std::uint64_t length() const { return committed_length_; }  // positions that reached the output
    std::uint64_t lost(int input) const { return tracks_[input].lost; }
    std::uint64_t range_count(int input) const { return tracks_[input].total; }
    const std::vector<ByteRange>& ranges(int input) const { return tracks_[input].listed; }

    std::uint64_t undecided() const { return tracks_[count_].lost; }
    std::uint64_t undecided_range_count() const { return tracks_[count_].total; }
    const std::vector<ByteRange>& undecided_ranges() const { return tracks_[count_].listed; }
    std::size_t undecided_listed() const { return undecided_offsets_.size(); }
    std::uint64_t undecided_offset(std::size_t n) const { return undecided_offsets_[n]; }
    std::span<const unsigned char> undecided_values(std::size_t n) const
    {
        return {undecided_values_.data() + n * static_cast<std::size_t>(count_), static_cast<std::size_t>(count_)};
    }
    // Whether input was absent at the n-th listed undecided position (its value is none).
    bool undecided_absent(std::size_t n, int input) const
    {
        return undecided_absent_[n * static_cast<std::size_t>(count_) + static_cast<std::size_t>(input)] != 0;
    }

    // The counts per stretch for a map of the committed length: at most kMapBins bins.
    MapBins map_bins() const;

    // The stretches of damage: the positions where any input lost the vote or no two
    // inputs agreed, merged with the gap as an input's ranges are. They are what the
    // settling by a hash may replace, and it only ever reaches the last few, so only
    // the last n are kept. Counted only when asked for before the first piece.
    void keep_last_stretches(std::size_t n) { keep_stretches_ = n; }
    // Stretches closed so far; after finish, all of them.
    std::uint64_t stretch_count() const { return stretches_.total; }
    // The last stretches kept, in file order, the one still growing included.
    std::vector<ByteRange> last_stretches() const;

private:
    // One input's losses, or (the last track) the undecided positions.
    struct Track {
        std::uint64_t lost = 0;
        std::uint64_t total = 0;        // ranges closed so far, listed or not
        std::vector<ByteRange> listed;  // the first max_ranges closed ranges, in file order
        std::optional<ByteRange> open;  // the range still growing
    };
    // Enough of a Track to put it back as it was.
    struct TrackMark {
        std::uint64_t lost, total;
        std::size_t listed;
        std::optional<ByteRange> open;
    };

    // What a rollback needs, at a block's end.
    struct Mark;
    Mark take() const;
    void restore(const Mark& m);
    // The first count since the last commit keeps the state to fall back on.
    void begin_pending();
    void add_run(int track, std::uint64_t begin, std::uint64_t end);
    void add_undecided(const unsigned char* const* in, std::size_t k, std::uint64_t offset,
                       const bool* present = nullptr);
    void count_span(const unsigned char* const* in, const unsigned char* out, std::size_t len, std::uint64_t offset);
    void count_absent(const unsigned char* const* in, const unsigned char* out, std::size_t len,
                      std::uint64_t offset);
    void chunk(const unsigned char* const* in, std::size_t at, std::uint64_t offset);
    void count_present(const unsigned char* const* in, const bool* present, std::size_t from, std::size_t to,
                       std::uint64_t offset);
    void forget_told();
    void close(Track& t);
    void add_stretch(std::uint64_t begin, std::uint64_t end);
    void close_stretch();
    std::uint64_t* bin_for(std::uint64_t offset);

    const int count_;
    const ReportLimits limits_;
    std::vector<Track> tracks_;  // count_ inputs, then the undecided positions
    std::vector<std::uint64_t> undecided_offsets_;
    std::vector<unsigned char> undecided_values_;  // count_ per listed offset
    std::vector<unsigned char> undecided_absent_;  // count_ per listed offset: 1 where absent
    // The absent stretches told for the next piece, per input.
    std::vector<StretchList> told_;
    bool any_told_ = false;
    unsigned bin_shift_ = 0;
    std::vector<std::uint64_t> bins_;  // (count_ + 1) * kMapBins, tracks in order
    std::uint64_t counted_length_ = 0, committed_length_ = 0;
    std::vector<std::uint64_t> masks_;  // per input, for the chunk at hand

    // The last stretches of damage, when asked for.
    struct Stretches {
        std::uint64_t total = 0;         // closed so far
        std::deque<ByteRange> closed;    // the last keep_stretches_ closed, in file order
        std::optional<ByteRange> open;   // the one still growing
    };
    std::size_t keep_stretches_ = 0;
    Stretches stretches_;

    struct Mark {
        std::vector<TrackMark> tracks;
        std::size_t undecided = 0;
        unsigned shift = 0;
        std::vector<std::uint64_t> bins;
        Stretches stretches;
        std::uint64_t length = 0;
    };
    // The state at the last commit, while pieces after it are counted; and the state
    // at the end of each block voted since, oldest first.
    bool pending_ = false;
    Mark committed_;
    std::deque<Mark> voted_;
};
