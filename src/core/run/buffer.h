// SPDX-License-Identifier: MIT
// The run's buffers, allocated without throwing: a run without memory for them says so
// instead of ending the program. Block buffers are aligned to a cache line, so that the
// vote's vector loads never straddle two; the buffers of reads past the cache to what
// their device asks.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

constexpr std::size_t kBufferAlign = 64;

struct BufferDeleter {
    std::align_val_t align{kBufferAlign};
    void operator()(unsigned char* p) const { ::operator delete[](p, align); }
};
using Buffer = std::unique_ptr<unsigned char[], BufferDeleter>;

// size bytes aligned to align (a power of two), or none when there is no memory for them.
inline Buffer allocate_buffer(std::size_t size, std::size_t align = kBufferAlign)
{
    const std::align_val_t a{align};
    return Buffer(static_cast<unsigned char*>(::operator new[](size, a, std::nothrow)), BufferDeleter{a});
}
