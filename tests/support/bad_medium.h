// SPDX-License-Identifier: MIT
// A medium with bad sectors for tests, served as a Disk handed to the code under test.
#pragma once

#include "io/disk.h"
#include "io/rescue.h"

#include <sys/types.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

// A file on a medium with bad sectors, as the kernel serves it: a read through the
// cache fails for the whole large page around a bad sector, with EIO, after handing
// back what came before it; a direct read fails only when it covers a bad sector, as
// a whole, with the medium's own error, and refuses what is not aligned to a sector.
// Direct opens are served without O_DIRECT so that any file system will do.
class BadMedium : public Disk {
public:
    struct Geometry {
        std::size_t sector = 512;
        std::size_t unit = 4096;
        std::uint64_t page = 64 * 1024;  // the cache's large page (512 KiB in the kernel)
        int direct_errno = ENODATA;
    };

    // Files not on this medium are served by next, so that media for several files can
    // be stacked.
    BadMedium(std::vector<Stretch> bad, Geometry g, Disk& next = system_disk())
        : bad_(std::move(bad)), g_(g), next_(next)
    {
    }

    // Only the file with this inode lies on the bad medium; other files read as usual
    // (0: every file does).
    ino_t only = 0;

    int open(const char* path, int flags, mode_t mode) override
    {
        struct stat st;
        if (only != 0 && (::stat(path, &st) != 0 || st.st_ino != only))
            return next_.open(path, flags, mode);
        const int fd = ::open(path, flags & ~O_DIRECT, mode);
        if (fd >= 0 && (flags & O_DIRECT))
            direct_.insert(fd);
        return fd;
    }
    ssize_t read(int fd, void* buf, std::size_t len) override
    {
        if (!on_medium(fd))
            return next_.read(fd, buf, len);
        ++buffered_reads;
        return through_cache(fd, buf, len, ::lseek(fd, 0, SEEK_CUR), false);
    }
    int close(int fd) override
    {
        direct_.erase(fd);
        return next_.close(fd);
    }
    ssize_t pread(int fd, void* buf, std::size_t len, off_t offset) override
    {
        if (!on_medium(fd))
            return next_.pread(fd, buf, len, offset);
        if (!direct_.count(fd))
            return through_cache(fd, buf, len, offset, true);
        const auto at = static_cast<std::uint64_t>(offset);
        if (at % g_.sector || len % g_.sector || reinterpret_cast<std::uintptr_t>(buf) % g_.sector) {
            errno = EINVAL;
            return -1;
        }
        direct.push_back(Stretch{at, len});
        for (const Stretch& b : bad_) {
            if (at < b.end() && b.offset < at + len) {
                ++failed;
                clock += failure_cost;
                errno = g_.direct_errno;
                return -1;
            }
        }
        clock += read_cost;
        return ::pread(fd, buf, len, offset);
    }
    MediumBlocks blocks(int fd) override { return on_medium(fd) ? MediumBlocks{g_.unit, g_.sector} : next_.blocks(fd); }
    // Every page is held but the large pages around the bad sectors, whose reads failed.
    CacheRun resident(int fd, off_t offset, off_t len) override
    {
        if (!on_medium(fd))
            return next_.resident(fd, offset, len);
        const auto at = static_cast<std::uint64_t>(offset);
        const auto n = static_cast<std::uint64_t>(len);
        if (const std::uint64_t held = first_bad_page(at, n) - at; held != 0)
            return {true, held};
        return {false, first_good_page(at, n) - at};
    }
    ssize_t write(int fd, const void* buf, std::size_t len) override { return next_.write(fd, buf, len); }
    int fdatasync(int fd) override { return next_.fdatasync(fd); }
    int willneed(int fd, off_t offset, off_t len) override { return next_.willneed(fd, offset, len); }
    std::optional<bool> cached(int fd, off_t offset, off_t len) override { return next_.cached(fd, offset, len); }
    ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t offset) override
    {
        return next_.pwrite(fd, buf, len, offset);
    }

    // The clock a RescueReader is given: direct reads take failure_cost when they fail,
    // read_cost when they do not.
    std::function<std::chrono::steady_clock::time_point()> now()
    {
        return [this] { return std::chrono::steady_clock::time_point(clock); };
    }

    std::vector<Stretch> direct;  // every direct read asked for
    int failed = 0;              // reads that met a bad sector
    int buffered_reads = 0;
    std::chrono::steady_clock::duration clock{};
    std::chrono::steady_clock::duration failure_cost = std::chrono::seconds(1);
    std::chrono::steady_clock::duration read_cost{};

private:
    bool on_medium(int fd) const
    {
        struct stat st;
        return only == 0 || direct_.count(fd) || (::fstat(fd, &st) == 0 && st.st_ino == only);
    }

    // Where the first large page in [at, at + len) that holds a bad sector begins, or
    // at + len.
    std::uint64_t first_bad_page(std::uint64_t at, std::uint64_t len) const
    {
        std::uint64_t end = at + len;
        for (const Stretch& b : bad_) {
            const std::uint64_t first = b.offset / g_.page * g_.page;
            const std::uint64_t last = (b.end() + g_.page - 1) / g_.page * g_.page;
            if (at < last && first < end)
                end = std::max(at, first);
        }
        return end;
    }

    // Where the first large page in [at, at + len) that holds no bad sector begins, or
    // at + len.
    std::uint64_t first_good_page(std::uint64_t at, std::uint64_t len) const
    {
        std::uint64_t p = at;
        while (p < at + len && first_bad_page(p, 1) == p)
            p = p / g_.page * g_.page + g_.page;
        return std::min(p, at + len);
    }

    // A read through the cache: what comes before the first failing page, or EIO.
    ssize_t through_cache(int fd, void* buf, std::size_t len, off_t offset, bool positioned)
    {
        const auto at = static_cast<std::uint64_t>(offset);
        const std::uint64_t good = first_bad_page(at, len);
        if (len != 0 && good == at) {
            ++failed;
            errno = EIO;
            return -1;
        }
        len = static_cast<std::size_t>(good - at);
        return positioned ? ::pread(fd, buf, len, offset) : ::read(fd, buf, len);
    }

    std::vector<Stretch> bad_;
    Geometry g_;
    std::set<int> direct_;
    Disk& next_;
};

