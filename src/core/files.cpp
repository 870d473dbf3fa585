#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

IoHooks real_hooks()
{
    return IoHooks{
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, void* buf, std::size_t len) { return ::read(fd, buf, len); },
        [](int fd, const void* buf, std::size_t len) { return ::write(fd, buf, len); },
        [](int fd) { return ::close(fd); },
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
    const int fd = io_hooks().open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1)
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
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
    if (replacement.pread) h.pread = std::move(replacement.pread);
    if (replacement.pwrite) h.pwrite = std::move(replacement.pwrite);
}

ScopedIoHooks::~ScopedIoHooks() { hooks() = std::move(saved_); }

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& name)
{
    close();
    if (name.empty())
        return false;
    const int fd = open_file(name, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        io_hooks().close(fd);
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    if (S_ISREG(st.st_mode))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

std::size_t InputFile::read(void* buf, std::size_t len, bool* error)
{
    *error = false;
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = io_hooks().read(fd_, p + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *error = true;
            break;
        }
    }
    return done;
}

std::size_t InputFile::read_at(void* buf, std::size_t len, std::uint64_t offset, bool* error)
{
    *error = false;
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = io_hooks().pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *error = true;
            break;
        }
    }
    return done;
}

void InputFile::close()
{
    if (fd_ >= 0)
        io_hooks().close(fd_);
    fd_ = -1;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::string& name, const InputFile* inputs, int count)
{
    close();
    if (name.empty())
        return false;
    // Not O_TRUNC: whether this may be emptied is only known once it has been
    // compared with the inputs.
    const int fd = open_file(name, O_WRONLY | O_CREAT);
    if (fd < 0)
        return false;
    struct stat st;
    bool refused = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
    for (int i = 0; !refused && i < count; ++i)
        refused = inputs[i].is_open() && inputs[i].device() == st.st_dev && inputs[i].inode() == st.st_ino;
    if (!refused && S_ISREG(st.st_mode))
        refused = ::ftruncate(fd, 0) != 0;
    if (refused) {
        io_hooks().close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void OutputFile::discard()
{
    close();
    discard_ = true;
}

bool OutputFile::open_in_place(const std::string& name, const InputFile* inputs, int count)
{
    close();
    if (name.empty())
        return false;
    const int fd = open_file(name, O_WRONLY);
    if (fd < 0)
        return false;
    struct stat st;
    bool refused = ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    for (int i = 0; !refused && i < count; ++i)
        refused = inputs[i].is_open() && inputs[i].device() == st.st_dev && inputs[i].inode() == st.st_ino;
    if (refused) {
        io_hooks().close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

std::size_t OutputFile::write_at(const void* buf, std::size_t len, std::uint64_t offset)
{
    if (discard_)
        return len;
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = io_hooks().pwrite(fd_, p + done, len - done, static_cast<off_t>(offset + done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return done;
}

bool OutputFile::resize(std::uint64_t len)
{
    return discard_ || ::ftruncate(fd_, static_cast<off_t>(len)) == 0;
}

bool OutputFile::sync()
{
    return discard_ || ::fdatasync(fd_) == 0;
}

std::size_t OutputFile::write(const void* buf, std::size_t len)
{
    if (discard_)
        return len;
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = io_hooks().write(fd_, p + done, len - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return done;
}

bool OutputFile::close()
{
    discard_ = false;
    if (fd_ < 0)
        return true;
    const int fd = std::exchange(fd_, -1);
    // Linux closes the descriptor even when close() reports an error; never retry it.
    return io_hooks().close(fd) == 0;
}

bool file_exists(const std::string& name)
{
    return !name.empty() && ::access(name.c_str(), F_OK) == 0;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
