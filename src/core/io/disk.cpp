/*
 * Passes each Disk call straight to Linux or to the probes, through one shared object that keeps
 * no state; short counts and interrupted calls go back to the caller as they came.
 */
#include "io/disk.h"

#include "io/linux_probes.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

class LinuxDisk final : public Disk {
public:
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    ssize_t read(int fd, void* buf, std::size_t len) override { return ::read(fd, buf, len); }
    ssize_t write(int fd, const void* buf, std::size_t len) override { return ::write(fd, buf, len); }
    int close(int fd) override { return ::close(fd); }
    int fdatasync(int fd) override { return ::fdatasync(fd); }
    int willneed(int fd, off_t offset, off_t len) override
    {
        return ::posix_fadvise(fd, offset, len, POSIX_FADV_WILLNEED);
    }
    std::optional<bool> cached(int fd, off_t offset, off_t len) override { return probes::cached(fd, offset, len); }
    // Takes its own offset and leaves the descriptor's position alone, so it does not disturb a
    // sequential read.
    ssize_t pread(int fd, void* buf, std::size_t len, off_t offset) override
    {
        return ::pread(fd, buf, len, offset);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t offset) override
    {
        return ::pwrite(fd, buf, len, offset);
    }
    MediumBlocks blocks(int fd) override { return probes::medium_blocks(fd); }
    CacheRun resident(int fd, off_t offset, off_t len) override { return probes::resident(fd, offset, len); }
};

}  // namespace

Disk& system_disk()
{
    // Built on the first call, once even when threads race for it.
    static LinuxDisk disk;
    return disk;
}
