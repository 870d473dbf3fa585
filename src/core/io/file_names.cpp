/*
 * Answers questions about a path by asking the system afresh on each call, following symbolic
 * links and leaving no descriptor open afterwards.
 */
#include "io/file_names.h"

#include "io/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool file_exists(const std::string& name, int* error)
{
    if (name.empty()) {
        // No system call has been made yet, so errno would say nothing about this name.
        if (error)
            *error = ENOENT;
        return false;
    }
    if (::access(name.c_str(), F_OK) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    // stat follows links, so a symlink equals its target; a missing name equals nothing, not even
    // itself.
    if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::uint64_t> measured_size(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISBLK(st.st_mode))
        return size_of(-1, st);
    // Only a block device has to be opened to be measured.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto size = size_of(fd, st);
    ::close(fd);
    return size;
}
