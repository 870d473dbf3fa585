/*
 * Probes descriptors 0 to 2 in ascending order, filling each closed one with /dev/null and
 * recording it.
 */
#include "io/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ClosedStreams open_standard_descriptors()
{
    ClosedStreams closed;
    bool* const was_closed[3] = {&closed.input, &closed.output, &closed.error};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        *was_closed[fd] = true;
        // The lowest free descriptor is the closed one.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // If opening for 0 failed, the open for 1 can return 0; dup2 then moves it to 1.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return closed;
}
