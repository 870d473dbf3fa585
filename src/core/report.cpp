/*
 * Counts where each input differs from the voted output, and writes the result as a JSON report
 * and as an SVG map. Each piece is scanned for 64-byte chunks in which the inputs disagree; these
 * become one bit mask per input, and the masks become runs that feed ranges, totals and map bins.
 * Counts stay provisional until commit(), and finish() takes back whatever was not committed and
 * closes the ranges still open. Pieces must come in ascending order of offset, and finish() must
 * come before the two writers, which read the totals as they stand.
 */
#include "report.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRIVOT_DIFF_X86 1
#endif

namespace {

constexpr std::size_t kChunk = 64;  // one mask word of positions

// ---- Finding differences ---------------------------------------------------------
//
// Every piece of every run passes through scan, so it reads only the inputs, once,
// and asks only "do they all agree in this chunk". Where they do, the vote wrote that
// same byte and nobody lost; the per-position work is left to the rare chunks that
// answer no.

std::size_t scan_tail(const unsigned char* const* in, int count, std::size_t c, std::size_t len)
{
    // Handles the last stretch of fewer than 64 bytes. It returns the start of the stretch, not
    // the position that differs, because callers go on to build masks for the whole chunk from
    // there.
    for (std::size_t k = c; k < len; ++k)
        for (int i = 1; i < count; ++i)
            if (in[i][k] != in[0][k])
                return c;
    return len;
}

// All scan functions share this contract: the result is the start of the first chunk, counted in
// steps of 64 from the given start, in which some input differs from the first one, or len when
// there is none. Comparing with the first input is enough, since inputs that all equal it equal
// each other.
std::size_t scan_scalar(const unsigned char* const* in, int count, std::size_t from, std::size_t len)
{
    std::size_t c = from;
    for (; c + kChunk <= len; c += kChunk) {
        std::uint64_t acc = 0;
        for (std::size_t w = 0; w < kChunk; w += 8) {
            std::uint64_t first;
            // Copied out with memcpy because the inputs have no guaranteed alignment for an 8-byte
            // read.
            std::memcpy(&first, in[0] + c + w, 8);
            for (int i = 1; i < count; ++i) {
                std::uint64_t x;
                std::memcpy(&x, in[i] + c + w, 8);
                acc |= x ^ first;
            }
        }
        if (acc != 0)
            return c;
    }
    return c < len ? scan_tail(in, count, c, len) : len;
}

// Bit j of m[i] is set when input i differs from the output at position at + j. Bits from n
// upwards stay clear, and chunk() depends on that: a stray bit would be counted as damage past the
// end of the piece.
void masks_scalar(const unsigned char* const* in, int count, const unsigned char* out, std::size_t at,
                  std::size_t n, std::uint64_t* m)
{
    for (int i = 0; i < count; ++i) {
        std::uint64_t bits = 0;
        for (std::size_t j = 0; j < n; ++j)
            bits |= static_cast<std::uint64_t>(in[i][at + j] != out[at + j]) << j;
        m[i] = bits;
    }
}

#ifdef TRIVOT_DIFF_X86

__attribute__((target("sse2")))
inline __m128i load16(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Set bits wherever some input differs from the first, over 16 bytes at p + c.
__attribute__((target("sse2")))
inline __m128i differ16(const unsigned char* const* in, int count, std::size_t c)
{
    const __m128i first = load16(in[0] + c);
    __m128i acc = _mm_setzero_si128();
    for (int i = 1; i < count; ++i)
        acc = _mm_or_si128(acc, _mm_xor_si128(load16(in[i] + c), first));
    return acc;
}

__attribute__((target("sse2")))
std::size_t scan_sse2(const unsigned char* const* in, int count, std::size_t from, std::size_t len)
{
    std::size_t c = from;
    for (; c + kChunk <= len; c += kChunk) {
        const __m128i acc = _mm_or_si128(_mm_or_si128(differ16(in, count, c), differ16(in, count, c + 16)),
                                         _mm_or_si128(differ16(in, count, c + 32), differ16(in, count, c + 48)));
        // The comparison with zero gives 0xFF for each byte position on which all inputs agree, so
        // the mask is 0xFFFF only when all sixteen columns of the chunk are clean.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF)
            return c;
    }
    return c < len ? scan_tail(in, count, c, len) : len;
}

__attribute__((target("sse2")))
void masks_sse2(const unsigned char* const* in, int count, const unsigned char* out, std::size_t at, std::size_t n,
                std::uint64_t* m)
{
    // The loads below take a full 64 bytes, which would run past the end of a short last chunk.
    if (n < kChunk)
        return masks_scalar(in, count, out, at, n, m);
    for (int i = 0; i < count; ++i) {
        // Four 16-bit results are placed side by side into one word of equal positions, which is
        // then inverted. With n at 64 every bit stands for a real position, so the inversion sets
        // no bits beyond the data.
        std::uint64_t same = 0;
        for (int q = 0; q < 4; ++q)
            same |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(
                        _mm_cmpeq_epi8(load16(in[i] + at + 16 * q), load16(out + at + 16 * q)))))
                    << (16 * q);
        m[i] = ~same;
    }
}

__attribute__((target("avx2")))
inline __m256i load32(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2")))
inline __m256i differ32(const unsigned char* const* in, int count, std::size_t c)
{
    const __m256i first = load32(in[0] + c);
    __m256i acc = _mm256_setzero_si256();
    for (int i = 1; i < count; ++i)
        acc = _mm256_or_si256(acc, _mm256_xor_si256(load32(in[i] + c), first));
    return acc;
}

__attribute__((target("avx2")))
std::size_t scan_avx2(const unsigned char* const* in, int count, std::size_t from, std::size_t len)
{
    std::size_t c = from;
    // Four chunks a step with one test, then the chunk that answered.
    for (; c + 4 * kChunk <= len; c += 4 * kChunk) {
        __m256i acc = differ32(in, count, c);
        for (std::size_t q = 32; q < 4 * kChunk; q += 32)
            acc = _mm256_or_si256(acc, differ32(in, count, c + q));
        // Leaving the loop here keeps c at the start of the four-chunk step, so the next loop
        // tests those chunks singly and returns the one that differs. The same loop also covers
        // the whole chunks left when fewer than four remain.
        if (!_mm256_testz_si256(acc, acc))
            break;
    }
    for (; c + kChunk <= len; c += kChunk) {
        const __m256i acc = _mm256_or_si256(differ32(in, count, c), differ32(in, count, c + 32));
        if (!_mm256_testz_si256(acc, acc))
            return c;
    }
    return c < len ? scan_tail(in, count, c, len) : len;
}

__attribute__((target("avx2")))
void masks_avx2(const unsigned char* const* in, int count, const unsigned char* out, std::size_t at, std::size_t n,
                std::uint64_t* m)
{
    if (n < kChunk)
        return masks_scalar(in, count, out, at, n, m);
    for (int i = 0; i < count; ++i) {
        // The intrinsic returns a signed int. Without the cast to 32 unsigned bits, a set top bit
        // would be extended through the upper half of the word and make positions 32 to 63 look
        // equal.
        const std::uint64_t lo = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(in[i] + at), load32(out + at))));
        const std::uint64_t hi = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(in[i] + at + 32), load32(out + at + 32))));
        m[i] = ~(lo | hi << 32);
    }
}

// The three input bits form an index from 0 to 7 into this table. 0x7E is 01111110 in binary, so
// only index 0 (all clear) and index 7 (all set) give 0.
constexpr int kNotAllEqual = 0x7E;  // ternary-logic table: set unless a, b and c agree
constexpr int kOr3 = 0xFE;          // a | b | c

__attribute__((target("avx512f,avx512bw")))
inline __m512i differ64(const unsigned char* const* in, int count, std::size_t c)
{
    const __m512i first = _mm512_loadu_si512(in[0] + c);
    // With three inputs a single ternary operation answers the question; other counts go through
    // the XOR and OR loop.
    if (count == 3)
        return _mm512_ternarylogic_epi32(first, _mm512_loadu_si512(in[1] + c), _mm512_loadu_si512(in[2] + c),
                                         kNotAllEqual);
    __m512i acc = _mm512_setzero_si512();
    for (int i = 1; i < count; ++i)
        acc = _mm512_or_si512(acc, _mm512_xor_si512(_mm512_loadu_si512(in[i] + c), first));
    return acc;
}

__attribute__((target("avx512f,avx512bw")))
std::size_t scan_avx512bw(const unsigned char* const* in, int count, std::size_t from, std::size_t len)
{
    std::size_t c = from;
    for (; c + 4 * kChunk <= len; c += 4 * kChunk) {
        const __m512i acc = _mm512_or_si512(
            _mm512_ternarylogic_epi32(differ64(in, count, c), differ64(in, count, c + 64), differ64(in, count, c + 128),
                                      kOr3),
            differ64(in, count, c + 192));
        if (_mm512_test_epi64_mask(acc, acc) != 0)
            break;
    }
    for (; c + kChunk <= len; c += kChunk) {
        const __m512i acc = differ64(in, count, c);
        if (_mm512_test_epi64_mask(acc, acc) != 0)
            return c;
    }
    return c < len ? scan_tail(in, count, c, len) : len;
}

__attribute__((target("avx512f,avx512bw")))
void masks_avx512bw(const unsigned char* const* in, int count, const unsigned char* out, std::size_t at,
                    std::size_t n, std::uint64_t* m)
{
    // Masked loads do not fault past the end, so a short chunk is one step too.
    const __mmask64 live = n >= kChunk ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    // The full chunk has its own case in the mask because shifting a 64-bit value by 64 is
    // undefined; a chunk of 5 bytes gives 0x1F. Comparing under the same mask keeps the bits past
    // n clear.
    const __m512i o = _mm512_maskz_loadu_epi8(live, out + at);
    for (int i = 0; i < count; ++i)
        m[i] = _mm512_mask_cmpneq_epi8_mask(live, _mm512_maskz_loadu_epi8(live, in[i] + at), o);
}

#endif

// The four slots are just enough for the scalar path and the three x86 ones; another path needs a
// larger array.
struct PathTable {
    DiffPath paths[4];
    std::size_t count = 0;
};

// Paths are added from the narrowest to the widest. The order matters, because piece() uses the
// last entry. The scalar path needs no CPU feature and is added unconditionally, so the table is
// never empty.
PathTable detect_paths()
{
    PathTable t;
    t.paths[t.count++] = {"scalar", scan_scalar, masks_scalar};
#ifdef TRIVOT_DIFF_X86
    // Makes the feature tests below valid even when this runs during static initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        t.paths[t.count++] = {"sse2", scan_sse2, masks_sse2};
    if (__builtin_cpu_supports("avx2"))
        t.paths[t.count++] = {"avx2", scan_avx2, masks_avx2};
    if (__builtin_cpu_supports("avx512bw"))
        t.paths[t.count++] = {"avx512bw", scan_avx512bw, masks_avx512bw};
#endif
    return t;
}

const PathTable& path_table()
{
    // Detected once, on first use. The table lives until the program ends, so spans handed out by
    // diff_paths() stay valid.
    static const PathTable table = detect_paths();
    return table;
}

// Calls f(begin, end) for each run of set bits of x, lowest first.
template <typename F>
void for_each_run(std::uint64_t x, F&& f)
{
    // For 01101100 in binary, a is 2 and the shifted value ends in two ones, so f(2, 4) is called.
    // Clearing everything below bit 4 leaves 01100000, which gives f(5, 7) and then ends the loop.
    while (x != 0) {
        const unsigned a = static_cast<unsigned>(std::countr_zero(x));
        const std::uint64_t rest = ~(x >> a);
        // rest is 0 only when all 64 bits are set; any shift brings in zeros at the top, which
        // become ones here. Counting the zeros of 0 would give 64, and the case spells that out.
        const unsigned n = rest == 0 ? 64 - a : static_cast<unsigned>(std::countr_zero(rest));
        f(a, a + n);
        // A run that reaches bit 63 ends the loop by itself, since the shift by 64 it would
        // otherwise need is undefined.
        x = a + n >= 64 ? 0 : x & (~std::uint64_t{0} << (a + n));
    }
}

}  // namespace

std::span<const DiffPath> diff_paths()
{
    const PathTable& t = path_table();
    return {t.paths, t.count};
}

// ---- Counting --------------------------------------------------------------------

namespace {

// Touching runs are always one range, whatever gap was asked for.
ReportLimits with_gap_at_least_1(ReportLimits limits)
{
    // add_run() joins two runs when the distance between them is below the gap. Touching runs are
    // 0 apart, so a gap of 0 would split one damaged stretch at each chunk border.
    limits.gap = std::max<std::uint64_t>(limits.gap, 1);
    return limits;
}

}  // namespace

// There is one track per input plus a last one, at index count_, for undecided positions. The bins
// are one flat array with a row of kMapBins for each track, in the same order.
DamageCount::DamageCount(int count, ReportLimits limits)
    : count_(count), limits_(with_gap_at_least_1(limits)), tracks_(count + 1), bins_((count + 1) * kMapBins, 0),
      masks_(count)
{
}

void DamageCount::piece(const unsigned char* const* in, const unsigned char* out, std::size_t len,
                        std::uint64_t offset)
{
    // The first piece after a commit saves the state, and later ones leave that snapshot alone.
    // finish() can therefore go back to the last commit however many pieces have been counted
    // since.
    if (!pending_)
        mark();
    // The widest path the CPU supports, looked up once for all counters.
    static const DiffPath& path = diff_paths().back();
    // Each scan result is the start of a chunk, so the next scan begins 64 bytes further on. With
    // len 150 and a hit at 128, the chunk has 22 bytes, and since 192 lies beyond len the loop
    // ends without another scan.
    for (std::size_t at = path.scan(in, count_, 0, len); at < len;
         at = at + kChunk < len ? path.scan(in, count_, at + kChunk, len) : len) {
        const std::size_t n = std::min(kChunk, len - at);
        path.masks(in, count_, out, at, n, masks_.data());
        chunk(in, at, offset);
    }
    counted_length_ = offset + len;
}

void DamageCount::chunk(const unsigned char* const* in, std::size_t at, std::uint64_t offset)
{
    const std::uint64_t* m = masks_.data();
    // At a decided position at least two inputs hold the written byte, so at most
    // count - 2 differ from it; at an undecided one all differ pairwise and the
    // placeholder equals at most one of them.
    std::uint64_t undecided = 0;
    // With three inputs, undecided means that at least two differ from the output, which the
    // pairwise ANDs find for 64 positions at once. Given masks 011, 010 and 000, bit 1 is
    // undecided, while bit 0 is a loss of the first input alone.
    if (count_ == 3) {
        undecided = (m[0] & m[1]) | (m[0] & m[2]) | (m[1] & m[2]);
    } else {
        // Only positions where at least one input differs need counting, so the slower
        // per-position loop is limited to those.
        std::uint64_t any = 0;
        for (int i = 0; i < count_; ++i)
            any |= m[i];
        for_each_run(any, [&](unsigned a, unsigned b) {
            for (unsigned j = a; j < b; ++j) {
                int differ = 0;
                for (int i = 0; i < count_; ++i)
                    differ += static_cast<int>((m[i] >> j) & 1);
                if (differ >= count_ - 1)
                    undecided |= std::uint64_t{1} << j;
            }
        });
    }
    const std::uint64_t base = offset + at;
    // Undecided positions are removed from the inputs' masks first, so a byte is counted either as
    // some input's loss or as undecided, never as both.
    for (int i = 0; i < count_; ++i)
        for_each_run(m[i] & ~undecided, [&](unsigned a, unsigned b) { add_run(i, base + a, base + b); });
    // Positions are recorded in ascending order, which the binary search in pending_values()
    // relies on.
    for_each_run(undecided, [&](unsigned a, unsigned b) {
        add_run(count_, base + a, base + b);
        for (unsigned j = a; j < b; ++j)
            add_undecided(in, at + j, base + j);
    });
}

// Runs of one track must arrive in ascending order, because the distance to the open range is an
// unsigned subtraction. With a gap of 16 and an open range ending at 100, a run from 110 to 112
// extends the range: length grows by 12, lost by 2. A run starting at 116 would close the range
// and open a new one.
void DamageCount::add_run(int track, std::uint64_t begin, std::uint64_t end)
{
    Track& t = tracks_[track];
    t.lost += end - begin;
    if (t.open && begin - t.open->end() < limits_.gap) {
        t.open->length = end - t.open->offset;
        t.open->lost += end - begin;
    } else {
        close(t);
        t.open = ByteRange{begin, end - begin, end - begin};
    }
    while (begin < end) {
        // bin_for() may double the bin size, so it has to run before bin_end is worked out from
        // bin_shift_. With 16-byte bins, a run from 30 to 35 puts 2 bytes into the bin that ends
        // at 32 and 3 into the next.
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
    // Doubling adds neighbouring bins together, so each track keeps its total and only resolution
    // is lost. All tracks are folded in the same step because they share one bin_shift_. Working
    // in place is fine: bin j is written only after bins 2j and 2j + 1 have been read, and no
    // later step needs it. kMapBins has to be even, or the last bin would be dropped.
    while ((offset >> bin_shift_) >= kMapBins) {
        for (int t = 0; t <= count_; ++t) {
            std::uint64_t* b = bins_.data() + static_cast<std::size_t>(t) * kMapBins;
            for (std::size_t j = 0; j < kMapBins / 2; ++j)
                b[j] = b[2 * j] + b[2 * j + 1];
            std::fill(b + kMapBins / 2, b + kMapBins, 0);
        }
        ++bin_shift_;
    }
    return bins_.data() + (offset >> bin_shift_);
}

void DamageCount::add_undecided(const unsigned char* const* in, std::size_t k, std::uint64_t offset)
{
    // The cap limits only this list; the undecided track goes on counting. Offsets and values grow
    // together, count_ values per offset, so the values of entry n start at n * count_.
    if (undecided_offsets_.size() >= limits_.max_undecided)
        return;
    undecided_offsets_.push_back(offset);
    for (int i = 0; i < count_; ++i)
        undecided_values_.push_back(in[i][k]);
}

void DamageCount::close(Track& t)
{
    if (!t.open)
        return;
    // Counted even when the list is already full, so the total can exceed the number of listed
    // ranges.
    ++t.total;
    if (t.listed.size() < limits_.max_ranges)
        t.listed.push_back(*t.open);
    t.open.reset();
}

void DamageCount::mark()
{
    pending_ = true;
    marks_.clear();
    // Closed ranges are only ever appended, so remembering how many there were is enough to undo
    // additions. The open range is copied whole, because a later run may lengthen it.
    for (const Track& t : tracks_)
        marks_.push_back(TrackMark{t.lost, t.total, t.listed.size(), t.open});
    marked_undecided_ = undecided_offsets_.size();
    marked_shift_ = bin_shift_;
    // The bins need a full copy: once two of them have been added together, their separate values
    // cannot be recovered.
    marked_bins_ = bins_;
}

// Accepts everything counted since the snapshot. The next piece then takes a new one.
void DamageCount::commit()
{
    pending_ = false;
    committed_length_ = counted_length_;
}

// Must follow the last piece or commit. If pieces were counted but not committed, every track,
// list and bin returns to the snapshot, so the figures describe only the committed length.
// Afterwards pending_values() has nothing to return, so it has to be asked earlier.
void DamageCount::finish()
{
    if (pending_) {
        for (std::size_t n = 0; n < tracks_.size(); ++n) {
            Track& t = tracks_[n];
            t.lost = marks_[n].lost;
            t.total = marks_[n].total;
            t.listed.resize(marks_[n].listed);
            t.open = marks_[n].open;
        }
        undecided_offsets_.resize(marked_undecided_);
        undecided_values_.resize(marked_undecided_ * static_cast<std::size_t>(count_));
        bin_shift_ = marked_shift_;
        bins_ = marked_bins_;
        pending_ = false;
    }
    counted_length_ = committed_length_;
    // The last range of a track has no later run to close it, and without this it would be missing
    // from both the list and the total.
    for (Track& t : tracks_)
        close(t);
}

// Returns the inputs' bytes at an undecided position that is not yet committed. The result is
// empty when nothing is pending, when the position was not undecided, or when it was left out
// because the list had reached its cap.
std::optional<std::vector<unsigned char>> DamageCount::pending_values(std::uint64_t offset) const
{
    if (!pending_)
        return std::nullopt;
    const auto first = undecided_offsets_.begin() + static_cast<std::ptrdiff_t>(marked_undecided_);
    const auto it = std::lower_bound(first, undecided_offsets_.end(), offset);
    if (it == undecided_offsets_.end() || *it != offset)
        return std::nullopt;
    const auto values = undecided_values(static_cast<std::size_t>(it - undecided_offsets_.begin()));
    return std::vector<unsigned char>(values.begin(), values.end());
}

MapBins DamageCount::map_bins() const
{
    MapBins map;
    std::vector<std::uint64_t> bins = bins_;
    unsigned shift = bin_shift_;
    // bin_for() widens the bins only as far as the damage reaches, so a long intact end can lie
    // beyond the last one. The copy is widened here until the bins span the whole committed
    // length, which keeps this method const.
    while (committed_length_ > (std::uint64_t{kMapBins} << shift)) {
        for (int t = 0; t <= count_; ++t) {
            std::uint64_t* b = bins.data() + static_cast<std::size_t>(t) * kMapBins;
            for (std::size_t j = 0; j < kMapBins / 2; ++j)
                b[j] = b[2 * j] + b[2 * j + 1];
            std::fill(b + kMapBins / 2, b + kMapBins, 0);
        }
        ++shift;
    }
    map.bin_size = std::uint64_t{1} << shift;
    // Rounded up so that a partly filled last bin is kept: 2500 bytes in bins of 1024 need 3. A
    // length of 0 gives empty rows.
    const std::size_t used = static_cast<std::size_t>((committed_length_ + map.bin_size - 1) >> shift);
    for (int t = 0; t <= count_; ++t) {
        const auto* b = bins.data() + static_cast<std::size_t>(t) * kMapBins;
        std::vector<std::uint64_t> v(b, b + used);
        if (t < count_)
            map.lost.push_back(std::move(v));
        else
            map.undecided = std::move(v);
    }
    return map;
}

// ---- Writing ---------------------------------------------------------------------

std::string grouped(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes where the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 and one before the 5.
        if (k > 0 && (digits.size() - k) % 3 == 0)
            out += ',';
        out += digits[k];
    }
    return out;
}

namespace {

// Calls f(code point) for each character of s, and f(0xFFFD) for each byte that is
// not part of valid UTF-8: names are bytes, the report's formats are Unicode.
template <typename F>
void for_each_code_point(const std::string& s, F&& f)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n;) {
        const unsigned char c = p[k];
        // The lead byte gives the sequence length. 0 marks a byte that cannot start a character: a
        // continuation byte, or one from 0xF8 up.
        unsigned len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && k + len <= n;
        for (unsigned j = 1; ok && j < len; ++j) {
            ok = (p[k + j] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[k + j] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not valid either.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        // Only one byte is skipped after an error, so a good character right behind it survives:
        // the bytes E3 41 give U+FFFD and then "A".
        if (!ok) {
            f(U'\uFFFD');
            ++k;
        } else {
            f(cp);
            k += len;
        }
    }
}

// Expects a valid code point and does not check it; for_each_code_point() delivers nothing else.
// U+3042 takes the three-byte branch and becomes E3 81 82.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for_each_code_point(s, [&](char32_t cp) {
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (cp < 0x20 || cp == 0x7F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
                out += buf;
            } else {
                append_utf8(out, cp);
            }
        }
    });
    return out + "\"";
}

// Text for an SVG document; control characters are not allowed in XML at all. At
// most max_chars characters are kept, the rest shown as "…".
std::string xml_text(const std::string& s, std::size_t max_chars = SIZE_MAX)
{
    std::string out;
    std::size_t chars = 0;
    for_each_code_point(s, [&](char32_t cp) {
        // Characters are counted before escaping, so "&" counts as one and neither an entity nor a
        // multi-byte character is ever cut in half. The ellipsis is added once, at the first
        // character over the limit.
        if (++chars > max_chars) {
            if (chars == max_chars + 1)
                out += "…";
            return;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            append_utf8(out, cp < 0x20 || cp == 0x7F ? U'\uFFFD' : cp);
        }
    });
    return out;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// key names the count of positions that made the range: "lost" or "undecided".
void append_ranges(std::string& out, const std::vector<ByteRange>& ranges, const char* key, const char* indent)
{
    out += "[";
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        out += n ? ",\n" : "\n";
        out += indent;
        out += "{\"offset\": " + num(ranges[n].offset) + ", \"length\": " + num(ranges[n].length) +
               ", \"" + key + "\": " + num(ranges[n].lost) + "}";
    }
    if (!ranges.empty()) {
        out += "\n";
        // The closing bracket sits two columns left of the entries, so indent must be at least two
        // characters long. An empty list is written as "[]" on one line.
        out.append(indent, std::strlen(indent) - 2);
    }
    out += "]";
}

std::string values_json(const std::vector<unsigned char>& v)
{
    std::string out = "[";
    // num() widens each byte to an integer, so 255 and 0 are written as "[255, 0]" and not as
    // characters.
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? ", " : "") + num(v[i]);
    return out + "]";
}

}  // namespace

// The text is put together by hand, so commas are written in front of every entry but the first.
// f.inputs must hold at least d.count() entries, in the order in which the counter saw the inputs.
std::string report_json(const RunFacts& f, const DamageCount& d)
{
    std::string j = "{\n";
    j += "  \"program\": " + json_string(f.program) + ",\n";
    j += "  \"inputs\": [";
    for (int i = 0; i < d.count(); ++i) {
        const ReportInput& in = f.inputs[static_cast<std::size_t>(i)];
        j += i ? ",\n" : "\n";
        j += "    {\n";
        j += "      \"number\": " + num(static_cast<std::uint64_t>(i + 1)) + ",\n";
        j += "      \"name\": " + json_string(in.name) + ",\n";
        // null stands for a size that is not known, which keeps it apart from an empty file's 0.
        j += "      \"size\": " + (in.size ? num(*in.size) : "null") + ",\n";
        j += "      \"lost\": " + num(d.lost(i)) + ",\n";
        j += "      \"range_count\": " + num(d.range_count(i)) + ",\n";
        j += "      \"ranges\": ";
        append_ranges(j, d.ranges(i), "lost", "        ");
        j += "\n    }";
    }
    j += "\n  ],\n";
    j += "  \"output\": {\"name\": " + json_string(f.output) + ", \"length\": " + num(d.length()) + "},\n";

    j += "  \"end\": {";
    switch (f.end) {
    case ReportEnd::ShortestCopy: {
        j += "\"reason\": \"shortest_copy\", \"inputs\": [";
        bool first = true;
        for (std::size_t i = 0; i < f.inputs.size(); ++i) {
            // The inputs that ended the run are those exactly as long as the output; copies of
            // equal length are all listed. Inputs are numbered from 1 here and in the other
            // sections.
            if (f.inputs[i].size && *f.inputs[i].size == d.length()) {
                j += (first ? "" : ", ") + num(i + 1);
                first = false;
            }
        }
        j += "]";
        break;
    }
    case ReportEnd::Stopped:
        j += "\"reason\": \"stopped\", \"offset\": " + num(f.stop_offset) +
             ", \"values\": " + (f.stop_values ? values_json(*f.stop_values) : "null");
        break;
    case ReportEnd::ReadError:
        j += "\"reason\": \"read_error\", \"input\": " + num(static_cast<std::uint64_t>(f.failed_input + 1));
        break;
    case ReportEnd::WriteError:
        j += "\"reason\": \"write_error\"";
        break;
    }
    if (!f.message.empty())
        j += ", \"message\": " + json_string(f.message);
    j += "},\n";

    j += "  \"undecided\": {\n";
    j += "    \"count\": " + num(d.undecided()) + ",\n";
    j += "    \"positions\": [";
    // count covers all undecided positions, while this list stops at the cap, so it can be
    // shorter.
    for (std::size_t n = 0; n < d.undecided_listed(); ++n) {
        const auto v = d.undecided_values(n);
        j += n ? ",\n" : "\n";
        j += "      {\"offset\": " + num(d.undecided_offset(n)) +
             ", \"values\": " + values_json(std::vector<unsigned char>(v.begin(), v.end())) + "}";
    }
    j += d.undecided_listed() ? "\n    ],\n" : "],\n";
    j += "    \"range_count\": " + num(d.undecided_range_count()) + ",\n";
    j += "    \"ranges\": ";
    append_ranges(j, d.undecided_ranges(), "undecided", "      ");
    j += "\n  },\n";

    // Written along with the data so that a reader can tell a list that reached its cap from a
    // complete one, and knows how far apart two ranges must be.
    j += "  \"limits\": {\"gap\": " + num(d.limits().gap) + ", \"max_ranges\": " + num(d.limits().max_ranges) +
         ", \"max_positions\": " + num(d.limits().max_undecided) + "},\n";
    j += std::string("  \"result\": {\"clean\": ") + (f.clean ? "true" : "false") +
         ", \"exit_status\": " + num(static_cast<std::uint64_t>(f.exit_status)) + "}\n";
    j += "}\n";
    return j;
}

// ---- The damage map --------------------------------------------------------------

namespace {

constexpr const char* kFont = "'IPAPGothic','IPA PGothic','MS PGothic',sans-serif";
constexpr const char* kIntact = "#e3e6ea";
constexpr const char* kLost = "#e66101";       // orange and purple: apart for every kind of colour vision
constexpr const char* kUndecided = "#5e3c99";

// Darker where more of the stretch was lost, so scattered bytes and a dead stretch
// look different at a glance.
double lost_opacity(std::uint64_t lost, std::uint64_t stretch)
{
    // The shade has only four steps, so neighbouring bins often share one and marks() can draw
    // them as a single rectangle. 1 lost byte in 1024 is just under 0.001 and gives 0.4, 4 give
    // 0.55, and 100 give 0.75.
    const double fraction = static_cast<double>(lost) / static_cast<double>(std::max<std::uint64_t>(stretch, 1));
    if (fraction >= 0.5)
        return 1.0;
    if (fraction >= 0.05)
        return 0.75;
    if (fraction >= 0.001)
        return 0.55;
    return 0.4;
}

std::string fixed(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// About how wide text is drawn: Japanese characters are square, the rest about half.
double text_width(const std::string& text, double font_size)
{
    double w = 0;
    // An estimate by code point, since no font is at hand to measure: "4 MiB" at size 11 counts as
    // 5 * 0.55 * 11, about 30.
    for_each_code_point(text, [&](char32_t cp) { w += cp < 0x2000 ? 0.55 : 1.0; });
    return w * font_size;
}

// A tick's offset in the largest binary unit not above twice the step, so every
// label has at most one decimal: 0.5 MiB, 1 MiB, 1.5 MiB …
std::string byte_label(std::uint64_t value, std::uint64_t step)
{
    if (value == 0)
        return "0";
    const char* units[] = {"バイト", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // For a step of 524288, twice the step is exactly 1 MiB, so the unit is MiB and the value
    // 1572864 reads "1.5 MiB". As the step is never below half the unit, a remainder can only be
    // one half.
    while (u < 4 && step * 2 >= (std::uint64_t{1} << (10 * (u + 1))))
        ++u;
    const std::uint64_t unit = std::uint64_t{1} << (10 * u);
    std::string text = grouped(value / unit);
    if (const std::uint64_t rest = value % unit; rest != 0)
        text += "." + std::to_string(rest * 10 / unit);
    return text + " " + units[u];
}

std::string end_text(const RunFacts& f, const DamageCount& d)
{
    switch (f.end) {
    case ReportEnd::ShortestCopy:
        return "一番短い入力ファイルの終わりまで";
    case ReportEnd::Stopped:
        return "オフセット " + grouped(f.stop_offset) + " の多数決の失敗で中止";
    case ReportEnd::ReadError:
        return "入力ファイル[" + std::to_string(f.failed_input + 1) + "]の読み込みに失敗して終了";
    case ReportEnd::WriteError:
        return "出力ファイルへの書き込みに失敗して終了";
    }
    (void)d;
    return {};
}

}  // namespace

// Lays the picture out from top to bottom: title, one strip per input, a thinner strip for
// undecided positions, the byte scale and the legend. Vertical positions follow from the number of
// inputs; with three, the axis lies at 74 + 156 + 13.2 + 16 = 259.2 and the height is 345.2.
std::string damage_map_svg(const RunFacts& f, const DamageCount& d)
{
    const MapBins map = d.map_bins();
    const std::uint64_t len = d.length();
    const double left = 20, width = 920;
    const double strip = 22, pitch = 52;
    const double top = 74;
    const double axis_y = top + pitch * d.count() + strip * 0.6 + 16;
    const double height = axis_y + 86;

    auto x_of = [&](std::uint64_t offset) {
        // An empty output puts every offset at the left edge instead of dividing by zero.
        return left + (len ? width * static_cast<double>(offset) / static_cast<double>(len) : 0.0);
    };

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(left * 2 + width) + "\" height=\"" +
         fixed(height) + "\" viewBox=\"0 0 " + fixed(left * 2 + width) + " " + fixed(height) + "\" font-family=\"" +
         kFont + "\" font-size=\"13\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"" + fixed(left) + "\" y=\"28\" font-size=\"17\" font-weight=\"bold\">損傷マップ: " +
         xml_text(f.output, 60) + "</text>\n";
    s += "<text x=\"" + fixed(left) + "\" y=\"50\" fill=\"#444444\">出力 " + grouped(len) + " バイト（" +
         xml_text(end_text(f, d)) + "）、多数決に失敗したバイト " + grouped(d.undecided()) + "</text>\n";

    // Neighbouring stretches of one shade are drawn as one mark; every mark is at
    // least two pixels wide, so a single byte in a large file still shows.
    auto marks = [&](const std::vector<std::uint64_t>& bins, const char* colour, bool shaded, double sy, double h) {
        auto shade = [&](std::size_t k) {
            // The last bin may reach past the end of the output, so its losses are measured
            // against the bytes it really covers: with bins of 1024 and a length of 2500, bin 2
            // covers 452.
            return shaded ? lost_opacity(bins[k], std::min(map.bin_size, len - k * map.bin_size)) : 1.0;
        };
        for (std::size_t b = 0; b < bins.size();) {
            if (bins[b] == 0) {
                ++b;
                continue;
            }
            const double op = shade(b);
            std::size_t e = b + 1;
            // Comparing doubles for equality works here because a shade is always one of a few
            // fixed constants. Unshaded bins all yield 1.0, so there any unbroken row of filled
            // bins becomes one mark.
            while (e < bins.size() && bins[e] != 0 && shade(e) == op)
                ++e;
            const double x0 = x_of(b * map.bin_size);
            const double x1 = x_of(std::min<std::uint64_t>(e * map.bin_size, len));
            const double w = std::max(2.0, x1 - x0);
            // A mark widened to two pixels at the right end would stick out of the strip, so its
            // start is pulled back, to 938 at most.
            s += "<rect x=\"" + fixed(std::min(x0, left + width - w)) + "\" y=\"" + fixed(sy) + "\" width=\"" +
                 fixed(w) + "\" height=\"" + fixed(h) + "\" fill=\"" + colour + "\"";
            if (op < 1.0)
                s += " fill-opacity=\"" + fixed(op) + "\"";
            s += "/>\n";
            b = e;
        }
    };
    // A strip per input, then one for the positions no two inputs settled: those
    // are nobody's loss, and apart they do not hide the losses around them.
    for (int i = 0; i <= d.count(); ++i) {
        const double y = top + pitch * i;
        const bool inputs = i < d.count();
        const std::string label =
            inputs ? "入力ファイル[" + std::to_string(i + 1) + "] " + xml_text(f.inputs[static_cast<std::size_t>(i)].name, 70)
                   : std::string("多数決に失敗した位置");
        const std::string figure =
            inputs ? grouped(d.lost(i)) + " バイト不一致" : grouped(d.undecided()) + " バイト";
        s += "<text x=\"" + fixed(left) + "\" y=\"" + fixed(y) + "\">" + label + "</text>\n";
        s += "<text x=\"" + fixed(left + width) + "\" y=\"" + fixed(y) +
             "\" text-anchor=\"end\" font-weight=\"bold\">" + figure + "</text>\n";
        const double sy = y + 6;
        const double h = inputs ? strip : strip * 0.6;
        s += "<rect x=\"" + fixed(left) + "\" y=\"" + fixed(sy) + "\" width=\"" + fixed(width) + "\" height=\"" +
             fixed(h) + "\" fill=\"" + kIntact + "\"/>\n";
        if (inputs)
            marks(map.lost[static_cast<std::size_t>(i)], kLost, true, sy, h);
        else
            marks(map.undecided, kUndecided, false, sy, h);  // each one matters: never faint
    }

    // The byte scale: ticks a power of two apart, four to eight of them.
    s += "<line x1=\"" + fixed(left) + "\" y1=\"" + fixed(axis_y) + "\" x2=\"" + fixed(left + width) + "\" y2=\"" +
         fixed(axis_y) + "\" stroke=\"#333333\"/>\n";
    std::uint64_t step = 1;
    // For a length of 5000000 the step ends at 1048576, as 5000000 / 2097152 is below 4, and the
    // ticks fall on 0 to 4 MiB.
    while (len / (step * 2) >= 4)
        step *= 2;
    auto tick = [&](std::uint64_t at, const std::string& label, const char* anchor) {
        const double x = x_of(at);
        s += "<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(axis_y) + "\" x2=\"" + fixed(x) + "\" y2=\"" +
             fixed(axis_y + 5) + "\" stroke=\"#333333\"/>\n";
        s += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(axis_y + 19) + "\" text-anchor=\"" + anchor +
             "\" font-size=\"11\">" + xml_text(label) + "</text>\n";
    };
    if (len > 0) {
        const std::string end_label = grouped(len) + " バイト";
        for (std::uint64_t at = 0; at < len; at += step) {
            // In the same example the 4 MiB tick lies about 148 pixels before the end, while the
            // two labels and their margin need about 121, so it is drawn. Once one tick is too
            // close, all later ones are closer still, and the loop can stop.
            const std::string label = byte_label(at, step);
            // Leave room for the length at the end.
            if (at > 0 && x_of(len) - x_of(at) < text_width(end_label, 11) + text_width(label, 11) / 2 + 12)
                break;
            // The first label starts at its tick and the last one ends at its tick, so neither
            // reaches beyond the strip.
            tick(at, label, at == 0 ? "start" : "middle");
        }
        tick(len, end_label, "end");
    } else {
        tick(0, "0", "start");
    }

    // The legend.
    const double ly = axis_y + 44;
    double lx = left;
    auto key = [&](const char* colour, double opacity, const std::string& label) {
        s += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(ly - 11) + "\" width=\"14\" height=\"14\" fill=\"" + colour +
             "\"";
        if (opacity < 1.0)
            s += " fill-opacity=\"" + fixed(opacity) + "\"";
        s += " stroke=\"#888888\" stroke-width=\"0.5\"/>\n";
        s += "<text x=\"" + fixed(lx + 20) + "\" y=\"" + fixed(ly) + "\">" + xml_text(label) + "</text>\n";
        // Each entry moves lx past its swatch, its estimated label width and a margin, so the
        // order of the calls below is the order from left to right.
        lx += 20 + text_width(label, 13) + 28;
    };
    key(kIntact, 1.0, "多数決と一致");
    key(kLost, 1.0, "多数決と不一致（濃いほど密）");
    key(kUndecided, 1.0, "多数決に失敗した位置");
    s += "<text x=\"" + fixed(left + width) + "\" y=\"" + fixed(ly) + "\" text-anchor=\"end\" fill=\"#666666\">" +
         xml_text(f.program) + "</text>\n";
    s += "</svg>\n";
    return s;
}
