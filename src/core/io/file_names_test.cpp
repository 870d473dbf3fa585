/*
 * Checks the name queries against real files, links and folders that each test makes in a scratch
 * directory.
 */
#include "io/file_names.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class FileNames : public testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(FileNames, SameFileJudgesByIdentity)
{
    write_file(dir.file("a"), Bytes(1));
    // Written from the same bytes as a, so only identity, not content, can tell the two apart.
    write_file(dir.file("b"), Bytes(1));
    std::filesystem::create_symlink(dir.file("a"), dir.file("sym"));
    std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"));
    // The d/../a spelling below resolves only while d exists, because stat walks every part of the
    // path.
    std::filesystem::create_directory(dir.file("d"));
    EXPECT_TRUE(same_file(dir.file("a"), dir.path() + "/./a"));
    EXPECT_TRUE(same_file(dir.file("a"), dir.path() + "/d/../a"));
    EXPECT_TRUE(same_file(dir.file("a"), dir.file("sym")));
    EXPECT_TRUE(same_file(dir.file("a"), dir.file("hard")));
    EXPECT_FALSE(same_file(dir.file("a"), dir.file("b")));
    EXPECT_FALSE(same_file(dir.file("missing"), dir.file("missing")))
        << "names that do not exist are compared as text elsewhere";
}

TEST_F(FileNames, ExistsCountsFoldersAndNotMissingNames)
{
    write_file(dir.file("a"), Bytes(1));
    EXPECT_TRUE(file_exists(dir.file("a")));
    EXPECT_TRUE(file_exists(dir.path()));
    EXPECT_FALSE(file_exists(dir.file("missing")));
    // Also takes the empty-name branch with the default null error pointer.
    EXPECT_FALSE(file_exists(""));
}

}  // namespace
