// SPDX-License-Identifier: MIT
// The byte-wise vote. For any count of inputs the rule is: the earliest input whose
// byte recurs in a later input wins; when no input's byte recurs, the position is
// undecided. With three inputs: input 1 when it equals input 2 or 3, else input 2
// when it equals input 3, else undecided.
#pragma once

#include "base/stretch.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Votes position k. Returns true and stores the decided byte in *value, or false
// when the position is undecided (*value untouched).
bool vote_byte(const unsigned char* const* in, int count, std::size_t k, unsigned char* value);

// Votes position k over the inputs present there (present[i] false: input i is left
// out), in their order, by the same rule. At least two inputs must be present for a
// decision.
bool vote_byte_present(const unsigned char* const* in, int count, const bool* present, std::size_t k,
                       unsigned char* value);

// Votes again, over the inputs present there, the positions of [offset, offset + len)
// (file offsets; in[i][k] and out[k] for offset + k) where an input is absent:
// absent[i] (one list per input) holds where input i is. An undecided position gets
// fill. Returns true when one was undecided.
bool vote_present(const unsigned char* const* in, int count, std::size_t len, std::uint64_t offset,
                  std::span<const StretchList> absent, unsigned char fill, unsigned char* out);

// Votes positions [0, len) of the count inputs into out. For every decided position
// out[k] is the rule's value; at undecided positions out[k] is some byte the caller
// must replace. Returns the first undecided position, or len when every position was
// decided. Any count takes the vectorised path chosen for this processor.
std::size_t vote_block(const unsigned char* const* in, int count, std::size_t len, unsigned char* out);

// The ways inputs can be voted, from the plainest to the widest instructions.
// vote_block takes the widest this processor runs; tests and benchmarks call each
// one directly. vote3 behaves as vote_block with count 3; vote_any as vote_block with
// any other count, and with three too, except that it leaves 0 at every undecided
// position (as vote_block does for any count but three).
struct VotePath {
    const char* name;  // "scalar", "sse2", "avx2", "avx512bw"
    std::size_t (*vote3)(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                         std::size_t len, unsigned char* out);
    std::size_t (*vote_any)(const unsigned char* const* in, int count, std::size_t len, unsigned char* out);
};

// The paths this processor can run, plainest first.
std::span<const VotePath> vote_paths();

// The path vote_block takes.
const VotePath& vote_chosen_path();
