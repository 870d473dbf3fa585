// SPDX-License-Identifier: MIT
// A disk for tests that answers as the one it wraps (the system's unless told) but for
// the calls a test replaces: an open, a read, a write, a flush or a close that fails
// where the real file system would not, or a spy on the read-ahead asked for. Handed to
// the code under test in place of the system's.
#pragma once

#include "io/disk.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

// The replaced calls; an empty one is the wrapped disk's. Set before the code under
// test runs, or from within one of them.
struct DiskCalls {
    std::function<int(const char* path, int flags, mode_t mode)> open = {};
    std::function<ssize_t(int fd, void* buf, std::size_t len)> read = {};
    std::function<ssize_t(int fd, const void* buf, std::size_t len)> write = {};
    std::function<int(int fd)> close = {};
    std::function<int(int fd)> fdatasync = {};
    std::function<int(int fd, off_t offset, off_t len)> willneed = {};
    std::function<std::optional<bool>(int fd, off_t offset, off_t len)> cached = {};
    std::function<ssize_t(int fd, void* buf, std::size_t len, off_t offset)> pread = {};
    std::function<ssize_t(int fd, const void* buf, std::size_t len, off_t offset)> pwrite = {};
    std::function<MediumBlocks(int fd)> blocks = {};
    std::function<CacheRun(int fd, off_t offset, off_t len)> resident = {};
};

class FaultyDisk : public Disk {
public:
    using Calls = DiskCalls;

    explicit FaultyDisk(Calls replaced = {}, Disk& next = system_disk()) : calls(std::move(replaced)), next_(next) {}

    int open(const char* path, int flags, mode_t mode) override
    {
        return calls.open ? calls.open(path, flags, mode) : next_.open(path, flags, mode);
    }
    ssize_t read(int fd, void* buf, std::size_t len) override
    {
        return calls.read ? calls.read(fd, buf, len) : next_.read(fd, buf, len);
    }
    ssize_t write(int fd, const void* buf, std::size_t len) override
    {
        return calls.write ? calls.write(fd, buf, len) : next_.write(fd, buf, len);
    }
    int close(int fd) override { return calls.close ? calls.close(fd) : next_.close(fd); }
    int fdatasync(int fd) override { return calls.fdatasync ? calls.fdatasync(fd) : next_.fdatasync(fd); }
    int willneed(int fd, off_t offset, off_t len) override
    {
        return calls.willneed ? calls.willneed(fd, offset, len) : next_.willneed(fd, offset, len);
    }
    std::optional<bool> cached(int fd, off_t offset, off_t len) override
    {
        return calls.cached ? calls.cached(fd, offset, len) : next_.cached(fd, offset, len);
    }
    ssize_t pread(int fd, void* buf, std::size_t len, off_t offset) override
    {
        return calls.pread ? calls.pread(fd, buf, len, offset) : next_.pread(fd, buf, len, offset);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t offset) override
    {
        return calls.pwrite ? calls.pwrite(fd, buf, len, offset) : next_.pwrite(fd, buf, len, offset);
    }
    MediumBlocks blocks(int fd) override { return calls.blocks ? calls.blocks(fd) : next_.blocks(fd); }
    CacheRun resident(int fd, off_t offset, off_t len) override
    {
        return calls.resident ? calls.resident(fd, offset, len) : next_.resident(fd, offset, len);
    }

    Calls calls;

private:
    Disk& next_;
};
