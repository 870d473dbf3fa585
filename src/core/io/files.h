// SPDX-License-Identifier: MIT
// The file layer of a repair run. Linux has no sharing modes, so this layer gives the
// run the guarantee it relies on instead: an output is created only after every input
// is open, and never when it is one of those inputs under any name (same device and
// inode), so an input can never be truncated or written by the run.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The blocks of what an input lies on. A medium fails in whole blocks, and a read past
// the cache must be aligned to its sectors.
struct MediumBlocks {
    // The unit in which what a read missed is read again: a block device's physical
    // block (at least its logical sector), a file's file-system block (at least align).
    std::size_t unit = 0;
    // What offsets and lengths of a direct read must be multiples of: a block device's
    // logical sector, or a file system's direct-I/O alignment.
    std::size_t align = 0;
};

// The system calls the layer makes, replaceable so that tests can make an open, a
// read, a write, a flush or a close fail where the real file system would not, and
// watch the read-ahead the layer asks for.
// A run of bytes the page cache holds valid, or does not.
struct CacheRun {
    bool held = false;
    std::uint64_t bytes = 0;
};

struct IoHooks {
    std::function<int(const char* path, int flags, mode_t mode)> open = {};
    std::function<ssize_t(int fd, void* buf, std::size_t len)> read = {};
    std::function<ssize_t(int fd, const void* buf, std::size_t len)> write = {};
    std::function<int(int fd)> close = {};
    std::function<int(int fd)> fdatasync = {};
    // posix_fadvise(fd, offset, len, POSIX_FADV_WILLNEED); returns 0 or an error number.
    std::function<int(int fd, off_t offset, off_t len)> willneed = {};
    // Whether every page of [offset, offset + len) is in the page cache; nothing when
    // the system cannot tell (no cachestat, Linux before 6.5).
    std::function<std::optional<bool>(int fd, off_t offset, off_t len)> cached = {};
    std::function<ssize_t(int fd, void* buf, std::size_t len, off_t offset)> pread = {};
    std::function<ssize_t(int fd, const void* buf, std::size_t len, off_t offset)> pwrite = {};
    // What the medium under a descriptor tells of its blocks (see MediumBlocks); asked
    // once, when an input is opened.
    std::function<MediumBlocks(int fd)> blocks = {};
    // The bytes from offset on, up to len, that lie in pages the cache holds read and
    // valid (mincore(2)), or in pages it does not: the first page decides which, the
    // run ends at the first page of the other kind. A read of held pages asks nothing
    // of the medium. A page whose read failed stays in the cache, but not valid, and
    // is not held. Nothing held when the system cannot tell.
    std::function<CacheRun(int fd, off_t offset, off_t len)> resident = {};
};

// EIO, ENODATA, EILSEQ or EBADMSG: what a drive or a file system answers for data it
// cannot read back. Only an input that can be read again (InputFile::unit) can go on
// around it.
bool is_medium_error(int error);

// Buffers for InputFile::read_direct are aligned to at least this: a page satisfies the
// memory alignment of direct I/O on every device and file system with sectors up to it.
inline constexpr std::size_t kDirectMemoryAlign = 4096;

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

// The name that stands for the standard input or output where a front end allows it.
inline constexpr const char* kStandardStream = "-";

// Reopens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the program opens later takes one of them: a copy taken for descriptor 0
// would otherwise be read as the answers to the questions, and an output taken for
// descriptor 1 would receive the program's own messages.
void open_standard_descriptors();

// A file as the system knows it, whatever its names: the device and the inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// error() of a file another program holds for its run: an output another run writes,
// or an input it reads, given as this run's output (and an input being written).
inline constexpr int kInUse = -2;

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens name for reading and holds it with a shared lock for as long as it is open,
    // so that no other run writes it meanwhile. False when it cannot be opened, is a
    // folder or is the output of another run (kInUse); error() then tells why.
    bool open(const std::string& name);
    // Reads what the descriptor reads (a copy of it: closing this leaves fd open).
    bool open_descriptor(int fd);

    // Reads up to len bytes, going on after short reads (pipes, devices) until len
    // bytes or the end of the file. Returns the count read; *failed is set when a
    // read failed, and the count is then what was read before the failure.
    std::size_t read(void* buf, std::size_t len, bool* failed);

    // Asks the system to bring [offset, offset + len) into the cache ahead of the
    // reads, unless it is there already; a no-op for what has no pages (a pipe).
    void prefetch(std::uint64_t offset, std::uint64_t len);

    // Reads up to len bytes at offset without moving on, going on after short reads,
    // as read does. What cannot be read at an offset (a pipe) fails.
    std::size_t read_at(void* buf, std::size_t len, std::uint64_t offset, bool* failed);

    // What a medium error leaves to do (see rescue.h), for what can be read again: a
    // regular file or a block device. The unit and alignment are decided at the open;
    // both are 0 for a pipe or a character device, which cannot be read again.
    std::size_t unit() const { return blocks_.unit; }
    std::size_t direct_align() const { return blocks_.align; }
    std::size_t direct_memory_align() const { return std::max(kDirectMemoryAlign, blocks_.align); }
    // True when a read of this input that failed with error met a medium error that
    // can be read around: a medium error on a regular file or a block device.
    bool medium_error(int error) const { return blocks_.unit != 0 && is_medium_error(error); }
    // Where the next read() starts; nothing for a pipe.
    std::optional<std::uint64_t> position() const;
    // Makes the next read() start at offset. False when that failed; error() tells why.
    bool seek(std::uint64_t offset);
    // Reads [offset, offset + len) past the page cache, so that a failure covers only
    // the bad sectors it met, not the cache's large pages around them. offset and len
    // are multiples of direct_align(), buf is aligned to direct_memory_align(). The first
    // call opens a second descriptor with O_DIRECT on the file that is open (through
    // /proc/self/fd, never its name again); where the file system refuses direct I/O,
    // the open descriptor is read instead. Returns the count read, less than len only
    // at the end of the file; *error is the error number of a failure, 0 otherwise.
    std::size_t read_direct(void* buf, std::size_t len, std::uint64_t offset, int* error);
    // How many bytes from offset on, up to len, the page cache holds read and valid
    // (IoHooks::resident); 0 for what has no pages (a pipe).
    std::uint64_t resident(std::uint64_t offset, std::uint64_t len) const;
    // How many bytes from offset on, up to len, lie in pages the cache does not hold
    // valid; len for what has no pages.
    std::uint64_t unheld(std::uint64_t offset, std::uint64_t len) const;

    void close();
    bool is_open() const { return fd_ >= 0; }
    dev_t device() const { return dev_; }
    ino_t inode() const { return ino_; }
    // The file opened last, still known once it is closed.
    FileId id() const { return {dev_, ino_}; }
    // True while the open file still has a name: it was not removed nor renamed over.
    bool linked() const;
    // The length of a regular file or the capacity of a block device, as it was
    // when opened; nothing for a pipe or a character device.
    std::optional<std::uint64_t> size() const { return size_; }
    // The error number of the last failed open or read.
    int error() const { return error_; }
    // True when a regular file's length or modification time is no longer what it was
    // when opened: another program wrote it during the run, locks notwithstanding.
    bool changed() const;

private:
    bool adopt(int fd);
    bool open_direct();

    int fd_ = -1;
    // The O_DIRECT descriptor once opened; fd_ itself when direct I/O was refused.
    int direct_fd_ = -1;
    MediumBlocks blocks_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::optional<std::uint64_t> size_;
    bool regular_ = false;
    struct timespec mtime_ {};  // a regular file's when opened
    bool pages_ = false;  // what the cache can hold ahead (a file or a block device)
    int error_ = 0;
};

class OutputFile {
public:
    // error() of a name refused because it is one of the open inputs.
    static constexpr int kIsAnInput = -1;

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens name for writing. With exclusive, only a file that does not exist yet is
    // created (one that appeared meanwhile is refused with EEXIST). Otherwise it is
    // created when missing; a folder, a file that is one of the count open inputs, a
    // file another run holds (kInUse), or a name that cannot be opened for writing is
    // refused, and only after those checks, with the file locked for this run alone, is
    // an existing regular file truncated. False when refused; error() tells why, and
    // the file is as it was.
    bool create(const std::string& name, const InputFile* inputs, int count, bool exclusive = false);
    // Writes where the descriptor writes (a copy of it), with the same refusals.
    bool create_descriptor(int fd, const InputFile* inputs, int count);
    // The same, refusing the files taken (kIsAnInput) instead of the open inputs: a file
    // written once a run has let go of its files, which must still be none of them.
    bool create(const std::string& name, const std::vector<FileId>& taken, bool exclusive = false);
    bool create_descriptor(int fd, const std::vector<FileId>& taken);
    // An output that keeps nothing: every write succeeds, is counted and dropped. A
    // check reads and votes as a repair does and writes nowhere.
    void discard();
    // Opens the existing regular file or block device name for writing in place,
    // neither creating nor truncating it: an output already written, to be mended.
    // Refuses anything else (EINVAL) and one of the count open inputs, as create does.
    bool open_in_place(const std::string& name, const InputFile* inputs, int count);

    // Writes len bytes, going on after short writes. Returns the count written; less
    // than len means the write failed, and error() tells why.
    std::size_t write(const void* buf, std::size_t len);
    // Writes len bytes at offset, as write does, without moving on.
    std::size_t write_at(const void* buf, std::size_t len, std::uint64_t offset);
    // Cuts or extends a regular file to len bytes. False when that failed.
    bool resize(std::uint64_t len);
    // True when what was written can be written again at an offset and read back: a
    // regular file or a block device, not a pipe or a character device.
    bool in_place() const { return fd_ >= 0 && durable_; }
    // Reads len bytes at offset back from the open file (through /proc/self/fd, never
    // its name again), going on after short reads. Returns the count read; *error is
    // the error number of a failure, 0 otherwise.
    std::size_t read_back(void* buf, std::size_t len, std::uint64_t offset, int* error);
    // True when name still leads to the open file: false once it was removed, renamed
    // over or its folder went away.
    bool at_name(const std::string& name) const;

    // Sends what was written to the device (a file's or a disk's); nothing to do for a
    // pipe or a terminal. False when the device reports a failure: the data may be lost.
    bool flush();

    // False when closing reported an error (a late write failure).
    bool close();
    bool is_open() const { return fd_ >= 0; }
    // Bytes written through this object since it was created.
    std::uint64_t written() const { return written_; }
    int error() const { return error_; }
    // The file written, still known once it is closed; none for a discard and before
    // a create succeeded.
    std::optional<FileId> id() const { return id_; }
    // True while the open file still has a name: it was not removed nor renamed over.
    bool linked() const;

private:
    bool accept(int fd, const std::vector<FileId>& taken, bool truncate);

    int fd_ = -1;
    int reader_fd_ = -1;  // read_back's descriptor once opened
    bool discard_ = false;
    bool durable_ = false;  // a regular file or a block device: flush() syncs it
    std::uint64_t written_ = 0;
    int error_ = 0;
    std::optional<FileId> id_;
};

// True when a file of this name exists (a folder counts), as the start command asks.
// Otherwise *error, when given, says why not: ENOENT when it is not there, EACCES
// when a folder on the way cannot be searched, and so on.
bool file_exists(const std::string& name, int* error = nullptr);

// True when both names exist and are the same file (same device and inode), whatever
// the spelling, links included.
bool same_file(const std::string& a, const std::string& b);

// The size of what the name opens when the system knows it: the length of a regular
// file, the capacity of a block device. Nothing for a name that cannot be found, a
// folder, or anything without a size (a FIFO, a terminal, a character device).
std::optional<std::uint64_t> measured_size(const std::string& path);
