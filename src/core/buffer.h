// SPDX-License-Identifier: MIT
// The run's block buffers: aligned to a cache line, so that the vote's vector loads
// never straddle two, and allocated without throwing: a run without memory for them
// says so instead of ending the program.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

constexpr std::size_t kBufferAlign = 64;

struct BufferDeleter {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(kBufferAlign)); }
};
using Buffer = std::unique_ptr<unsigned char[], BufferDeleter>;

// size bytes, or none when there is no memory for them.
inline Buffer allocate_buffer(std::size_t size)
{
    return Buffer(static_cast<unsigned char*>(::operator new[](size, std::align_val_t(kBufferAlign), std::nothrow)));
}
