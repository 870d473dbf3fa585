// SPDX-License-Identifier: MIT
// What InputFile and OutputFile do alike with their descriptors: open a name, take a
// lock, tell a size, go on after short reads and writes, reopen the open file.
#pragma once

#include "io/disk.h"
#include "io/io_result.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Opens name with flags (close-on-exec, never a controlling terminal), on disk. A FIFO
// is opened without waiting for its other end; reads and writes block as usual.
// Returns the descriptor, or -1 with errno set.
int open_file(Disk& disk, const std::string& name, int flags);

// Opens the file open at fd again with flags, through /proc/self/fd, never its name:
// whatever became of the name since. Returns the new descriptor, or -1 with errno set
// (ESTALE when what opened is not the file of device dev and inode ino).
int reopen(Disk& disk, int fd, int flags, dev_t dev, ino_t ino);

// The length of a regular file or the capacity of a block device (asked of fd);
// nothing for anything else.
std::optional<std::uint64_t> size_of(int fd, const struct stat& st);

// Fills *st with what fd is. Returns why a file cannot be had: the error of fstat, or
// EISDIR for a folder; no failure otherwise.
IoError stat_file(int fd, struct stat* st);

// True while the file open at fd still has a name: it was not removed nor renamed over.
bool still_linked(int fd);

// Takes an open-file-description lock of type (F_RDLCK or F_WRLCK) on the whole file,
// which lasts until the descriptor is closed: the Linux form of a sharing mode, kept by
// every trivot. Returns Refusal::InUse when another holds a lock in the way, else no
// failure; where locks are not supported (some file systems) the run goes on without.
IoError lock_file(int fd, const struct stat& st, short type);

// Calls next(bytes done so far) until len bytes are done, next returns 0 (the end of
// a file, or a write that made no progress) or fails; an interrupted call is made
// again. Returns the bytes done and the failure's error number.
template <class Next>
IoResult keep_going(std::size_t len, Next&& next)
{
    IoResult r;
    while (r.bytes < len) {
        const ssize_t n = next(r.bytes);
        if (n > 0)
            r.bytes += static_cast<std::size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR) {
            r.error = errno;
            break;
        }
    }
    return r;
}
