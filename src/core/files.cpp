#include "files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

std::optional<bool> real_cached(int fd, off_t offset, off_t len)
{
    static bool missing = false;  // asked once in vain, never again
    if (missing || len <= 0)
        return std::nullopt;
    CachestatRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(len)};
    Cachestat cs{};
    if (::syscall(__NR_cachestat, fd, &range, &cs, 0) != 0) {
        if (errno == ENOSYS)
            missing = true;
        return std::nullopt;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t pages = (static_cast<std::uint64_t>(len) + page - 1) / page;
    return cs.nr_cache >= pages;
}

IoHooks real_hooks()
{
    return IoHooks{
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, void* buf, std::size_t len) { return ::read(fd, buf, len); },
        [](int fd, const void* buf, std::size_t len) { return ::write(fd, buf, len); },
        [](int fd) { return ::close(fd); },
        [](int fd) { return ::fdatasync(fd); },
        [](int fd, off_t offset, off_t len) { return ::posix_fadvise(fd, offset, len, POSIX_FADV_WILLNEED); },
        real_cached,
        [](int fd, void* buf, std::size_t len, off_t offset) { return ::pread(fd, buf, len, offset); },
        [](int fd, const void* buf, std::size_t len, off_t offset) { return ::pwrite(fd, buf, len, offset); },
    };
}

IoHooks& hooks()
{
    static IoHooks h = real_hooks();
    return h;
}

// O_NONBLOCK keeps the open of a FIFO from waiting for its other end; reads and
// writes block as usual once it is cleared.
int open_file(const std::string& name, int flags)
{
    const int fd = io_hooks().open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1)
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

std::optional<std::uint64_t> size_of(int fd, const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
    // A block device's st_size is 0: its capacity is asked of the device itself.
    std::uint64_t bytes = 0;
    if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        return bytes;
    return std::nullopt;
}

// Calls next(bytes done so far) until len bytes are done, next returns 0 (the end of
// a file, or a write that made no progress) or fails; an interrupted call is made
// again. *error is the failure's error number, 0 otherwise. Returns the bytes done.
std::size_t keep_going(std::size_t len, int* error, const std::function<ssize_t(std::size_t)>& next)
{
    *error = 0;
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = next(done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR) {
            *error = errno;
            break;
        }
    }
    return done;
}

// Read-ahead is asked for in steps no larger than this: the system cuts a larger
// request to its read-ahead window or to the device's largest request, silently.
constexpr std::uint64_t kPrefetchStep = 128 * 1024;

}  // namespace

const IoHooks& io_hooks() { return hooks(); }

ScopedIoHooks::ScopedIoHooks(IoHooks replacement) : saved_(hooks())
{
    IoHooks& h = hooks();
    if (replacement.open) h.open = std::move(replacement.open);
    if (replacement.read) h.read = std::move(replacement.read);
    if (replacement.write) h.write = std::move(replacement.write);
    if (replacement.close) h.close = std::move(replacement.close);
    if (replacement.fdatasync) h.fdatasync = std::move(replacement.fdatasync);
    if (replacement.willneed) h.willneed = std::move(replacement.willneed);
    if (replacement.cached) h.cached = std::move(replacement.cached);
    if (replacement.pread) h.pread = std::move(replacement.pread);
    if (replacement.pwrite) h.pwrite = std::move(replacement.pwrite);
}

ScopedIoHooks::~ScopedIoHooks() { hooks() = std::move(saved_); }

void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& name)
{
    close();
    if (name.empty()) {
        error_ = ENOENT;
        return false;
    }
    const int fd = open_file(name, O_RDONLY);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    return adopt(fd);
}

bool InputFile::open_descriptor(int fd)
{
    close();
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
    const int refused = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (refused) {
        io_hooks().close(fd);
        error_ = refused;
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = size_of(fd, st);
    pages_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    error_ = 0;
    if (pages_)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

std::size_t InputFile::read(void* buf, std::size_t len, bool* failed)
{
    auto* p = static_cast<unsigned char*>(buf);
    int error = 0;
    const std::size_t done = keep_going(len, &error, [&](std::size_t done) { return io_hooks().read(fd_, p + done, len - done); });
    *failed = error != 0;
    if (*failed)
        error_ = error;
    return done;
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
    if (io_hooks().cached(fd_, static_cast<off_t>(offset), static_cast<off_t>(len)).value_or(false))
        return;
    for (std::uint64_t at = offset; at < offset + len; at += kPrefetchStep)
        io_hooks().willneed(fd_, static_cast<off_t>(at), static_cast<off_t>(std::min(kPrefetchStep, offset + len - at)));
}

std::size_t InputFile::read_at(void* buf, std::size_t len, std::uint64_t offset, bool* failed)
{
    auto* p = static_cast<unsigned char*>(buf);
    int error = 0;
    const std::size_t done = keep_going(len, &error, [&](std::size_t done) {
        return io_hooks().pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
    });
    *failed = error != 0;
    if (*failed)
        error_ = error;
    return done;
}

void InputFile::close()
{
    if (fd_ >= 0)
        io_hooks().close(fd_);
    fd_ = -1;
    size_.reset();
    pages_ = false;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::string& name, const InputFile* inputs, int count, bool exclusive)
{
    close();
    if (name.empty()) {
        error_ = ENOENT;
        return false;
    }
    // Not O_TRUNC: whether this may be emptied is only known once it has been
    // compared with the inputs. O_EXCL: a file that appeared since the user was asked
    // about the output is not theirs to lose.
    const int fd = open_file(name, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0));
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    return accept(fd, inputs, count, true);
}

bool OutputFile::create_descriptor(int fd, const InputFile* inputs, int count)
{
    close();
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        error_ = errno;
        return false;
    }
    // Whoever opened the descriptor chose where writing starts (a shell's > or >>).
    return accept(copy, inputs, count, false);
}

void OutputFile::discard()
{
    close();
    discard_ = true;
    written_ = 0;
    error_ = 0;
}

bool OutputFile::open_in_place(const std::string& name, const InputFile* inputs, int count)
{
    close();
    const int fd = name.empty() ? -1 : open_file(name, O_WRONLY);
    if (fd < 0) {
        error_ = name.empty() ? ENOENT : errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        error_ = EINVAL;
        io_hooks().close(fd);
        return false;
    }
    return accept(fd, inputs, count, false);
}

bool OutputFile::accept(int fd, const InputFile* inputs, int count, bool truncate)
{
    struct stat st;
    int refused = 0;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (S_ISDIR(st.st_mode))
        refused = EISDIR;
    for (int i = 0; !refused && i < count; ++i)
        if (inputs[i].is_open() && inputs[i].device() == st.st_dev && inputs[i].inode() == st.st_ino)
            refused = kIsAnInput;
    if (!refused && truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        refused = errno;
    if (refused) {
        io_hooks().close(fd);
        error_ = refused;
        return false;
    }
    fd_ = fd;
    durable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    written_ = 0;
    error_ = 0;
    return true;
}

std::size_t OutputFile::write(const void* buf, std::size_t len)
{
    if (discard_) {
        written_ += len;
        return len;
    }
    const auto* p = static_cast<const unsigned char*>(buf);
    int error = 0;
    const std::size_t done = keep_going(len, &error, [&](std::size_t done) { return io_hooks().write(fd_, p + done, len - done); });
    if (done < len)
        error_ = error;  // 0: no progress and no reason given
    written_ += done;
    return done;
}

std::size_t OutputFile::write_at(const void* buf, std::size_t len, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(buf);
    int error = 0;
    const std::size_t done = keep_going(len, &error, [&](std::size_t done) {
        return io_hooks().pwrite(fd_, p + done, len - done, static_cast<off_t>(offset + done));
    });
    if (done < len)
        error_ = error;
    return done;
}

bool OutputFile::resize(std::uint64_t len)
{
    if (::ftruncate(fd_, static_cast<off_t>(len)) == 0)
        return true;
    error_ = errno;
    return false;
}

bool OutputFile::flush()
{
    if (fd_ < 0 || !durable_)
        return true;
    while (io_hooks().fdatasync(fd_) != 0) {
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
    return true;
}

bool OutputFile::close()
{
    discard_ = false;
    if (fd_ < 0)
        return true;
    const int fd = std::exchange(fd_, -1);
    // Linux closes the descriptor even when close() reports an error; never retry it.
    if (io_hooks().close(fd) == 0)
        return true;
    error_ = errno;
    return false;
}

bool file_exists(const std::string& name, int* error)
{
    if (name.empty()) {
        if (error)
            *error = ENOENT;
        return false;
    }
    if (::access(name.c_str(), F_OK) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::uint64_t> measured_size(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISBLK(st.st_mode))
        return size_of(-1, st);
    // Only a block device has to be opened to be measured.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto size = size_of(fd, st);
    ::close(fd);
    return size;
}
