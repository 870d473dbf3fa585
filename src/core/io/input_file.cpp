#include "io/input_file.h"

#include "io/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Read-ahead is asked for in steps no larger than this: the system cuts a larger
// request to its read-ahead window or to the device's largest request, silently.
constexpr std::uint64_t kPrefetchStep = 128 * 1024;

}  // namespace

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& name, Disk& disk)
{
    close();
    disk_ = &disk;
    if (name.empty()) {
        error_ = ENOENT;
        return false;
    }
    const int fd = open_file(disk, name, O_RDONLY);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    return adopt(fd);
}

bool InputFile::open_descriptor(int fd, Disk& disk)
{
    close();
    disk_ = &disk;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        error_ = errno;
        return false;
    }
    return adopt(copy);
}

bool InputFile::adopt(int fd)
{
    struct stat st;
    IoError refused = stat_file(fd, &st);
    if (!refused.failed())
        refused = lock_file(fd, st, F_RDLCK);
    if (refused.failed()) {
        disk_->close(fd);
        error_ = refused;
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = size_of(fd, st);
    regular_ = S_ISREG(st.st_mode);
    mtime_ = st.st_mtim;
    pages_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    blocks_ = pages_ ? disk_->blocks(fd) : MediumBlocks{};
    if (blocks_.align == 0 || blocks_.unit % blocks_.align != 0)
        blocks_ = {};  // nothing known to read again by
    error_ = {};
    if (pages_)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool InputFile::changed() const
{
    struct stat st;
    if (fd_ < 0 || !regular_ || ::fstat(fd_, &st) != 0)
        return false;
    return static_cast<std::uint64_t>(st.st_size) != size_.value_or(0) || st.st_mtim.tv_sec != mtime_.tv_sec ||
           st.st_mtim.tv_nsec != mtime_.tv_nsec;
}

IoResult InputFile::read(void* buf, std::size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    const IoResult r = keep_going(len, [&](std::size_t done) { return disk_->read(fd_, p + done, len - done); });
    if (!r.ok())
        error_ = r.error;
    return r;
}

void InputFile::prefetch(std::uint64_t offset, std::uint64_t len)
{
    if (!pages_ || len == 0)
        return;
    if (size_) {
        if (offset >= *size_)
            return;
        len = std::min(len, *size_ - offset);
    }
    // Memory-backed runs (a warm cache, tmpfs) pay one question, not a call per step.
    if (disk_->cached(fd_, static_cast<off_t>(offset), static_cast<off_t>(len)).value_or(false))
        return;
    for (std::uint64_t at = offset; at < offset + len; at += kPrefetchStep)
        disk_->willneed(fd_, static_cast<off_t>(at), static_cast<off_t>(std::min(kPrefetchStep, offset + len - at)));
}

IoResult InputFile::read_at(void* buf, std::size_t len, std::uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(buf);
    const IoResult r = keep_going(len, [&](std::size_t done) {
        return disk_->pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
    });
    if (!r.ok())
        error_ = r.error;
    return r;
}

std::optional<std::uint64_t> InputFile::position() const
{
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

bool InputFile::seek(std::uint64_t offset)
{
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    error_ = errno;
    return false;
}

IoResult InputFile::read_direct(void* buf, std::size_t len, std::uint64_t offset)
{
    IoResult r;
    if (blocks_.unit == 0) {
        error_ = r.error = ESPIPE;  // nothing to read again at an offset
        return r;
    }
    if (direct_fd_ < 0) {
        direct_fd_ = reopen(*disk_, fd_, O_RDONLY | O_DIRECT, dev_, ino_);
        if (direct_fd_ < 0)
            direct_fd_ = fd_;  // no direct I/O here: the cache's pages are what can be had
    }
    auto* p = static_cast<unsigned char*>(buf);
    // A direct read fails as a whole, or comes back short at the end of the file; it
    // is only continued where the rest is still aligned.
    while (r.bytes < len) {
        const ssize_t n = disk_->pread(direct_fd_, p + r.bytes, len - r.bytes, static_cast<off_t>(offset + r.bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = r.error = errno;
            break;
        }
        r.bytes += static_cast<std::size_t>(n);
        if (n == 0 || r.bytes % blocks_.align != 0)
            break;
    }
    return r;
}

std::uint64_t InputFile::resident(std::uint64_t offset, std::uint64_t len) const
{
    if (!pages_ || len == 0)
        return 0;
    const CacheRun run = disk_->resident(fd_, static_cast<off_t>(offset), static_cast<off_t>(len));
    return run.held ? run.bytes : 0;
}

std::uint64_t InputFile::unheld(std::uint64_t offset, std::uint64_t len) const
{
    if (!pages_ || len == 0)
        return len;
    const CacheRun run = disk_->resident(fd_, static_cast<off_t>(offset), static_cast<off_t>(len));
    // A cache that cannot tell holds nothing.
    return run.held ? 0 : run.bytes == 0 ? len : run.bytes;
}

bool InputFile::linked() const { return still_linked(fd_); }

void InputFile::close()
{
    if (direct_fd_ >= 0 && direct_fd_ != fd_)
        disk_->close(direct_fd_);
    direct_fd_ = -1;
    if (fd_ >= 0)
        disk_->close(fd_);
    fd_ = -1;
    blocks_ = {};
    size_.reset();
    regular_ = false;
    pages_ = false;
}
