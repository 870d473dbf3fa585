/*
 * Checks the number layout, the string wrapper and the file size texts. The layout cases run from
 * one table through a single parameterised test; the size tests create real files in a scratch
 * directory and look at the text, the capped size and the exact size of each.
 */
#include "numtext.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct FormatCase {
    const char* name;
    std::int32_t value;
    int width;
    bool group;
    const char* text;
    int result;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatNumber : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumber, WritesTextAndResult)
{
    const FormatCase& c = GetParam();
    char buf[64];
    // Filled with a visible character so that a missing NUL shows up as extra text in the
    // comparison below.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(format_number(c.value, buf, c.width, c.group), c.result);
    EXPECT_STREQ(buf, c.text);
}

// The last argument names each test after its case, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatNumber,
    testing::Values(
        FormatCase{"zero_padded", 0, 6, true, "     0", 0},
        FormatCase{"zero_no_width", 0, 0, true, "0", -1},
        FormatCase{"three_digits", 999, 0, true, "999", -1},
        FormatCase{"first_group", 1000, 0, true, "1,000", -1},
        FormatCase{"no_leading_comma", 123456, 0, true, "123,456", -1},
        FormatCase{"ungrouped", 1234567, 9, false, "  1234567", 0},
        FormatCase{"int_max", INT32_MAX, 13, true, "2,147,483,647", 0},
        FormatCase{"int_min", INT32_MIN, 0, true, "-2,147,483,648", -1},
        FormatCase{"int_min_fits", INT32_MIN, 14, true, "-2,147,483,648", 0},
        FormatCase{"int_min_ungrouped", INT32_MIN, 11, false, "-2147483648", 0},
        FormatCase{"too_long_unpadded", 1234567890, 9, true, "1,234,567,890", -1},
        FormatCase{"negative_sign_in_field", -1234, 8, true, "  -1,234", 0},
        FormatCase{"positive_same_field", 1234, 8, true, "   1,234", 0},
        FormatCase{"minus_one_exact", -1, 2, true, "-1", 0},
        FormatCase{"minus_one_too_narrow", -1, 1, true, "-1", -1},
        FormatCase{"progress_after_three_blocks", 24, 6, true, "    24", 0},
        FormatCase{"widest_field", 7, 31, true, "                              7", 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(NumberText, ReturnsLongerTextWhenWidthTooSmall)
{
    EXPECT_EQ(number_text(1234567890, 9), "1,234,567,890");
    EXPECT_EQ(number_text(2048, 0), "2,048");
}

class SizeText : public testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(SizeText, IsAlways27Characters)
{
    // 27 is 13 columns for the bytes, 2 for " (", 9 for the kilobytes and 3 for "KB)". 123 bytes
    // are 0KB because the division truncates.
    write_file(dir.file("small"), Bytes(123));
    const std::string missing = dir.file("missing");
    EXPECT_EQ(size_text(dir.file("small")), "          123 (        0KB)");
    EXPECT_EQ(size_text(missing), "            0 (        0KB)");
    EXPECT_EQ(size_text(dir.path()), "            0 (        0KB)") << "a folder has no size";
    EXPECT_EQ(size_text(missing).size(), 27u);
}

TEST_F(SizeText, CapsAt2GiBWhateverTheRealSize)
{
    // Sparse files: no disk space is used.
    for (off_t size : {off_t(1234567890), off_t(2147483647), off_t(2147483648), off_t(5000000000)}) {
        const std::string name = dir.file("big" + std::to_string(size));
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Growing an empty file this way sets its size without writing data.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        EXPECT_EQ(exact_file_size(name), static_cast<std::uint64_t>(size));
        // Only the first size is below the cap. 2147483647 equals it and the two larger sizes are
        // cut to it, so those three share one text; 2147483647 / 1024 truncates to 2097151.
        if (size == 1234567890)
            EXPECT_EQ(size_text(name), "1,234,567,890 (1,205,632KB)");
        else
            EXPECT_EQ(size_text(name), "2,147,483,647 (2,097,151KB)");
        EXPECT_EQ(file_size(name), size == 1234567890 ? 1234567890 : INT32_MAX);
    }
}

}  // namespace
