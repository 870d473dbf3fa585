// SPDX-License-Identifier: MIT
// What a run asks of the system for its files, behind one interface: the Linux calls
// by default, a failing medium or a spy in a test. InputFile and OutputFile make every
// such call through the Disk they were given, one virtual call per system call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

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

// A run of bytes the page cache holds valid, or does not.
struct CacheRun {
    bool held = false;
    std::uint64_t bytes = 0;
};

// The calls of the system a run makes on its files. Each answers as the system call of
// its name does: -1 (or what is said below) with errno set when it failed. A Disk is
// called from the run's thread and from its writer's thread at once.
class Disk {
public:
    virtual ~Disk() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t read(int fd, void* buf, std::size_t len) = 0;
    virtual ssize_t write(int fd, const void* buf, std::size_t len) = 0;
    virtual int close(int fd) = 0;
    virtual int fdatasync(int fd) = 0;
    // posix_fadvise(fd, offset, len, POSIX_FADV_WILLNEED); returns 0 or an error number.
    virtual int willneed(int fd, off_t offset, off_t len) = 0;
    // Whether every page of [offset, offset + len) is in the page cache; nothing when
    // the system cannot tell (no cachestat, Linux before 6.5).
    virtual std::optional<bool> cached(int fd, off_t offset, off_t len) = 0;
    virtual ssize_t pread(int fd, void* buf, std::size_t len, off_t offset) = 0;
    virtual ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t offset) = 0;
    // What the medium under a descriptor tells of its blocks (see MediumBlocks); asked
    // once, when an input is opened.
    virtual MediumBlocks blocks(int fd) = 0;
    // The bytes from offset on, up to len, that lie in pages the cache holds read and
    // valid, or in pages it does not: the first page decides which, the run ends at the
    // first page of the other kind. A read of held pages asks nothing of the medium. A
    // page whose read failed stays in the cache, but not valid, and is not held.
    // Nothing held when the system cannot tell.
    virtual CacheRun resident(int fd, off_t offset, off_t len) = 0;
};

// The system's own calls (Linux); what every file is opened on unless a test says
// otherwise. It lives as long as the program.
Disk& system_disk();
