// SPDX-License-Identifier: MIT
// The reference reader for the slow-disk benchmark: reads the files given, 8 MiB from
// each in turn, until every one has ended, and throws the bytes away. A disk's head
// moves between the files once per 8 MiB: the order of reads a three-way reader
// should give the device, whatever it then does with the bytes.
//   read_in_turn FILE...

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    constexpr std::size_t kStep = 8 << 20;
    std::vector<int> fds;
    for (int i = 1; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[i]);
            return 1;
        }
        fds.push_back(fd);
    }
    std::vector<char> buf(kStep);
    for (bool any = true; any;) {
        any = false;
        for (int& fd : fds) {
            if (fd < 0)
                continue;
            std::size_t got = 0;
            while (got < kStep) {
                const ssize_t n = ::read(fd, buf.data() + got, kStep - got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            if (got < kStep) {
                ::close(fd);
                fd = -1;
            } else {
                any = true;
            }
        }
    }
    return 0;
}
