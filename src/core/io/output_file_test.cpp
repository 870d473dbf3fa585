/*
 * Runs outputs against real files in a scratch folder and judges them by the bytes, sizes and
 * errors they leave. Creating comes first, then mending in place and discarding. Inputs are opened
 * before the output, since only open ones are refused.
 */
#include "io/output_file.h"
#include "io/input_file.h"
#include "io/io_result.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

class OutputFiles : public testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(OutputFiles, OutputTruncatesAnExistingFileOnlyAfterTheChecks)
{
    write_file(dir.file("in"), Bytes(10, 1));
    write_file(dir.file("out"), Bytes(500, 2));
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in")));
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("out"), &in, 1));
    // Checked before any write, so it is create() itself that dropped the 500 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.file("out")), 0u);
    EXPECT_EQ(out.write("abc", 3).bytes, 3u);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'a', 'b', 'c'}));
}

TEST_F(OutputFiles, OutputRefusesAFolderAndAFifoWithoutReader)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OutputFile out;
    // No inputs are passed, so neither refusal can come from the comparison with them.
    EXPECT_FALSE(out.create(dir.path(), nullptr, 0));
    EXPECT_FALSE(out.create(fifo, nullptr, 0)) << "must not wait for a reader";
}

// ---- What the settling by a hash needs: an output mended in place, a check's output
// that keeps nothing.

TEST_F(OutputFiles, OutputInPlaceNeitherCreatesNorTruncates)
{
    write_file(dir.file("in"), Bytes(10, 1));
    write_file(dir.file("out"), Bytes(8, 'a'));
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in")));
    OutputFile out;
    ASSERT_TRUE(out.open_in_place(dir.file("out"), &in, 1));
    // Offset 3 replaces the fourth and fifth of eight bytes; the length stays 8.
    EXPECT_EQ(out.write_at("XY", 2, 3).bytes, 2u);
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'a', 'a', 'a', 'X', 'Y', 'a', 'a', 'a'}));

    // The same object is opened again after close(), this time to cut the file from 8 bytes to 2.
    ASSERT_TRUE(out.open_in_place(dir.file("out"), &in, 1));
    EXPECT_TRUE(out.resize(2));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{'a', 'a'}));

    EXPECT_FALSE(out.open_in_place(dir.file("gone"), &in, 1));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
    EXPECT_FALSE(out.open_in_place(dir.file("in"), &in, 1));
    EXPECT_EQ(out.error(), Refusal::IsAnInput);
    // The refused input still holds its ten bytes: it was neither cut nor written.
    EXPECT_EQ(read_file(dir.file("in")), Bytes(10, 1));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(out.open_in_place(dir.path(), &in, 1));
    EXPECT_FALSE(out.open_in_place(fifo, &in, 1));
    EXPECT_FALSE(out.open_in_place("/dev/null", &in, 1)) << "only what holds the bytes can be mended";
}

TEST_F(OutputFiles, ADiscardingOutputCountsAndKeepsNothing)
{
    OutputFile out;
    out.discard();
    EXPECT_EQ(out.write("abc", 3).bytes, 3u);
    EXPECT_EQ(out.write("de", 2).bytes, 2u);
    // 3 and 2 bytes add up across calls, though none was stored.
    EXPECT_EQ(out.written(), 5u);
    // With no descriptor open, flush() and close() have nothing to do and report success.
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.close());
}

}  // namespace
