// SPDX-License-Identifier: MIT
// A medium with bad sectors for tests, served through the I/O hooks.
#pragma once

#include "io/files.h"
#include "io/rescue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

// A file on a medium with bad sectors, as the kernel serves it: a read through the
// cache fails for the whole large page around a bad sector, with EIO, after handing
// back what came before it; a direct read fails only when it covers a bad sector, as
// a whole, with the medium's own error, and refuses what is not aligned to a sector.
// Direct opens are served without O_DIRECT so that any file system will do.
class BadMedium {
public:
    struct Geometry {
        std::size_t sector = 512;
        std::size_t unit = 4096;
        std::uint64_t page = 64 * 1024;  // the cache's large page (512 KiB in the kernel)
        int direct_errno = ENODATA;
    };

    BadMedium(std::vector<Stretch> bad, Geometry g) : bad_(std::move(bad)), g_(g) {}

    // Only the file with this inode lies on the bad medium; other files read as usual
    // (0: every file does).
    ino_t only = 0;

    // The hooks for a ScopedIoHooks. Files not on this medium go to the hooks in force
    // when this is called, so that media for several files can be stacked.
    IoHooks hooks()
    {
        prev_ = io_hooks();
        return IoHooks{
            .open = [this](const char* path, int flags, mode_t mode) {
                struct stat st;
                if (only != 0 && (::stat(path, &st) != 0 || st.st_ino != only))
                    return prev_.open(path, flags, mode);
                const int fd = ::open(path, flags & ~O_DIRECT, mode);
                if (fd >= 0 && (flags & O_DIRECT))
                    direct_.insert(fd);
                return fd;
            },
            .read = [this](int fd, void* buf, std::size_t len) -> ssize_t {
                if (!on_medium(fd))
                    return prev_.read(fd, buf, len);
                ++buffered_reads;
                return cached(fd, buf, len, ::lseek(fd, 0, SEEK_CUR), false);
            },
            .close = [this](int fd) {
                direct_.erase(fd);
                return prev_.close(fd);
            },
            .pread = [this](int fd, void* buf, std::size_t len, off_t offset) -> ssize_t {
                if (!on_medium(fd))
                    return prev_.pread(fd, buf, len, offset);
                if (!direct_.count(fd))
                    return cached(fd, buf, len, offset, true);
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
            },
            .blocks = [this](int fd) {
                return on_medium(fd) ? MediumBlocks{g_.unit, g_.sector} : prev_.blocks(fd);
            },
            // Every page is held but the large pages around the bad sectors, whose
            // reads failed.
            .resident = [this](int fd, off_t offset, off_t len) -> CacheRun {
                if (!on_medium(fd))
                    return prev_.resident(fd, offset, len);
                const auto at = static_cast<std::uint64_t>(offset);
                const auto n = static_cast<std::uint64_t>(len);
                if (const std::uint64_t held = first_bad_page(at, n) - at; held != 0)
                    return {true, held};
                return {false, first_good_page(at, n) - at};
            },
        };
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
    ssize_t cached(int fd, void* buf, std::size_t len, off_t offset, bool positioned)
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
    IoHooks prev_;
};

