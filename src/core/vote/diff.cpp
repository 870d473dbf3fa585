/*
 * Finds the chunks of 64 positions where the inputs disagree, and marks in them which inputs
 * differ from the voted bytes. Each instruction set has a scan, which skips agreeing chunks
 * without reading the output, and a masks function, which fills one 64-bit word per input. All
 * variants must give identical results, because path_choice picks among them by processor alone.
 * The vector scans leave a last partial chunk to scan_tail, and the SSE2 and AVX2 masks leave it
 * to masks_scalar.
 */
#include "vote/diff.h"

#include "vote/processor.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRIVOT_DIFF_X86 1
#endif

namespace {

constexpr std::size_t kChunk = kDiffChunk;

// Every piece of every run passes through scan, so it reads only the inputs, once,
// and asks only "do they all agree in this chunk". Where they do, the vote wrote that
// same byte and nobody lost; the per-position work is left to the rare chunks that
// answer no.

std::size_t scan_tail(const unsigned char* const* in, int count, std::size_t c, std::size_t len)
{
    // Returns the chunk start c rather than the differing position k, to match what the full-chunk
    // loops return.
    for (std::size_t k = c; k < len; ++k)
        for (int i = 1; i < count; ++i)
            if (in[i][k] != in[0][k])
                return c;
    return len;
}

std::size_t scan_scalar(const unsigned char* const* in, int count, std::size_t from, std::size_t len)
{
    std::size_t c = from;
    for (; c + kChunk <= len; c += kChunk) {
        // acc gathers the XOR of every input with the first over all 64 bytes, so it stays zero
        // only if all of them agree.
        std::uint64_t acc = 0;
        for (std::size_t w = 0; w < kChunk; w += 8) {
            std::uint64_t first;
            // memcpy allows the load from any address; the inputs need not be aligned.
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
    // A from at or past len skips the loop and gives len, so a caller may resume at c + 64 without
    // checking it against the end.
    return c < len ? scan_tail(in, count, c, len) : len;
}

// n must not exceed 64, one bit per position. Bits from n up stay zero, which undecided_bits reads
// as inputs holding the voted byte, so positions past the end are never reported as undecided.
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
        // SSE2 has no test for a whole zero register, so each byte is compared with zero and all
        // 16 mask bits must come out set.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF)
            return c;
    }
    return c < len ? scan_tail(in, count, c, len) : len;
}

__attribute__((target("sse2")))
void masks_sse2(const unsigned char* const* in, int count, const unsigned char* out, std::size_t at, std::size_t n,
                std::uint64_t* m)
{
    // The loads below always cover 64 bytes and would read past the end of a short chunk.
    if (n < kChunk)
        return masks_scalar(in, count, out, at, n, m);
    for (int i = 0; i < count; ++i) {
        std::uint64_t same = 0;
        // Each quarter yields 16 bits, shifted to its place: a match at byte 5 of quarter 2 sets
        // bit 37.
        for (int q = 0; q < 4; ++q)
            same |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(
                        _mm_cmpeq_epi8(load16(in[i] + at + 16 * q), load16(out + at + 16 * q)))))
                    << (16 * q);
        // The compares mark equal bytes while the caller wants the differing ones, hence the
        // inversion.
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
        // Leaves c at the start of the 256-byte step so that the next loop can find the exact
        // chunk. With c at 0 and the first difference at position 200, that loop passes 0, 64 and
        // 128 and returns 192.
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
        // movemask returns a signed int. Without the cast to 32 unsigned bits, a match at byte 31
        // would extend the sign into the upper half and hide differences there.
        const std::uint64_t lo = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(in[i] + at), load32(out + at))));
        const std::uint64_t hi = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(in[i] + at + 32), load32(out + at + 32))));
        m[i] = ~(lo | hi << 32);
    }
}

// Bit number abc of the table is the result for those three input bits. Only 000 and 111 give
// zero, so bits 0 and 7 are clear: 0111 1110 is 0x7E.
constexpr int kNotAllEqual = 0x7E;  // ternary-logic table: set unless a, b and c agree
constexpr int kOr3 = 0xFE;          // a | b | c

__attribute__((target("avx512f,avx512bw")))
inline __m512i differ64(const unsigned char* const* in, int count, std::size_t c)
{
    const __m512i first = _mm512_loadu_si512(in[0] + c);
    // With three inputs one ternary operation replaces two XORs and the ORs. The result is nonzero
    // in the same bits as the general loop's.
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
        // As in scan_avx2, the break only narrows the search to these four chunks; the loop below
        // names the one.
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
    // live has one bit per position, so n = 5 gives 0x1F; a full chunk is handled apart because
    // shifting a 64-bit value by 64 is undefined. The compare below is masked with live too, which
    // keeps the bits from n up at zero.
    const __m512i o = _mm512_maskz_loadu_epi8(live, out + at);
    for (int i = 0; i < count; ++i)
        m[i] = _mm512_mask_cmpneq_epi8_mask(live, _mm512_maskz_loadu_epi8(live, in[i] + at), o);
}

#endif

const PathChoice<DiffPath>& path_choice()
{
    // Built once, on the first call. The order matters: widest() takes the last entry that runs,
    // and the scalar entry, which always runs, keeps the list from being empty.
    static const PathChoice<DiffPath> choice{
        {Isa::scalar, {"scalar", scan_scalar, masks_scalar}},
#ifdef TRIVOT_DIFF_X86
        {Isa::sse2, {"sse2", scan_sse2, masks_sse2}},
        {Isa::avx2, {"avx2", scan_avx2, masks_avx2}},
        {Isa::avx512bw, {"avx512bw", scan_avx512bw, masks_avx512bw}},
#endif
    };
    return choice;
}

}  // namespace

// The span points into the static choice above, so it stays valid after the call.
std::span<const DiffPath> diff_paths() { return path_choice().runnable(); }

const DiffPath& diff_chosen_path() { return path_choice().widest(); }
