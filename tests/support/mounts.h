// SPDX-License-Identifier: MIT
// File systems made for a test: a tmpfs mounted in a mount namespace of the test
// process's own, so that it can be made read-only or small enough to fill, and goes
// away with the process whatever happens to the test. Needs the right to mount (the
// tests run as root); where that is missing, ok() is false and the test falls back
// to the file layer's seam.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

class PrivateTmpfs {
public:
    // Mounts a tmpfs with these options ("size=1m", ...) on the existing folder where.
    PrivateTmpfs(std::string where, const std::string& options) : where_(std::move(where))
    {
        if (!own_namespace())
            return;
        mounted_ = ::mount("trivot-test", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            why_ = std::string("mount: ") + std::strerror(errno);
    }
    ~PrivateTmpfs()
    {
        if (mounted_)
            ::umount2(where_.c_str(), MNT_DETACH);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why_not() const { return why_; }

    // Turns the mounted file system read-only, keeping what is on it.
    bool remount_read_only()
    {
        return mounted_ && ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    // Once per process: mounts made after this are seen by this process and its
    // children alone, and vanish when they end.
    bool own_namespace()
    {
        static const std::string failure = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return std::string("unshare: ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("make-private: ") + std::strerror(errno);
            return std::string();
        }();
        why_ = failure;
        return failure.empty();
    }

    std::string where_;
    std::string why_;
    bool mounted_ = false;
};
