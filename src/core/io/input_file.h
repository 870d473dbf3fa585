// SPDX-License-Identifier: MIT
// An input of a run: read in order, read again at an offset or past the page cache
// where its medium failed, and held with a shared lock so that no other run writes it
// meanwhile. Every call it makes of the system goes through the Disk it was opened on.
#pragma once

#include "io/disk.h"
#include "io/file_id.h"
#include "io/io_result.h"

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// Buffers for InputFile::read_direct are aligned to at least this: a page satisfies the
// memory alignment of direct I/O on every device and file system with sectors up to it.
inline constexpr std::size_t kDirectMemoryAlign = 4096;

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens name for reading on disk and holds it with a shared lock for as long as it
    // is open, so that no other run writes it meanwhile. False when it cannot be
    // opened, is a folder or is the output of another run (Refusal::InUse); error()
    // then tells why. Every later call goes through disk, until the close.
    bool open(const std::string& name, Disk& disk = system_disk());
    // Reads what the descriptor reads (a copy of it: closing this leaves fd open).
    bool open_descriptor(int fd, Disk& disk = system_disk());

    // Reads up to len bytes, going on after short reads (pipes, devices) until len
    // bytes or the end of the file. Returns the count read and, when a read failed,
    // its error; the count is then what was read before the failure.
    IoResult read(void* buf, std::size_t len);

    // Asks the system to bring [offset, offset + len) into the cache ahead of the
    // reads, unless it is there already; a no-op for what has no pages (a pipe).
    void prefetch(std::uint64_t offset, std::uint64_t len);

    // Reads up to len bytes at offset without moving on, going on after short reads,
    // as read does. What cannot be read at an offset (a pipe) fails.
    IoResult read_at(void* buf, std::size_t len, std::uint64_t offset);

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
    // are multiples of direct_align(), buf is aligned to direct_memory_align() (see
    // DirectReader for a stretch that is not). The first call opens a second descriptor
    // with O_DIRECT on the file that is open (never its name again); where the file
    // system refuses direct I/O, the open descriptor is read instead. Returns the count
    // read, less than len only at the end of the file or on a failure, and its error
    // (ESPIPE for what cannot be read again).
    IoResult read_direct(void* buf, std::size_t len, std::uint64_t offset);
    // How many bytes from offset on, up to len, the page cache holds read and valid
    // (Disk::resident); 0 for what has no pages (a pipe).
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
    // Why the last open, read or seek failed (a read's result tells it too).
    IoError error() const { return error_; }
    // True when a regular file's length or modification time is no longer what it was
    // when opened: another program wrote it during the run, locks notwithstanding.
    bool changed() const;

private:
    bool adopt(int fd);

    Disk* disk_ = &system_disk();  // the one the open file was opened on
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
    IoError error_;
};
