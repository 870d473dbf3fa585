/*
 * Checks how InputFile reads: in order from a FIFO whose data arrives in pieces, and at an offset
 * from a regular file and from a pipe. A further test watches the flags passed to open, for an
 * input and for an output created beside it.
 */
#include "io/input_file.h"
#include "io/output_file.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

class InputFiles : public testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(InputFiles, InputReadGoesOnAfterShortReadsOfAPipe)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes data = random_bytes(300000, 1);
    // The 300 writes of 1000 bytes run beside the reads, because both the open for writing and a
    // write to a full pipe wait for the reader.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        // Small writes so the reader sees many short reads.
        for (std::size_t off = 0; off < data.size(); off += 1000)
            (void)!::write(fd, data.data() + off, std::min<std::size_t>(1000, data.size() - off));
        ::close(fd);
    });
    InputFile in;
    ASSERT_TRUE(in.open(fifo));
    Bytes got(400000);
    // The writer may not have opened yet; an open FIFO without a writer reads as empty,
    // so keep reading until everything arrived.
    std::size_t n = 0;
    // A count of 0 does not end the loop, as it may only mean that the writer has not come yet;
    // the total decides.
    while (n < data.size()) {
        const IoResult r = in.read(got.data() + n, got.size() - n);
        ASSERT_TRUE(r.ok());
        n += r.bytes;
        if (r.bytes == 0)
            std::this_thread::yield();
    }
    writer.join();
    got.resize(n);
    EXPECT_EQ(got, data);
}

TEST_F(InputFiles, DescriptorsCloseOnExec)
{
    write_file(dir.file("a"), Bytes(10));
    int seen = -1;
    // The hook sees the flags as they reach the system call, after the file layer has added its
    // own.
    FaultyDisk spy({.open = [&](const char* p, int flags, mode_t mode) {
        seen = flags;
        return ::open(p, flags, mode);
    }});
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("a"), spy));
    EXPECT_TRUE(seen & O_CLOEXEC);
    OutputFile out(spy);
    ASSERT_TRUE(out.create(dir.file("b"), &in, 1));
    EXPECT_TRUE(seen & O_CLOEXEC);
}

// ---- What the settling by a hash needs: inputs read again at an offset.

TEST_F(InputFiles, InputReadAtAnOffsetLeavesThePositionAlone)
{
    const Bytes data = random_bytes(5000, 2);
    write_file(dir.file("in"), data);
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in")));
    Bytes got(100);
    const IoResult at = in.read_at(got.data(), got.size(), 4000);
    EXPECT_EQ(at.bytes, 100u);
    EXPECT_TRUE(at.ok());
    EXPECT_EQ(got, Bytes(data.begin() + 4000, data.begin() + 4100));
    // 4950 + 100 runs past the 5000 bytes, so the count is 50.
    EXPECT_EQ(in.read_at(got.data(), got.size(), 4950).bytes, 50u) << "short at the end";
    // Two reads at an offset came before, yet this one begins at byte 0.
    EXPECT_EQ(in.read(got.data(), 10).bytes, 10u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Bytes(data.begin(), data.begin() + 10));

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    InputFile piped;
    ASSERT_TRUE(piped.open_descriptor(pipe_fds[0]));
    // The pipe is empty with its write end open, so an ordinary read would wait; a read at an
    // offset fails at once.
    const IoResult none = piped.read_at(got.data(), 10, 0);
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_FALSE(none.ok()) << "a pipe cannot be read at an offset";
    EXPECT_EQ(none.error, ESPIPE);
    EXPECT_EQ(piped.error(), ESPIPE);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

}  // namespace
