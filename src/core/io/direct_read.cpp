/*
 * Turns an unaligned request into one aligned direct read and copies out the part asked for;
 * reserve must have succeeded before read meets an input with a nonzero alignment.
 */
#include "io/direct_read.h"

#include "io/input_file.h"

#include <algorithm>
#include <cstring>

bool DirectReader::reserve(std::size_t capacity, std::size_t align)
{
    if (!bounce_)
        bounce_ = allocate_buffer(capacity, align);
    return bounce_ != nullptr;
}

IoResult DirectReader::read(InputFile& in, void* dest, std::uint64_t offset, std::size_t len)
{
    const std::uint64_t align = in.direct_align();
    if (align == 0)
        return in.read_direct(dest, len, offset);  // nothing to read again at an offset
    const std::uint64_t from = align_down(offset, align);
    const IoResult r = in.read_direct(bounce_.get(), align_up(offset + len, align) - from, from);
    // With align 512, offset 700 and len 100, a read from 512 that returns 200 bytes gives got
    // 712, so 12 are copied.
    const std::uint64_t got = std::min(offset + len, from + r.bytes);
    const std::size_t bytes = got > offset ? static_cast<std::size_t>(got - offset) : 0;
    std::memcpy(dest, bounce_.get() + (offset - from), bytes);
    return {bytes, r.error};
}
