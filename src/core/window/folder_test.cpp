// SPDX-License-Identifier: MIT
// The folder of a name, as the browse dialogs start in it.

#include "window/folder.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectoryOf, Table)
{
    struct Row {
        const char* path;
        const char* folder;
    };
    const Row rows[] = {
        {"/dl/a.zip", "/dl"},
        {"/a.zip", "/"},
        {"/", "/"},
        {"//name", "//"},
        {"/dir/", "/dir"},
        {"a.zip", ""},
        {"", ""},
        {"dir/a.zip", "dir"},
        {"/x//y", "/x//"},
        {"C:a.zip", ""},  // ":" is an ordinary character here
        {"/データ/壊れた.zip", "/データ"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(directory_of(r.path), r.folder) << r.path;
}

}  // namespace
