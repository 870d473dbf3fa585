#include "io/linux_probes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// cachestat(2) arrived with Linux 6.5; Debian 12's headers do not know it yet. Its
// number is the same on every architecture.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
struct CachestatRange {
    std::uint64_t off, len;
};
struct Cachestat {
    std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
};

bool power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The logical sector size of the disk a file system lies on, from sysfs: a partition
// has no queue of its own and takes its disk's.
std::size_t sector_size_under(dev_t dev)
{
    const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (const char* queue : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
        const int fd = ::open((base + queue).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[32] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        const unsigned long size = n > 0 ? std::strtoul(text, nullptr, 10) : 0;
        if (power_of_two(size))
            return size;
    }
    return 0;
}

}  // namespace

namespace probes {

std::optional<bool> cached(int fd, off_t offset, off_t len)
{
    static std::atomic<bool> missing = false;  // asked once in vain, never again
    if (missing.load(std::memory_order_relaxed) || len <= 0)
        return std::nullopt;
    CachestatRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(len)};
    Cachestat cs{};
    if (::syscall(__NR_cachestat, fd, &range, &cs, 0) != 0) {
        if (errno == ENOSYS)
            missing.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t pages = (static_cast<std::uint64_t>(len) + page - 1) / page;
    return cs.nr_cache >= pages;
}

CacheRun resident(int fd, off_t offset, off_t len)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (len <= 0 || offset < 0)
        return {};
    const auto at = static_cast<std::uint64_t>(offset);
    const std::uint64_t first = at / page * page;
    const std::uint64_t map_len = (at + static_cast<std::uint64_t>(len) + page - 1) / page * page - first;
    // Mapping pages reads none of them: mincore only looks them up.
    void* map = ::mmap(nullptr, map_len, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(first));
    if (map == MAP_FAILED)
        return {};
    std::vector<unsigned char> held(map_len / page);
    CacheRun run;
    if (::mincore(map, map_len, held.data()) == 0) {
        run.held = held[0] & 1;
        std::uint64_t pages = 1;
        while (pages < held.size() && bool(held[pages] & 1) == run.held)
            ++pages;
        run.bytes = std::min(static_cast<std::uint64_t>(len), first + pages * page - at);
    }
    ::munmap(map, map_len);
    return run;
}

MediumBlocks medium_blocks(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {};
    if (S_ISBLK(st.st_mode)) {
        int logical = 0;
        unsigned int physical = 0;
        if (::ioctl(fd, BLKSSZGET, &logical) != 0 || !power_of_two(static_cast<std::size_t>(logical)))
            logical = 512;
        if (::ioctl(fd, BLKPBSZGET, &physical) != 0)
            physical = 0;
        const std::size_t align = static_cast<std::size_t>(logical);
        return {std::max<std::size_t>(align, power_of_two(physical) ? physical : 0), align};
    }
    if (!S_ISREG(st.st_mode))
        return {};
    // The file system says what its direct reads need (Linux 6.1 on); otherwise the
    // disk under it does, and a page is safe on any disk of 512- or 4096-byte sectors.
    std::size_t align = 0;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        power_of_two(sx.stx_dio_offset_align))
        align = sx.stx_dio_offset_align;
    if (align == 0)
        align = sector_size_under(st.st_dev);
    if (align == 0)
        align = 4096;
    const auto block = static_cast<std::size_t>(st.st_blksize);
    return {power_of_two(block) ? std::max(block, align) : align, align};
}

std::optional<std::uint64_t> block_device_size(int fd)
{
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        return bytes;
    return std::nullopt;
}

}  // namespace probes
