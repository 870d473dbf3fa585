/*
 * Turns a name or a descriptor into a locked output and moves bytes to it until it is closed. Each
 * way of opening closes the old output and forgets its id first, then hands a descriptor to
 * accept(), which alone puts one into fd_ and decides whether the file is emptied. Writes go
 * through fd_, while read_back() reads through a second descriptor that it opens on first use;
 * close() gives up both. A failure leaves its reason in error_, except in read_back(), which
 * reports only through its result.
 */
#include "io/output_file.h"

#include "io/descriptor.h"
#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// The files a new output must not be: the inputs that are open.
std::vector<FileId> open_ids(const InputFile* inputs, int count)
{
    std::vector<FileId> ids;
    // With count 0 the loop never runs, so inputs may then be null.
    for (int i = 0; i < count; ++i)
        if (inputs[i].is_open())
            ids.push_back(inputs[i].id());
    return ids;
}

}  // namespace

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::string& name, const InputFile* inputs, int count, bool exclusive)
{
    // The ids are taken at this moment: an input opened later is not guarded against.
    return create(name, open_ids(inputs, count), exclusive);
}

bool OutputFile::create_descriptor(int fd, const InputFile* inputs, int count)
{
    return create_descriptor(fd, open_ids(inputs, count));
}

bool OutputFile::create(const std::string& name, const std::vector<FileId>& taken, bool exclusive)
{
    // A caller that wants the old output's close error must call close() itself first: every path
    // below sets error_ anew.
    close();
    id_.reset();
    if (name.empty()) {
        error_ = ENOENT;
        return false;
    }
    // Not O_TRUNC: whether this may be emptied is only known once it has been
    // compared with the inputs. O_EXCL: a file that appeared since the user was asked
    // about the output is not theirs to lose.
    const int fd = open_file(disk_, name, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0));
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
    // The copy gets number 3 or higher, so it never lands on a standard stream's number, even a
    // closed one. The caller keeps fd; only the copy is closed here.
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
    // Set after close(), which clears it.
    discard_ = true;
    written_ = 0;
    error_ = {};
}

bool OutputFile::open_in_place(const std::string& name, const InputFile* inputs, int count)
{
    close();
    id_.reset();
    const int fd = name.empty() ? -1 : open_file(disk_, name, O_WRONLY);
    if (fd < 0) {
        error_ = name.empty() ? ENOENT : errno;
        return false;
    }
    // accept() takes pipes and character devices too, so they are turned away before it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        error_ = EINVAL;
        disk_.close(fd);
        return false;
    }
    return accept(fd, open_ids(inputs, count), false);
}

// Owns fd from here on: a refusal closes it. Each check runs only while none before it refused, so
// emptying comes last, once the file is known to be no input and is locked.
bool OutputFile::accept(int fd, const std::vector<FileId>& taken, bool truncate)
{
    struct stat st;
    IoError refused = stat_file(fd, &st);
    if (!refused.failed() && std::find(taken.begin(), taken.end(), FileId{st.st_dev, st.st_ino}) != taken.end())
        refused = Refusal::IsAnInput;
    if (!refused.failed())
        refused = lock_file(fd, st, F_WRLCK);
    if (!refused.failed() && truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        refused = errno;
    if (refused.failed()) {
        disk_.close(fd);
        error_ = refused;
        return false;
    }
    // Members change only now that nothing can refuse any more.
    fd_ = fd;
    id_ = FileId{st.st_dev, st.st_ino};
    durable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    written_ = 0;
    error_ = {};
    return true;
}

IoResult OutputFile::write(const void* buf, std::size_t len)
{
    if (discard_) {
        written_ += len;
        return {len, 0};
    }
    const auto* p = static_cast<const unsigned char*>(buf);
    // done is what earlier rounds wrote: after 4 of 10 bytes, the next round asks for 6 from p +
    // 4.
    const IoResult r = keep_going(len, [&](std::size_t done) { return disk_.write(fd_, p + done, len - done); });
    if (r.bytes < len)
        error_ = r.error;
    written_ += r.bytes;
    return r;
}

IoResult OutputFile::write_at(const void* buf, std::size_t len, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(buf);
    const IoResult r = keep_going(len, [&](std::size_t done) {
        return disk_.pwrite(fd_, p + done, len - done, static_cast<off_t>(offset + done));
    });
    if (r.bytes < len)
        error_ = r.error;
    // written_ stays as it is: mending bytes already counted must not count them twice.
    return r;
}

bool OutputFile::resize(std::uint64_t len)
{
    if (::ftruncate(fd_, static_cast<off_t>(len)) == 0)
        return true;
    error_ = errno;
    return false;
}

IoResult OutputFile::read_back(void* buf, std::size_t len, std::uint64_t offset)
{
    // create() opens fd_ for writing only, so reading needs its own descriptor, kept for later
    // calls until close().
    if (reader_fd_ < 0) {
        struct stat mine;
        if (fd_ < 0)
            return {0, EBADF};
        if (::fstat(fd_, &mine) != 0)
            return {0, errno};
        reader_fd_ = reopen(disk_, fd_, O_RDONLY, mine.st_dev, mine.st_ino);
        if (reader_fd_ < 0)
            return {0, errno};
    }
    auto* p = static_cast<unsigned char*>(buf);
    return keep_going(len, [&](std::size_t done) {
        return disk_.pread(reader_fd_, p + done, len - done, static_cast<off_t>(offset + done));
    });
}

bool OutputFile::at_name(const std::string& name) const
{
    struct stat mine, st;
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0)
        return true;  // nothing known to compare
    // stat follows symbolic links, so a link that leads to the open file counts as its name.
    return ::stat(name.c_str(), &st) == 0 && st.st_dev == mine.st_dev && st.st_ino == mine.st_ino;
}

bool OutputFile::linked() const { return still_linked(fd_); }

bool OutputFile::flush()
{
    if (fd_ < 0 || !durable_)
        return true;
    // An interrupted sync is started again; any other error ends it.
    while (disk_.fdatasync(fd_) != 0) {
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
    // Both descriptors are set to -1 as they are closed, so a second close() does nothing and
    // returns true.
    if (reader_fd_ >= 0)
        disk_.close(std::exchange(reader_fd_, -1));
    if (fd_ < 0)
        return true;
    const int fd = std::exchange(fd_, -1);
    // Linux closes the descriptor even when close() reports an error; never retry it.
    if (disk_.close(fd) == 0)
        return true;
    error_ = errno;
    return false;
}
