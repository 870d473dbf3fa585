#include "vote/vote.h"

#include "vote/processor.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRIVOT_VOTE_X86 1
#endif

bool vote_byte(const unsigned char* const* in, int count, std::size_t k, unsigned char* value)
{
    for (int l = 0; l + 1 < count; ++l) {
        const unsigned char candidate = in[l][k];
        for (int m = l + 1; m < count; ++m) {
            if (in[m][k] == candidate) {
                *value = candidate;
                return true;
            }
        }
    }
    return false;
}

bool vote_byte_present(const unsigned char* const* in, int count, const bool* present, std::size_t k,
                       unsigned char* value)
{
    for (int l = 0; l + 1 < count; ++l) {
        if (!present[l])
            continue;
        const unsigned char candidate = in[l][k];
        for (int m = l + 1; m < count; ++m) {
            if (present[m] && in[m][k] == candidate) {
                *value = candidate;
                return true;
            }
        }
    }
    return false;
}

bool vote_present(const unsigned char* const* in, int count, std::size_t len, std::uint64_t offset,
                  std::span<const StretchList> absent, unsigned char fill, unsigned char* out)
{
    // Within a part the same inputs are there: only parts with one absent are voted
    // again.
    const auto n = static_cast<std::size_t>(count);
    const std::unique_ptr<bool[]> flags(new bool[2 * n]);  // absent there, then present there
    bool* const present = flags.get() + n;
    bool undecided = false;
    split_by(absent, Stretch{offset, len}, flags.get(), [&](const Stretch& part, const bool* gone) {
        int two[2] = {-1, -1};  // the first two inputs there
        int present_count = 0;
        for (int i = 0; i < count; ++i) {
            present[i] = !gone[i];
            if (!present[i])
                continue;
            if (present_count < 2)
                two[present_count] = i;
            ++present_count;
        }
        if (present_count == count)
            return;
        const auto from = static_cast<std::size_t>(part.offset - offset);
        const auto to = static_cast<std::size_t>(part.end() - offset);
        // Two present (three copies, one absent) is the common case on failing media,
        // and is plain: the two agree, or the position is undecided.
        if (present_count == 2) {
            const unsigned char* a = in[two[0]];
            const unsigned char* b = in[two[1]];
            // Mostly they agree: compared and copied a stretch at a time.
            constexpr std::size_t kStretch = 64;
            for (std::size_t k = from; k < to; k += kStretch) {
                const std::size_t n = std::min(kStretch, to - k);
                if (std::memcmp(a + k, b + k, n) == 0) {
                    std::memcpy(out + k, a + k, n);
                    continue;
                }
                for (std::size_t j = k; j < k + n; ++j) {
                    const bool agree = a[j] == b[j];
                    out[j] = agree ? a[j] : fill;
                    undecided |= !agree;
                }
            }
            return;
        }
        for (std::size_t k = from; k < to; ++k) {
            if (!vote_byte_present(in, count, present, k, &out[k])) {
                out[k] = fill;
                undecided = true;
            }
        }
    });
    return undecided;
}

namespace {

// With three inputs, wherever two bytes agree the bitwise majority is exactly the
// agreed byte, and it is the value the rule picks (input 1 on a tie with input 2 or 3
// is the same byte). So every lane gets the majority, and the only question left per
// lane is whether all three differ.
inline unsigned char majority(unsigned char a, unsigned char b, unsigned char c)
{
    return static_cast<unsigned char>((a & b) | (c & (a | b)));
}

// Bytes one at a time; the tails of the wider paths end here.
std::size_t vote3_bytes(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                        std::size_t len, unsigned char* out)
{
    std::size_t first = len;
    for (std::size_t k = 0; k < len; ++k) {
        out[k] = majority(a[k], b[k], c[k]);
        if (first == len && a[k] != b[k] && a[k] != c[k] && b[k] != c[k])
            first = k;
    }
    return first;
}

using Word = std::uint64_t;
constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr Word kHigh = 0x8080808080808080ULL;

// The high bit of each byte set where that byte of x is not zero. The sum of two
// 7-bit values stays inside its byte, so no lane disturbs its neighbour.
inline Word nonzero_bytes(Word x)
{
    return (((x & kLow7) + kLow7) | x) & kHigh;
}

// The lowest-addressed byte whose high bit is set in mask (mask != 0).
inline std::size_t first_byte(Word mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// Eight lanes in a 64-bit word: any processor.
std::size_t vote3_scalar(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                         std::size_t len, unsigned char* out)
{
    std::size_t first = len;
    std::size_t k = 0;
    for (; k + sizeof(Word) <= len; k += sizeof(Word)) {
        Word x, y, z;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&y, b + k, sizeof y);
        std::memcpy(&z, c + k, sizeof z);
        const Word m = (x & y) | (z & (x | y));
        std::memcpy(out + k, &m, sizeof m);
        const Word undecided = nonzero_bytes(x ^ y) & nonzero_bytes(x ^ z) & nonzero_bytes(y ^ z);
        if (undecided != 0 && first == len)
            first = k + first_byte(undecided);
    }
    const std::size_t tail = vote3_bytes(a + k, b + k, c + k, len - k, out + k);
    return first != len ? first : k + tail;
}

// ---- Any count of inputs -------------------------------------------------------------
//
// The rule tries the pairs of inputs (l, m), l < m, in order of l and then m, and a
// position takes input l's byte at the first pair that agrees. The paths below walk
// the pairs in that order over a whole vector at once: each lane keeps the byte of
// the first pair that agreed there, and the walk ends as soon as every lane has one.
// Where input 1 equals input 2 the first pair settles the lane, so a stretch with
// no damage in either costs one compare, whatever the count. Lanes no pair settles
// are undecided and hold 0, as in the byte-at-a-time loop.

// The positions [k, len) one byte at a time; the tails of the wider paths end here.
// Returns the first undecided position in [k, len), or len.
std::size_t vote_any_bytes(const unsigned char* const* in, int count, std::size_t k, std::size_t len,
                           unsigned char* out)
{
    std::size_t first = len;
    for (; k < len; ++k) {
        if (!vote_byte(in, count, k, &out[k])) {
            out[k] = 0;
            if (first == len)
                first = k;
        }
    }
    return first;
}

// The walk over one word at k: the high bit of each byte of the result is set where
// that lane was settled, and *value holds the settled bytes (0 elsewhere).
inline Word walk_word(const unsigned char* const* in, int count, std::size_t k, Word* value)
{
    Word settled = 0;
    Word v = 0;
    for (int l = 0; l + 1 < count && settled != kHigh; ++l) {
        Word x;
        std::memcpy(&x, in[l] + k, sizeof x);
        for (int m = l + 1; m < count && settled != kHigh; ++m) {
            Word y;
            std::memcpy(&y, in[m] + k, sizeof y);
            const Word hit = ~nonzero_bytes(x ^ y) & kHigh & ~settled;
            v |= x & ((hit >> 7) * 0xFF);
            settled |= hit;
        }
    }
    *value = v;
    return settled;
}

// Eight lanes in a 64-bit word, positions [k, len): any processor. Where inputs 1 and
// 2 agree over a whole 64-byte stretch it is theirs without a walk.
std::size_t vote_any_scalar_from(const unsigned char* const* in, int count, std::size_t k, std::size_t len,
                                 unsigned char* out)
{
    constexpr std::size_t kStretch = 8 * sizeof(Word);
    std::size_t first = len;
    const auto walk_words = [&](std::size_t end) {
        for (; k + sizeof(Word) <= end; k += sizeof(Word)) {
            Word value;
            const Word undecided = walk_word(in, count, k, &value) ^ kHigh;
            std::memcpy(out + k, &value, sizeof value);
            if (undecided != 0 && first == len)
                first = k + first_byte(undecided);
        }
    };
    while (k + kStretch <= len) {
        Word differ = 0;
        for (std::size_t j = k; j < k + kStretch; j += sizeof(Word)) {
            Word x, y;
            std::memcpy(&x, in[0] + j, sizeof x);
            std::memcpy(&y, in[1] + j, sizeof y);
            differ |= x ^ y;
        }
        if (differ == 0) {
            std::memcpy(out + k, in[0] + k, kStretch);
            k += kStretch;
        } else {
            walk_words(k + kStretch);
        }
    }
    walk_words(len);
    const std::size_t tail = vote_any_bytes(in, count, k, len, out);
    return first != len ? first : tail;
}

#ifdef TRIVOT_VOTE_X86

// The SSE2 and AVX2 paths for three inputs take two vectors a step and test the pair
// for an undecided lane with one mask, which matters when the pieces are already in
// the cache.

__attribute__((target("sse2")))
inline __m128i load16(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("sse2")))
inline __m128i majority(__m128i x, __m128i y, __m128i z)
{
    return _mm_or_si128(_mm_and_si128(x, y), _mm_and_si128(z, _mm_or_si128(x, y)));
}

// All ones in each lane where at least two of x, y and z agree.
__attribute__((target("sse2")))
inline __m128i agree(__m128i x, __m128i y, __m128i z)
{
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, y), _mm_cmpeq_epi8(x, z)), _mm_cmpeq_epi8(y, z));
}

__attribute__((target("sse2")))
std::size_t vote3_sse2(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                       std::size_t len, unsigned char* out)
{
    std::size_t first = len;
    std::size_t k = 0;
    for (; k + 32 <= len; k += 32) {
        const __m128i x0 = load16(a + k), y0 = load16(b + k), z0 = load16(c + k);
        const __m128i x1 = load16(a + k + 16), y1 = load16(b + k + 16), z1 = load16(c + k + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), majority(x0, y0, z0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 16), majority(x1, y1, z1));
        const __m128i agree0 = agree(x0, y0, z0);
        const __m128i agree1 = agree(x1, y1, z1);
        if (_mm_movemask_epi8(_mm_and_si128(agree0, agree1)) != 0xFFFF && first == len) {
            const std::uint32_t undecided = ~(static_cast<std::uint32_t>(_mm_movemask_epi8(agree0)) |
                                              static_cast<std::uint32_t>(_mm_movemask_epi8(agree1)) << 16);
            first = k + static_cast<std::size_t>(std::countr_zero(undecided));
        }
    }
    const std::size_t tail = vote3_scalar(a + k, b + k, c + k, len - k, out + k);
    return first != len ? first : k + tail;
}

__attribute__((target("avx2")))
inline __m256i load32(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2")))
inline __m256i majority(__m256i x, __m256i y, __m256i z)
{
    return _mm256_or_si256(_mm256_and_si256(x, y), _mm256_and_si256(z, _mm256_or_si256(x, y)));
}

__attribute__((target("avx2")))
inline __m256i agree(__m256i x, __m256i y, __m256i z)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, y), _mm256_cmpeq_epi8(x, z)),
                           _mm256_cmpeq_epi8(y, z));
}

__attribute__((target("avx2")))
std::size_t vote3_avx2(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                       std::size_t len, unsigned char* out)
{
    std::size_t first = len;
    std::size_t k = 0;
    for (; k + 64 <= len; k += 64) {
        const __m256i x0 = load32(a + k), y0 = load32(b + k), z0 = load32(c + k);
        const __m256i x1 = load32(a + k + 32), y1 = load32(b + k + 32), z1 = load32(c + k + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), majority(x0, y0, z0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 32), majority(x1, y1, z1));
        const __m256i agree0 = agree(x0, y0, z0);
        const __m256i agree1 = agree(x1, y1, z1);
        if (_mm256_movemask_epi8(_mm256_and_si256(agree0, agree1)) != -1 && first == len) {
            const std::uint64_t undecided =
                ~(static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(agree0))) |
                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(agree1))) << 32);
            first = k + static_cast<std::size_t>(std::countr_zero(undecided));
        }
    }
    // Fewer than 64 bytes left: one 32-byte step, then words.
    const std::size_t tail = vote3_sse2(a + k, b + k, c + k, len - k, out + k);
    return first != len ? first : k + tail;
}

__attribute__((target("avx512f,avx512bw")))
std::size_t vote3_avx512bw(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                           std::size_t len, unsigned char* out)
{
    constexpr int kMajority = 0xE8;  // ternary-logic table: set where at least two inputs are set
    std::size_t first = len;
    std::size_t k = 0;
    for (; k + 64 <= len; k += 64) {
        const __m512i x = _mm512_loadu_si512(a + k);
        const __m512i y = _mm512_loadu_si512(b + k);
        const __m512i z = _mm512_loadu_si512(c + k);
        _mm512_storeu_si512(out + k, _mm512_ternarylogic_epi32(x, y, z, kMajority));
        const __mmask64 undecided = _mm512_mask_cmpneq_epi8_mask(
            _mm512_mask_cmpneq_epi8_mask(_mm512_cmpneq_epi8_mask(x, y), x, z), y, z);
        if (undecided != 0 && first == len)
            first = k + static_cast<std::size_t>(std::countr_zero(static_cast<std::uint64_t>(undecided)));
    }
    if (k < len) {
        // Masked loads do not fault on the bytes past the end, so the tail is one step too.
        const __mmask64 live = (std::uint64_t{1} << (len - k)) - 1;
        const __m512i x = _mm512_maskz_loadu_epi8(live, a + k);
        const __m512i y = _mm512_maskz_loadu_epi8(live, b + k);
        const __m512i z = _mm512_maskz_loadu_epi8(live, c + k);
        _mm512_mask_storeu_epi8(out + k, live, _mm512_ternarylogic_epi32(x, y, z, kMajority));
        const __mmask64 undecided = _mm512_mask_cmpneq_epi8_mask(
            _mm512_mask_cmpneq_epi8_mask(_mm512_mask_cmpneq_epi8_mask(live, x, y), x, z), y, z);
        if (undecided != 0 && first == len)
            first = k + static_cast<std::size_t>(std::countr_zero(static_cast<std::uint64_t>(undecided)));
    }
    return first;
}

// The walk over one vector at k: returns the settled bytes (0 elsewhere) and sets
// *settled to all ones in each lane that was settled.
__attribute__((target("sse2")))
inline __m128i walk(const unsigned char* const* in, int count, std::size_t k, __m128i* settled)
{
    __m128i value = _mm_setzero_si128();
    __m128i done = value;
    bool open = true;
    for (int l = 0; l + 1 < count && open; ++l) {
        const __m128i x = load16(in[l] + k);
        for (int m = l + 1; m < count && open; ++m) {
            const __m128i hit = _mm_andnot_si128(done, _mm_cmpeq_epi8(x, load16(in[m] + k)));
            value = _mm_or_si128(value, _mm_and_si128(hit, x));
            done = _mm_or_si128(done, hit);
            open = _mm_movemask_epi8(done) != 0xFFFF;
        }
    }
    *settled = done;
    return value;
}

__attribute__((target("sse2")))
std::size_t vote_any_sse2_from(const unsigned char* const* in, int count, std::size_t k, std::size_t len,
                               unsigned char* out)
{
    std::size_t first = len;
    for (; k + 16 <= len; k += 16) {
        __m128i settled;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), walk(in, count, k, &settled));
        const std::uint32_t undecided = ~static_cast<std::uint32_t>(_mm_movemask_epi8(settled)) & 0xFFFF;
        if (undecided != 0 && first == len)
            first = k + static_cast<std::size_t>(std::countr_zero(undecided));
    }
    const std::size_t tail = vote_any_scalar_from(in, count, k, len, out);
    return first != len ? first : tail;
}

__attribute__((target("avx2")))
inline __m256i walk(const unsigned char* const* in, int count, std::size_t k, __m256i* settled)
{
    __m256i value = _mm256_setzero_si256();
    __m256i done = value;
    bool open = true;
    for (int l = 0; l + 1 < count && open; ++l) {
        const __m256i x = load32(in[l] + k);
        for (int m = l + 1; m < count && open; ++m) {
            const __m256i hit = _mm256_andnot_si256(done, _mm256_cmpeq_epi8(x, load32(in[m] + k)));
            value = _mm256_or_si256(value, _mm256_and_si256(hit, x));
            done = _mm256_or_si256(done, hit);
            open = _mm256_movemask_epi8(done) != -1;
        }
    }
    *settled = done;
    return value;
}

__attribute__((target("avx2")))
std::size_t vote_any_avx2_from(const unsigned char* const* in, int count, std::size_t k, std::size_t len,
                               unsigned char* out)
{
    std::size_t first = len;
    for (; k + 32 <= len; k += 32) {
        __m256i settled;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), walk(in, count, k, &settled));
        const std::uint32_t undecided = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(settled));
        if (undecided != 0 && first == len)
            first = k + static_cast<std::size_t>(std::countr_zero(undecided));
    }
    // Fewer than 32 bytes left: one 16-byte step, then words.
    const std::size_t tail = vote_any_sse2_from(in, count, k, len, out);
    return first != len ? first : tail;
}

// The walk over the lanes live of the 64 at k; the others are neither read nor
// counted. Returns the lanes that were settled, their bytes in *value.
__attribute__((target("avx512f,avx512bw")))
inline __mmask64 walk(const unsigned char* const* in, int count, std::size_t k, __mmask64 live, __m512i* value)
{
    __m512i v = _mm512_setzero_si512();
    __mmask64 open = live;
    for (int l = 0; l + 1 < count && open != 0; ++l) {
        const __m512i x = _mm512_maskz_loadu_epi8(live, in[l] + k);
        for (int m = l + 1; m < count && open != 0; ++m) {
            const __mmask64 hit = _mm512_mask_cmpeq_epi8_mask(open, x, _mm512_maskz_loadu_epi8(live, in[m] + k));
            v = _mm512_mask_mov_epi8(v, hit, x);
            open &= ~hit;
        }
    }
    *value = v;
    return live & ~open;
}

__attribute__((target("avx512f,avx512bw")))
std::size_t vote_any_avx512bw_from(const unsigned char* const* in, int count, std::size_t k, std::size_t len,
                                   unsigned char* out)
{
    std::size_t first = len;
    while (k < len) {
        // Masked loads do not fault on the bytes past the end, so the tail is one step too.
        const __mmask64 live = len - k >= 64 ? ~__mmask64{0} : (std::uint64_t{1} << (len - k)) - 1;
        __m512i value;
        const __mmask64 undecided = live & ~walk(in, count, k, live, &value);
        _mm512_mask_storeu_epi8(out + k, live, value);
        if (undecided != 0 && first == len)
            first = k + static_cast<std::size_t>(std::countr_zero(static_cast<std::uint64_t>(undecided)));
        k += 64;
    }
    return first;
}

#endif

using VoteFrom = std::size_t (*)(const unsigned char* const*, int, std::size_t, std::size_t, unsigned char*);

// A path's vote of any count over [0, len). The walks need a pair of inputs; with
// fewer, every position is undecided.
template <VoteFrom from>
std::size_t vote_any(const unsigned char* const* in, int count, std::size_t len, unsigned char* out)
{
    if (count < 2) {
        std::fill_n(out, len, 0);
        return 0;
    }
    return from(in, count, 0, len, out);
}

const PathChoice<VotePath>& path_choice()
{
    static const PathChoice<VotePath> choice{
        {Isa::scalar, {"scalar", vote3_scalar, vote_any<vote_any_scalar_from>}},
#ifdef TRIVOT_VOTE_X86
        {Isa::sse2, {"sse2", vote3_sse2, vote_any<vote_any_sse2_from>}},
        {Isa::avx2, {"avx2", vote3_avx2, vote_any<vote_any_avx2_from>}},
        {Isa::avx512bw, {"avx512bw", vote3_avx512bw, vote_any<vote_any_avx512bw_from>}},
#endif
    };
    return choice;
}

}  // namespace

std::span<const VotePath> vote_paths() { return path_choice().runnable(); }

const VotePath& vote_chosen_path() { return path_choice().widest(); }

std::size_t vote_block(const unsigned char* const* in, int count, std::size_t len, unsigned char* out)
{
    const VotePath& path = vote_chosen_path();
    return count == 3 ? path.vote3(in[0], in[1], in[2], len, out) : path.vote_any(in, count, len, out);
}
