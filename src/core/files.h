// The file layer of a repair run. Linux has no sharing modes, so this layer gives the
// run the guarantee it relies on instead: an output is created only after every input
// is open, and never when it is one of those inputs under any name (same device and
// inode), so an input can never be truncated or written by the run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The system calls the layer makes, replaceable so that tests can make an open, a
// read, a write or a close fail where the real file system would not.
struct IoHooks {
    std::function<int(const char* path, int flags, mode_t mode)> open = {};
    std::function<ssize_t(int fd, void* buf, std::size_t len)> read = {};
    std::function<ssize_t(int fd, const void* buf, std::size_t len)> write = {};
    std::function<int(int fd)> close = {};
    std::function<ssize_t(int fd, void* buf, std::size_t len, off_t offset)> pread = {};
    std::function<ssize_t(int fd, const void* buf, std::size_t len, off_t offset)> pwrite = {};
};

// The hooks in force; the real system calls unless a ScopedIoHooks replaced them.
const IoHooks& io_hooks();

// Replaces the hooks it is given (empty members keep the current ones) for its lifetime.
class ScopedIoHooks {
public:
    explicit ScopedIoHooks(IoHooks hooks);
    ~ScopedIoHooks();
    ScopedIoHooks(const ScopedIoHooks&) = delete;
    ScopedIoHooks& operator=(const ScopedIoHooks&) = delete;

private:
    IoHooks saved_;
};

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens name for reading. False when it cannot be opened or is a folder.
    bool open(const std::string& name);

    // Reads up to len bytes, going on after short reads (pipes, devices) until len
    // bytes or the end of the file. Returns the count read; *error is set when a read
    // failed, and the count is then what was read before the failure.
    std::size_t read(void* buf, std::size_t len, bool* error);

    // Reads up to len bytes at offset without moving on, going on after short reads.
    // As read; a file that cannot be read at an offset (a pipe) is an error.
    std::size_t read_at(void* buf, std::size_t len, std::uint64_t offset, bool* error);

    void close();
    bool is_open() const { return fd_ >= 0; }
    dev_t device() const { return dev_; }
    ino_t inode() const { return ino_; }

private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens name for writing, creating it when missing. Refuses (false, the file
    // untouched) a folder, a file that is one of the count open inputs, or a name
    // that cannot be opened for writing; only after those checks is an existing
    // regular file truncated.
    bool create(const std::string& name, const InputFile* inputs, int count);

    // An output that keeps nothing: every write succeeds and is dropped. A check reads
    // and votes as a repair does and writes nothing.
    void discard();

    // Opens the existing regular file or block device name for writing in place,
    // neither creating nor truncating it (an earlier run's output, to be mended).
    // Refuses (false) anything else, and a file that is one of the count open inputs.
    bool open_in_place(const std::string& name, const InputFile* inputs, int count);

    // Writes len bytes, going on after short writes. Returns the count written; less
    // than len means the write failed.
    std::size_t write(const void* buf, std::size_t len);
    // Writes len bytes at offset, as write.
    std::size_t write_at(const void* buf, std::size_t len, std::uint64_t offset);
    // Cuts or extends a regular file to len bytes. False when that failed.
    bool resize(std::uint64_t len);
    // Flushes what was written to the device. False when that failed.
    bool sync();

    // False when closing reported an error (a late write failure).
    bool close();
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool discard_ = false;
};

// True when a file of this name exists (a folder counts), as the start command asks.
bool file_exists(const std::string& name);

// True when both names exist and are the same file (same device and inode), whatever
// the spelling, links included.
bool same_file(const std::string& a, const std::string& b);
