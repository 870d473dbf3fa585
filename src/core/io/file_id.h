// SPDX-License-Identifier: MIT
// A file as the system knows it, whatever its names: what a run's files are compared
// by once they are open, and what a file written after the run must not be.
#pragma once

#include <sys/types.h>

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
