// SPDX-License-Identifier: MIT
// Reads past the page cache of stretches that are not aligned as direct I/O needs:
// the aligned span around them is read into a bounce buffer, and what was asked for
// is copied out of it.
#pragma once

#include "io/io_result.h"
#include "run/buffer.h"

#include <cstddef>
#include <cstdint>

class InputFile;

// n rounded down, or up, to a multiple of to.
inline std::uint64_t align_down(std::uint64_t n, std::uint64_t to) { return n / to * to; }
inline std::uint64_t align_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

class DirectReader {
public:
    // Makes sure of a bounce buffer of at least capacity bytes aligned to align (a
    // power of two): the first call allocates it, later ones change nothing. False when
    // there is no memory for it.
    bool reserve(std::size_t capacity, std::size_t align);

    // Reads in's [offset, offset + len) past the cache into dest: the span rounded out
    // to in.direct_align() on both sides, which must fit the buffer. Returns the bytes
    // of the stretch that came, from offset on (fewer at the end of the input, or
    // before a failure), and the read's error.
    IoResult read(InputFile& in, void* dest, std::uint64_t offset, std::size_t len);

private:
    Buffer bounce_;
};
