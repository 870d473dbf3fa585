// SPDX-License-Identifier: MIT
// A block device made for a test: a loop device over a (sparse) file of the test's,
// detached when the object goes. Needs root and loop devices; where either is
// missing, ok() is false and why_not() says why, and the test skips.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            why_ = std::string("/dev/loop-control: ") + std::strerror(errno);
            return;
        }
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (n < 0) {
            why_ = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
            return;
        }
        path_ = "/dev/loop" + std::to_string(n);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        const int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0 || file < 0 || ::ioctl(fd_, LOOP_SET_FD, file) != 0) {
            why_ = path_ + ": " + std::strerror(errno);
            if (file >= 0)
                ::close(file);
            return;
        }
        ::close(file);
        attached_ = true;
    }
    ~LoopDevice()
    {
        if (attached_)
            ::ioctl(fd_, LOOP_CLR_FD, 0);
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool ok() const { return attached_; }
    const std::string& why_not() const { return why_; }
    const std::string& path() const { return path_; }

private:
    std::string path_, why_;
    int fd_ = -1;
    bool attached_ = false;
};
