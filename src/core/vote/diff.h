// SPDX-License-Identifier: MIT
// Finding where the inputs differ from each other and from the voted bytes: the hot
// part of counting the damage, which runs over every position of every piece. Its
// paths are chosen as the vote's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
