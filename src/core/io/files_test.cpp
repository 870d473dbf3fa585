/*
 * Exercises inputs and outputs on real files, pipes and links, and the two name checks same_file
 * and file_exists. Each test arranges its files in its own fixture folder, drives an InputFile, an
 * OutputFile or both, and then looks at the results, the stored errors or the bytes left on disk.
 * Where an output is opened beside an input, the open input is handed over as a pointer and a
 * count, so that the output can be compared with it.
 */
#include "io/file_names.h"
#include "io/input_file.h"
#include "io/io_result.h"
#include "io/output_file.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace {

class Files : public testing::Test {
protected:
    // GoogleTest builds a new fixture, and so a new ScratchDir, for each test; several of them
    // reuse a name such as fifo, and mkfifo fails on a name that exists.
    ScratchDir dir;
};

TEST_F(Files, InputReadGoesOnAfterShortReadsOfAPipe)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes data = random_bytes(300000, 1);
    // The writer needs its own thread: opening a FIFO for writing blocks until a reader has it
    // open, and 300000 bytes are more than a pipe holds by default on Linux.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        // Small writes so the reader sees many short reads.
        for (std::size_t off = 0; off < data.size(); off += 1000)
            (void)!::write(fd, data.data() + off, std::min<std::size_t>(1000, data.size() - off));
        ::close(fd);
    });
    InputFile in;
    ASSERT_TRUE(in.open(fifo));
    // Larger than the data, so each read asks for more than is left and cannot stop merely because
    // its buffer is full.
    Bytes got(400000);
    // The writer may not have opened yet; an open FIFO without a writer reads as empty,
    // so keep reading until everything arrived.
    std::size_t n = 0;
    while (n < data.size()) {
        const IoResult r = in.read(got.data() + n, got.size() - n);
        ASSERT_TRUE(r.ok());
        n += r.bytes;
        if (r.bytes == 0)
            std::this_thread::yield();
    }
    // The thread uses fifo and data by reference, so it has to end before they go out of scope.
    writer.join();
    got.resize(n);
    EXPECT_EQ(got, data);
}

TEST_F(Files, DescriptorsCloseOnExec)
{
    write_file(dir.file("a"), Bytes(10));
    int seen = -1;
    // Notes the flags and then does the real open. Each open overwrites seen, so a check speaks
    // for the latest open only.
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

TEST_F(Files, OutputTruncatesAnExistingFileOnlyAfterTheChecks)
{
    write_file(dir.file("in"), Bytes(10, 1));
    write_file(dir.file("out"), Bytes(500, 2));
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in")));
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("out"), &in, 1));
    // The 500 old bytes are gone as soon as create returns, before anything is written.
    EXPECT_EQ(std::filesystem::file_size(dir.file("out")), 0u);
    EXPECT_EQ(out.write("abc", 3).bytes, 3u);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'a', 'b', 'c'}));
}

TEST_F(Files, OutputRefusesAFolderAndAFifoWithoutReader)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OutputFile out;
    EXPECT_FALSE(out.create(dir.path(), nullptr, 0));
    // Nobody opens this FIFO for reading, so an open that blocks would hang the test rather than
    // fail it.
    EXPECT_FALSE(out.create(fifo, nullptr, 0)) << "must not wait for a reader";
}

// ---- What the settling by a hash needs: inputs read again at an offset, an output
// mended in place, a check's output that keeps nothing.

TEST_F(Files, InputReadAtAnOffsetLeavesThePositionAlone)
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
    // Only bytes 4950 to 4999 exist, so 50 of the 100 asked for arrive, and reaching the end is no
    // error.
    EXPECT_EQ(in.read_at(got.data(), got.size(), 4950).bytes, 50u) << "short at the end";
    // The first sequential read still starts at byte 0, since read_at goes through pread, which
    // does not move the descriptor's offset.
    EXPECT_EQ(in.read(got.data(), 10).bytes, 10u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Bytes(data.begin(), data.begin() + 10));

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    InputFile piped;
    // The input holds a copy of the descriptor, so both ends of the pipe remain the test's to
    // close.
    ASSERT_TRUE(piped.open_descriptor(pipe_fds[0]));
    const IoResult none = piped.read_at(got.data(), 10, 0);
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_FALSE(none.ok()) << "a pipe cannot be read at an offset";
    EXPECT_EQ(none.error, ESPIPE);
    // read_at reports a failure twice: in its result and in the error the input keeps.
    EXPECT_EQ(piped.error(), ESPIPE);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST_F(Files, OutputInPlaceNeitherCreatesNorTruncates)
{
    write_file(dir.file("in"), Bytes(10, 1));
    write_file(dir.file("out"), Bytes(8, 'a'));
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in")));
    OutputFile out;
    ASSERT_TRUE(out.open_in_place(dir.file("out"), &in, 1));
    // Bytes 3 and 4 of the eight are replaced; the other six and the length stay as they were.
    EXPECT_EQ(out.write_at("XY", 2, 3).bytes, 2u);
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'a', 'a', 'a', 'X', 'Y', 'a', 'a', 'a'}));

    // The same object is opened again after its close, and resize then cuts the file from 8 bytes
    // to 2.
    ASSERT_TRUE(out.open_in_place(dir.file("out"), &in, 1));
    EXPECT_TRUE(out.resize(2));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'a', 'a'}));

    EXPECT_FALSE(out.open_in_place(dir.file("gone"), &in, 1));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
    EXPECT_FALSE(out.open_in_place(dir.file("in"), &in, 1));
    // A refusal has no error number, so it is compared as a Refusal; the input's ten bytes must
    // also survive the attempt.
    EXPECT_EQ(out.error(), Refusal::IsAnInput);
    EXPECT_EQ(read_file(dir.file("in")), Bytes(10, 1));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(out.open_in_place(dir.path(), &in, 1));
    EXPECT_FALSE(out.open_in_place(fifo, &in, 1));
    EXPECT_FALSE(out.open_in_place("/dev/null", &in, 1)) << "only what holds the bytes can be mended";
}

TEST_F(Files, ADiscardingOutputCountsAndKeepsNothing)
{
    OutputFile out;
    // No file is opened: discard alone makes the output ready for writes, and written adds up
    // their counts, 3 + 2 = 5.
    out.discard();
    EXPECT_EQ(out.write("abc", 3).bytes, 3u);
    EXPECT_EQ(out.write("de", 2).bytes, 2u);
    EXPECT_EQ(out.written(), 5u);
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.close());
}

TEST_F(Files, SameFileJudgesByIdentity)
{
    write_file(dir.file("a"), Bytes(1));
    // Both files hold the same single byte, so equal content must not make them the same file.
    write_file(dir.file("b"), Bytes(1));
    std::filesystem::create_symlink(dir.file("a"), dir.file("sym"));
    std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"));
    // The folder has to exist for the path through d/.. to resolve.
    std::filesystem::create_directory(dir.file("d"));
    EXPECT_TRUE(same_file(dir.file("a"), dir.path() + "/./a"));
    EXPECT_TRUE(same_file(dir.file("a"), dir.path() + "/d/../a"));
    EXPECT_TRUE(same_file(dir.file("a"), dir.file("sym")));
    EXPECT_TRUE(same_file(dir.file("a"), dir.file("hard")));
    EXPECT_FALSE(same_file(dir.file("a"), dir.file("b")));
    // Equal text is not enough: without a file there is no identity to compare.
    EXPECT_FALSE(same_file(dir.file("missing"), dir.file("missing")))
        << "names that do not exist are compared as text elsewhere";
}

TEST_F(Files, ExistsCountsFoldersAndNotMissingNames)
{
    write_file(dir.file("a"), Bytes(1));
    EXPECT_TRUE(file_exists(dir.file("a")));
    EXPECT_TRUE(file_exists(dir.path()));
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_FALSE(file_exists(""));
}

}  // namespace
