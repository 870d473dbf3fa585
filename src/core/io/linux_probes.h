// SPDX-License-Identifier: MIT
// What Linux tells of an open file beyond its bytes: which of its pages the cache
// holds (cachestat, mincore), the blocks of the medium under it (block-device ioctls,
// statx, sysfs) and a block device's capacity. The system's Disk answers with these.
#pragma once

#include "io/disk.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace probes {

// Disk::cached by cachestat(2); nothing before Linux 6.5, and after the first call
// that found it missing.
std::optional<bool> cached(int fd, off_t offset, off_t len);

// Disk::resident by mincore(2) on a mapping of the pages, which reads none of them.
CacheRun resident(int fd, off_t offset, off_t len);

// Disk::blocks: a block device's sectors by its ioctls; a regular file's direct-I/O
// alignment by statx, else the sector of the disk under it by sysfs, else a page.
// Nothing for anything else.
MediumBlocks medium_blocks(int fd);

// The capacity of the block device open at fd; nothing when the device does not say.
std::optional<std::uint64_t> block_device_size(int fd);

}  // namespace probes
