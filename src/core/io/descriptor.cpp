#include "io/descriptor.h"

#include "io/linux_probes.h"

#include <fcntl.h>
#include <unistd.h>

int open_file(Disk& disk, const std::string& name, int flags)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
    const int fd = disk.open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1)
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

int reopen(Disk& disk, int fd, int flags, dev_t dev, ino_t ino)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int again = disk.open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0);
    if (again < 0)
        return -1;
    struct stat st;
    if (::fstat(again, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
        disk.close(again);
        errno = ESTALE;
        return -1;
    }
    return again;
}

IoError stat_file(int fd, struct stat* st)
{
    if (::fstat(fd, st) != 0)
        return errno;
    if (S_ISDIR(st->st_mode))
        return EISDIR;
    return {};
}

std::optional<std::uint64_t> size_of(int fd, const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
    // A block device's st_size is 0: its capacity is asked of the device itself.
    if (S_ISBLK(st.st_mode))
        return probes::block_device_size(fd);
    return std::nullopt;
}

// Only files and disks hold bytes that two runs could spoil for each other: /dev/null,
// a terminal or a pipe is shared by nature, and Linux would let a lock on /dev/null
// keep a second `-o /dev/null` out.
IoError lock_file(int fd, const struct stat& st, short type)
{
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return {};
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return {};
    if (errno == EAGAIN || errno == EACCES)
        return Refusal::InUse;
    return {};
}

bool still_linked(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}
