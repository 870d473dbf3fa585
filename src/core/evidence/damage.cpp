/*
 * Turns the voted pieces of a run into loss totals, merged ranges, listed undecided positions and
 * map bins. Stretches with every input present are compared in chunks through bit masks; those
 * with an absent input are voted again byte by byte. Both ways end in add_run, add_undecided and
 * add_stretch. Counting may run ahead of writing, so marks of the state are taken at block ends,
 * and finish falls back to the last one written. Absences must be told before the piece they
 * concern, and results read after finish.
 */
#include "evidence/damage.h"

#include "vote/diff.h"
#include "vote/vote.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace {

constexpr std::size_t kChunk = kDiffChunk;

// Calls f(begin, end) for each run of set bits of x, lowest first.
template <typename F>
void for_each_run(std::uint64_t x, F&& f)
{
    // For x = 0b0110, a is 1 and the shifted value has two ones, so f(1, 3) is called. rest is 0
    // only when all 64 bits are set. A run that reaches bit 64 ends the loop separately, because
    // shifting by 64 is undefined.
    while (x != 0) {
        const unsigned a = static_cast<unsigned>(std::countr_zero(x));
        const std::uint64_t rest = ~(x >> a);
        const unsigned n = rest == 0 ? 64 - a : static_cast<unsigned>(std::countr_zero(rest));
        f(a, a + n);
        x = a + n >= 64 ? 0 : x & (~std::uint64_t{0} << (a + n));
    }
}

// Every track's bins twice as large: each pair added into one, the upper half emptied.
void halve_bins(std::vector<std::uint64_t>& bins)
{
    // Working in place is possible because b[j] is written only after the pair at 2j and 2j + 1
    // has been read, and later pairs lie higher up. Bins 3, 1, 4, 0 begin as 4, 4 afterwards.
    for (std::size_t t = 0; t < bins.size(); t += kMapBins) {
        std::uint64_t* b = bins.data() + t;
        for (std::size_t j = 0; j < kMapBins / 2; ++j)
            b[j] = b[2 * j] + b[2 * j + 1];
        std::fill(b + kMapBins / 2, b + kMapBins, 0);
    }
}

// Grows open by the run [begin, end) when fewer than gap agreeing bytes lie between
// them; false when the run starts a range of its own.
bool extend(std::optional<ByteRange>& open, std::uint64_t begin, std::uint64_t end, std::uint64_t gap)
{
    // The subtraction is unsigned, so runs must come in file order, none beginning before the open
    // range ends.
    if (!open || begin - open->end() >= gap)
        return false;
    open->length = end - open->offset;
    open->lost += end - begin;
    return true;
}

// Touching runs are always one range, whatever gap was asked for.
ReportLimits with_gap_at_least_1(ReportLimits limits)
{
    // With a gap of 0, a run going on across a chunk border would be split in two, since the
    // distance 0 is not less than 0.
    limits.gap = std::max<std::uint64_t>(limits.gap, 1);
    return limits;
}

}  // namespace

// The bins hold 3 * count + 1 tracks: losses per input, undecided, unreadable per input, not read
// per input. With three inputs, these are tracks 0 to 2, 3, 4 to 6 and 7 to 9.
DamageCount::DamageCount(int count, ReportLimits limits)
    : count_(count), limits_(with_gap_at_least_1(limits)), tracks_(count + 1),
      told_(static_cast<std::size_t>(count)), bins_((3 * count + 1) * kMapBins, 0), masks_(count)
{
}

void DamageCount::piece(const unsigned char* const* in, const unsigned char* out, std::size_t len,
                        std::uint64_t offset)
{
    // The state to fall back on must be taken before anything of this piece is counted.
    begin_pending();
    if (told_.empty())
        count_span(in, out, len, offset);
    else
        count_absent(in, out, len, offset);
    counted_length_ = offset + len;
}

void DamageCount::count_span(const unsigned char* const* in, const unsigned char* out, std::size_t len,
                             std::uint64_t offset)
{
    static const DiffPath& path = diff_chosen_path();
    // scan gives the next place to look at, or len when nothing is left. The test on at + kChunk
    // keeps it from being called with a start beyond the piece.
    for (std::size_t at = path.scan(in, count_, 0, len); at < len;
         at = at + kChunk < len ? path.scan(in, count_, at + kChunk, len) : len) {
        const std::size_t n = std::min(kChunk, len - at);
        path.masks(in, count_, out, at, n, masks_.data());
        chunk(in, at, offset);
    }
}

void DamageCount::absent(int input, std::uint64_t offset, std::uint64_t length, Absence kind)
{
    // The absence is added to the bins at once, so the state must be kept before this too, or a
    // rollback would leave it counted.
    begin_pending();
    told_[static_cast<std::size_t>(input)].add({offset, length});
    any_told_ = true;
    const int track = count_ + 1 + (kind == Absence::Unreadable ? 0 : count_) + input;
    for (std::uint64_t begin = offset, end = offset + length; begin < end;) {
        // bin_for comes before bin_end is worked out because it may raise bin_shift_, which sets
        // where the bin ends.
        std::uint64_t* bin = bin_for(begin);
        const std::uint64_t bin_end = ((begin >> bin_shift_) + 1) << bin_shift_;
        const std::uint64_t n = std::min(end, bin_end) - begin;
        bin[static_cast<std::size_t>(track) * kMapBins] += n;
        begin += n;
    }
}

// A piece with absent stretches: the stretches where every input is there are counted
// as always; where one is absent the vote is taken again over the others, byte by byte.
void DamageCount::count_absent(const unsigned char* const* in, const unsigned char* out, std::size_t len,
                               std::uint64_t offset)
{
    const auto count = static_cast<std::size_t>(count_);
    std::vector<const unsigned char*> shifted(count);
    // A plain array, since split_by writes through a bool pointer and std::vector<bool> has none
    // to give.
    const std::unique_ptr<bool[]> flags(new bool[2 * count]);  // absent there, then present there
    bool* const present = flags.get() + count;
    split_by(told_, Stretch{offset, len}, flags.get(), [&](const Stretch& part, const bool* absent) {
        const auto from = static_cast<std::size_t>(part.offset - offset);
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            present[i] = !absent[i];
            any |= absent[i];
        }
        if (any) {
            count_present(in, present, from, from + static_cast<std::size_t>(part.length), offset);
            return;
        }
        // count_span counts positions from the start of what it is given, so pointers and offset
        // move together. For a piece at 1000 and a part at 1040, both advance by 40.
        for (std::size_t i = 0; i < count; ++i)
            shifted[i] = in[i] + from;
        count_span(shifted.data(), out + from, static_cast<std::size_t>(part.length), part.offset);
    });
    // The absences hold for this piece only; kept longer, they would be applied to later ones.
    forget_told();
}

void DamageCount::forget_told()
{
    for (StretchList& t : told_)
        t.clear();
    any_told_ = false;
}

// Positions [from, to) of a piece at offset voted again over the inputs present there.
void DamageCount::count_present(const unsigned char* const* in, const bool* present, std::size_t from,
                                std::size_t to, std::uint64_t offset)
{
    for (std::size_t k = from; k < to; ++k) {
        const std::uint64_t at = offset + k;
        unsigned char value = 0;
        if (!vote_byte_present(in, count_, present, k, &value)) {
            // No value won among the inputs present, so the position goes to the undecided track
            // and no input loses.
            add_run(count_, at, at + 1);
            add_undecided(in, k, at, present);
            if (keep_stretches_ > 0)
                add_stretch(at, at + 1);
            continue;
        }
        bool lost = false;
        for (int i = 0; i < count_; ++i)
            if (present[i] && in[i][k] != value) {
                add_run(i, at, at + 1);
                lost = true;
            }
        if (lost && keep_stretches_ > 0)
            add_stretch(at, at + 1);
    }
}

void DamageCount::chunk(const unsigned char* const* in, std::size_t at, std::uint64_t offset)
{
    const std::uint64_t* m = masks_.data();
    const std::uint64_t undecided = undecided_bits(m, count_);
    const std::uint64_t base = offset + at;
    // Undecided bits are masked out, so an input is not charged for a position where no byte won.
    for (int i = 0; i < count_; ++i)
        for_each_run(m[i] & ~undecided, [&](unsigned a, unsigned b) { add_run(i, base + a, base + b); });
    for_each_run(undecided, [&](unsigned a, unsigned b) {
        add_run(count_, base + a, base + b);
        for (unsigned j = a; j < b; ++j)
            add_undecided(in, at + j, base + j);
    });
    if (keep_stretches_ > 0) {
        // An undecided position differs in at least two inputs, so it is in here too.
        std::uint64_t any = 0;
        for (int i = 0; i < count_; ++i)
            any |= m[i];
        for_each_run(any, [&](unsigned a, unsigned b) { add_stretch(base + a, base + b); });
    }
}

void DamageCount::add_stretch(std::uint64_t begin, std::uint64_t end)
{
    if (extend(stretches_.open, begin, end, limits_.gap))
        return;
    close_stretch();
    stretches_.open = ByteRange{{begin, end - begin}, end - begin};
}

void DamageCount::close_stretch()
{
    Stretches& s = stretches_;
    if (!s.open)
        return;
    ++s.total;
    s.closed.push_back(*s.open);
    // Only the newest keep_stretches_ stay, while total goes on counting those dropped.
    if (s.closed.size() > keep_stretches_)
        s.closed.pop_front();
    s.open.reset();
}

std::vector<ByteRange> DamageCount::last_stretches() const
{
    std::vector<ByteRange> v(stretches_.closed.begin(), stretches_.closed.end());
    if (stretches_.open)
        v.push_back(*stretches_.open);
    // The open stretch can make one more than asked for, in which case the oldest goes.
    if (v.size() > keep_stretches_)
        v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(keep_stretches_));
    return v;
}

void DamageCount::add_run(int track, std::uint64_t begin, std::uint64_t end)
{
    Track& t = tracks_[track];
    t.lost += end - begin;
    if (!extend(t.open, begin, end, limits_.gap)) {
        close(t);
        t.open = ByteRange{{begin, end - begin}, end - begin};
    }
    // A run may cross bins and is shared out among them. With bins of 8 bytes, [20, 30) adds 4 to
    // bin 2 and 6 to bin 3.
    while (begin < end) {
        std::uint64_t* bin = bin_for(begin);
        const std::uint64_t bin_end = ((begin >> bin_shift_) + 1) << bin_shift_;
        const std::uint64_t n = std::min(end, bin_end) - begin;
        bin[static_cast<std::size_t>(track) * kMapBins] += n;
        begin += n;
    }
}

// The first input's bin of offset; the other tracks' bins are kMapBins apart. The
// bins double in size whenever a position lies beyond the last.
std::uint64_t* DamageCount::bin_for(std::uint64_t offset)
{
    // Offset 5000 with one-byte bins needs three doublings: 5000 >> 3 is 625, the first index
    // below 1024. A pointer from an earlier call may then stand for another stretch, so callers
    // ask again for each bin.
    while ((offset >> bin_shift_) >= kMapBins) {
        halve_bins(bins_);
        ++bin_shift_;
    }
    return bins_.data() + (offset >> bin_shift_);
}

void DamageCount::add_undecided(const unsigned char* const* in, std::size_t k, std::uint64_t offset,
                                const bool* present)
{
    if (undecided_offsets_.size() >= limits_.max_undecided)
        return;
    undecided_offsets_.push_back(offset);
    // Every input gets an entry, absent or not, because the getters find position n at n * count_.
    for (int i = 0; i < count_; ++i) {
        undecided_values_.push_back(in[i][k]);
        undecided_absent_.push_back(present && !present[i] ? 1 : 0);
    }
}

void DamageCount::close(Track& t)
{
    if (!t.open)
        return;
    ++t.total;
    if (t.listed.size() < limits_.max_ranges)
        t.listed.push_back(*t.open);
    t.open.reset();
}

DamageCount::Mark DamageCount::take() const
{
    Mark m;
    // The lists only grow at the end, so their sizes are enough to undo them. The bins are copied
    // whole, because a halving cannot be reversed.
    for (const Track& t : tracks_)
        m.tracks.push_back(TrackMark{t.lost, t.total, t.listed.size(), t.open});
    m.undecided = undecided_offsets_.size();
    m.shift = bin_shift_;
    m.bins = bins_;
    m.stretches = stretches_;
    m.length = counted_length_;
    return m;
}

void DamageCount::begin_pending()
{
    if (pending_)
        return;
    committed_ = take();
    pending_ = true;
}

void DamageCount::restore(const Mark& m)
{
    for (std::size_t n = 0; n < tracks_.size(); ++n) {
        Track& t = tracks_[n];
        t.lost = m.tracks[n].lost;
        t.total = m.tracks[n].total;
        t.listed.resize(m.tracks[n].listed);
        t.open = m.tracks[n].open;
    }
    undecided_offsets_.resize(m.undecided);
    undecided_values_.resize(m.undecided * static_cast<std::size_t>(count_));
    undecided_absent_.resize(m.undecided * static_cast<std::size_t>(count_));
    bin_shift_ = m.shift;
    bins_ = m.bins;
    stretches_ = m.stretches;
    counted_length_ = m.length;
}

void DamageCount::commit()
{
    pending_ = false;
    voted_.clear();
    committed_length_ = counted_length_;
}

void DamageCount::voted() { voted_.push_back(take()); }

void DamageCount::block_written(const unsigned char*, std::uint64_t, std::size_t)
{
    // Without a block told voted, everything counted so far belongs to the output. Otherwise, the
    // oldest mark becomes the state to fall back on: with blocks A and B voted and A written,
    // finish drops B alone.
    if (voted_.empty())
        return commit();
    committed_ = std::move(voted_.front());
    voted_.pop_front();
    committed_length_ = committed_.length;
    pending_ = counted_length_ > committed_length_;
}

void DamageCount::finish()
{
    // Rolling back comes before closing, because it puts back the ranges that were open at the
    // commit. Closed first, ranges of unwritten blocks would enter the totals.
    if (pending_)
        restore(committed_);
    pending_ = false;
    voted_.clear();
    forget_told();
    counted_length_ = committed_length_;
    for (Track& t : tracks_)
        close(t);
    close_stretch();
}

MapBins DamageCount::map_bins() const
{
    MapBins map;
    std::vector<std::uint64_t> bins = bins_;
    unsigned shift = bin_shift_;
    // The bins grew only as far as damage or absence reached, while the map must span the whole
    // length. An undamaged 5000 bytes is brought to bins of 8, of which 625 are used. This is done
    // on a copy, leaving the count as it was.
    while (committed_length_ > (std::uint64_t{kMapBins} << shift)) {
        halve_bins(bins);
        ++shift;
    }
    map.bin_size = std::uint64_t{1} << shift;
    const std::size_t used = static_cast<std::size_t>((committed_length_ + map.bin_size - 1) >> shift);
    for (int t = 0; t <= 3 * count_; ++t) {
        const auto* b = bins.data() + static_cast<std::size_t>(t) * kMapBins;
        std::vector<std::uint64_t> v(b, b + used);
        if (t < count_)
            map.lost.push_back(std::move(v));
        else if (t == count_)
            map.undecided = std::move(v);
        else if (t <= 2 * count_)
            map.unreadable.push_back(std::move(v));
        else
            map.not_read.push_back(std::move(v));
    }
    return map;
}
