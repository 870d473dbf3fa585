// SPDX-License-Identifier: MIT
// Finding where the inputs differ from each other and from the voted bytes: the hot
// part of counting the damage, which runs over every position of every piece. Its
// paths are chosen as the vote's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Positions are looked at in chunks of this many, one bit of a mask word each.
constexpr std::size_t kDiffChunk = 64;

struct DiffPath {
    const char* name;  // "scalar", "sse2", "avx2", "avx512bw"
    // The first 64-byte chunk start c = from + 64 j in [from, len) in which the
    // inputs do not all agree, or len when they agree throughout. Where they agree,
    // the vote wrote their byte and nobody lost.
    std::size_t (*scan)(const unsigned char* const* in, int count, std::size_t from, std::size_t len);
    // m[i] bit j set where in[i][at + j] != out[at + j], for j < n <= 64.
    void (*masks)(const unsigned char* const* in, int count, const unsigned char* out, std::size_t at,
                  std::size_t n, std::uint64_t* m);
};

// The paths this processor runs, plainest first.
std::span<const DiffPath> diff_paths();

// The path the counting takes: the widest this processor runs.
const DiffPath& diff_chosen_path();

// Returns the positions of a chunk that are undecided, as bits, from m (m[i]: where
// input i differs from the voted byte, see DiffPath::masks; count >= 2). At a decided
// position at least two inputs hold the voted byte; at an undecided one the inputs
// differ pairwise, and the byte written there equals at most one of them.
inline std::uint64_t undecided_bits(const std::uint64_t* m, int count)
{
    std::uint64_t one = 0, two = 0;  // where at least one, at least two inputs hold the voted byte
    for (int i = 0; i < count; ++i) {
        two |= one & ~m[i];
        one |= ~m[i];
    }
    return ~two;
}

// Calls f(k) for every undecided position k of [from, len), in order, where out[k]
// holds vote_block's result of in; f may write out at the position it is given.
// Returns false as soon as f does. Meant for the stretch after a first undecided
// position, where they are dense: chunk by chunk without looking for agreement first.
template <typename F>
bool for_each_undecided(const unsigned char* const* in, int count, const unsigned char* out, std::size_t from,
                        std::size_t len, F f)
{
    std::uint64_t few[8];
    std::vector<std::uint64_t> many(count > 8 ? static_cast<std::size_t>(count) : 0);
    std::uint64_t* const m = count > 8 ? many.data() : few;
    static const DiffPath& path = diff_chosen_path();
    for (std::size_t c = from; c < len; c += kDiffChunk) {
        path.masks(in, count, out, c, len - c < kDiffChunk ? len - c : kDiffChunk, m);
        for (std::uint64_t bits = undecided_bits(m, count); bits != 0; bits &= bits - 1)
            if (!f(c + static_cast<std::size_t>(__builtin_ctzll(bits))))
                return false;
    }
    return true;
}
