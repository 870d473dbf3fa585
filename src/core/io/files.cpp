#include "io/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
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

CacheRun real_resident(int fd, off_t offset, off_t len)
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

MediumBlocks real_blocks(int fd)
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
        real_blocks,
        real_resident,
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

// Takes an open-file-description lock of type (F_RDLCK or F_WRLCK) on the whole file,
// which lasts until the descriptor is closed: the Linux form of a sharing mode, kept by
// every trivot. Returns kInUse when another holds a lock in the way, else 0; where
// locks are not supported (some file systems) the run goes on without.
// Only files and disks hold bytes that two runs could spoil for each other: /dev/null,
// a terminal or a pipe is shared by nature, and Linux would let a lock on /dev/null
// keep a second `-o /dev/null` out.
int lock_file(int fd, const struct stat& st, short type)
{
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return 0;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    return errno == EAGAIN || errno == EACCES ? kInUse : 0;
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

// The files a new output must not be: the inputs that are open.
std::vector<FileId> open_ids(const InputFile* inputs, int count)
{
    std::vector<FileId> ids;
    for (int i = 0; i < count; ++i)
        if (inputs[i].is_open())
            ids.push_back(inputs[i].id());
    return ids;
}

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
    if (replacement.blocks) h.blocks = std::move(replacement.blocks);
    if (replacement.resident) h.resident = std::move(replacement.resident);
}

bool is_medium_error(int error)
{
    return error == EIO || error == ENODATA || error == EILSEQ || error == EBADMSG;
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
    const int refused = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : lock_file(fd, st, F_RDLCK);
    if (refused) {
        io_hooks().close(fd);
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
    blocks_ = pages_ ? io_hooks().blocks(fd) : MediumBlocks{};
    if (blocks_.align == 0 || blocks_.unit % blocks_.align != 0)
        blocks_ = {};  // nothing known to read again by
    error_ = 0;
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

bool InputFile::open_direct()
{
    // The open file itself, whatever became of its name since.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = io_hooks().open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
        io_hooks().close(fd);
        return false;
    }
    direct_fd_ = fd;
    return true;
}

std::size_t InputFile::read_direct(void* buf, std::size_t len, std::uint64_t offset, int* error)
{
    if (blocks_.unit == 0) {
        *error = error_ = ESPIPE;  // nothing to read again at an offset
        return 0;
    }
    if (direct_fd_ < 0 && !open_direct())
        direct_fd_ = fd_;  // no direct I/O here: the cache's pages are what can be had
    auto* p = static_cast<unsigned char*>(buf);
    // A direct read fails as a whole, or comes back short at the end of the file; it
    // is only continued where the rest is still aligned.
    *error = 0;
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = io_hooks().pread(direct_fd_, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = error_ = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
        if (n == 0 || done % blocks_.align != 0)
            break;
    }
    return done;
}

std::uint64_t InputFile::resident(std::uint64_t offset, std::uint64_t len) const
{
    if (!pages_ || len == 0)
        return 0;
    const CacheRun run = io_hooks().resident(fd_, static_cast<off_t>(offset), static_cast<off_t>(len));
    return run.held ? run.bytes : 0;
}

std::uint64_t InputFile::unheld(std::uint64_t offset, std::uint64_t len) const
{
    if (!pages_ || len == 0)
        return len;
    const CacheRun run = io_hooks().resident(fd_, static_cast<off_t>(offset), static_cast<off_t>(len));
    // A cache that cannot tell holds nothing.
    return run.held ? 0 : run.bytes == 0 ? len : run.bytes;
}

bool InputFile::linked() const
{
    struct stat st;
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

void InputFile::close()
{
    if (direct_fd_ >= 0 && direct_fd_ != fd_)
        io_hooks().close(direct_fd_);
    direct_fd_ = -1;
    if (fd_ >= 0)
        io_hooks().close(fd_);
    fd_ = -1;
    blocks_ = {};
    size_.reset();
    regular_ = false;
    pages_ = false;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::string& name, const InputFile* inputs, int count, bool exclusive)
{
    return create(name, open_ids(inputs, count), exclusive);
}

bool OutputFile::create_descriptor(int fd, const InputFile* inputs, int count)
{
    return create_descriptor(fd, open_ids(inputs, count));
}

bool OutputFile::create(const std::string& name, const std::vector<FileId>& taken, bool exclusive)
{
    close();
    id_.reset();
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
    return accept(fd, taken, true);
}

bool OutputFile::create_descriptor(int fd, const std::vector<FileId>& taken)
{
    close();
    id_.reset();
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        error_ = errno;
        return false;
    }
    // Whoever opened the descriptor chose where writing starts (a shell's > or >>).
    return accept(copy, taken, false);
}

void OutputFile::discard()
{
    close();
    id_.reset();
    discard_ = true;
    written_ = 0;
    error_ = 0;
}

bool OutputFile::open_in_place(const std::string& name, const InputFile* inputs, int count)
{
    close();
    id_.reset();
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
    return accept(fd, open_ids(inputs, count), false);
}

bool OutputFile::accept(int fd, const std::vector<FileId>& taken, bool truncate)
{
    struct stat st;
    int refused = 0;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (S_ISDIR(st.st_mode))
        refused = EISDIR;
    if (!refused && std::find(taken.begin(), taken.end(), FileId{st.st_dev, st.st_ino}) != taken.end())
        refused = kIsAnInput;
    if (!refused)
        refused = lock_file(fd, st, F_WRLCK);
    if (!refused && truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        refused = errno;
    if (refused) {
        io_hooks().close(fd);
        error_ = refused;
        return false;
    }
    fd_ = fd;
    id_ = FileId{st.st_dev, st.st_ino};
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

std::size_t OutputFile::read_back(void* buf, std::size_t len, std::uint64_t offset, int* error)
{
    if (reader_fd_ < 0) {
        struct stat mine, st;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const int fd = fd_ < 0 || ::fstat(fd_, &mine) != 0 ? -1 : io_hooks().open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
        if (fd < 0) {
            *error = fd_ < 0 ? EBADF : errno;
            return 0;
        }
        if (::fstat(fd, &st) != 0 || st.st_dev != mine.st_dev || st.st_ino != mine.st_ino) {
            io_hooks().close(fd);
            *error = ESTALE;
            return 0;
        }
        reader_fd_ = fd;
    }
    auto* p = static_cast<unsigned char*>(buf);
    return keep_going(len, error, [&](std::size_t done) {
        return io_hooks().pread(reader_fd_, p + done, len - done, static_cast<off_t>(offset + done));
    });
}

bool OutputFile::at_name(const std::string& name) const
{
    struct stat mine, st;
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0)
        return true;  // nothing known to compare
    return ::stat(name.c_str(), &st) == 0 && st.st_dev == mine.st_dev && st.st_ino == mine.st_ino;
}

bool OutputFile::linked() const
{
    struct stat st;
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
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
    if (reader_fd_ >= 0)
        io_hooks().close(std::exchange(reader_fd_, -1));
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
