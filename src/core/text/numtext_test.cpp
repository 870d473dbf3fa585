/*
 * Pins the exact output of the number and size formatting, padding spaces included, since the
 * columns line up only if each space is right. The first tests call format_number, grouped and
 * number_text with plain values. The SizeText tests then create small, sparse and special files in
 * a scratch folder and follow the whole path from measured_size through file_size to the finished
 * text.
 */
#include "text/numtext.h"

#include "io/file_names.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

// One row of the table: the arguments of format_number, then the text and return value expected.
// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct FormatCase {
    const char* name;
    std::int64_t value;
    int width;
    bool group;
    const char* text;
    int result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatNumber : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumber, WritesTextAndResult)
{
    const FormatCase& c = GetParam();
    char buf[64];
    // The filler keeps a forgotten NUL from being hidden by a zero that happened to be in the
    // buffer.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(format_number(c.value, buf, c.width, c.group), c.result);
    EXPECT_STREQ(buf, c.text);
}

// Rows with width 0 expect -1 and yet the full text, as a number is never cut. The sign takes a
// column of the width: in 8 columns 1234 gets three spaces before "1,234", while -1234 gets two
// before "-1,234". The INT64_MIN rows need the magnitude taken in unsigned arithmetic, because its
// positive counterpart does not fit an int64.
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
        FormatCase{"widest_field", 7, 31, true, "                              7", 0},
        FormatCase{"past_int32", 2147483648LL, 13, true, "2,147,483,648", 0},
        FormatCase{"five_gib", 5368709120LL, 13, true, "5,368,709,120", 0},
        FormatCase{"hundred_gib_widens", 107374182400LL, 13, true, "107,374,182,400", -1},
        FormatCase{"int64_max", INT64_MAX, 0, true, "9,223,372,036,854,775,807", -1},
        FormatCase{"int64_min", INT64_MIN, 26, true, "-9,223,372,036,854,775,808", 0},
        FormatCase{"int64_min_ungrouped", INT64_MIN, 31, false, "           -9223372036854775808", 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The figures of the run's messages and reports: the whole uint64 range, unpadded.
TEST(Grouped, PutsCommasBetweenGroupsOfThree)
{
    // The last row lies above INT64_MAX, so a detour through a signed value would show there.
    const struct {
        std::uint64_t value;
        const char* text;
    } rows[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1073741824, "1,073,741,824"},
        {4294967296ULL, "4,294,967,296"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(grouped(row.value), row.text) << row.value;
}

TEST(NumberText, ReturnsLongerTextWhenWidthTooSmall)
{
    EXPECT_EQ(number_text(1234567890, 9), "1,234,567,890");
    EXPECT_EQ(number_text(2048, 0), "2,048");
}

// GoogleTest builds a new fixture object for each test, so dir is constructed afresh every time.
class SizeText : public testing::Test {
protected:
    ScratchDir dir;
};

// 27 is 13 for the bytes, 2 for " (", 9 for the kilobytes and 3 for "KB)". The 123 bytes show as
// 0KB because the division by 1024 drops the remainder.
TEST_F(SizeText, IsAlways27Characters)
{
    write_file(dir.file("small"), Bytes(123));
    const std::string missing = dir.file("missing");
    EXPECT_EQ(size_text(dir.file("small")), "          123 (        0KB)");
    EXPECT_EQ(size_text(missing), "            0 (        0KB)");
    EXPECT_EQ(size_text(dir.path()), "            0 (        0KB)") << "a folder has no size";
    EXPECT_EQ(size_text(missing).size(), 27u);
}

// Sparse files: no disk space is used.
void make_sparse(const std::string& name, off_t size)
{
    // A fatal assertion returns only from this helper, which must therefore be void; the calling
    // test carries on after it.
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST_F(SizeText, ShowsTheTrueSizePast2GiB)
{
    // The sizes step over 2^31, where a 32-bit figure would turn negative. Kilobytes are rounded
    // down: 2,147,483,647 bytes are one short of 2,097,152KB and show as 2,097,151KB. The last row
    // outgrows both columns and comes back longer instead of cut.
    struct {
        off_t size;
        const char* text;
    } cases[] = {
        {1234567890, "1,234,567,890 (1,205,632KB)"},
        {2147483647, "2,147,483,647 (2,097,151KB)"},
        {2147483648, "2,147,483,648 (2,097,152KB)"},
        {3LL << 30, "3,221,225,472 (3,145,728KB)"},
        {5LL << 30, "5,368,709,120 (5,242,880KB)"},
        {100LL << 30, "107,374,182,400 (104,857,600KB)"},
    };
    for (const auto& c : cases) {
        // The size in the name gives each row a file of its own.
        const std::string name = dir.file("big" + std::to_string(c.size));
        make_sparse(name, c.size);
        EXPECT_EQ(file_size(name), c.size);
        EXPECT_EQ(size_text(name), c.text);
    }
}

TEST_F(SizeText, TextsOfSeveralFilesLineUpDigitUnderDigit)
{
    write_file(dir.file("small"), Bytes(123));
    make_sparse(dir.file("dvd"), 4700000000LL);
    make_sparse(dir.file("huge"), 100LL << 30);

    // Within the usual widths nothing changes.
    EXPECT_EQ(size_texts({dir.file("small"), dir.file("dvd"), dir.file("missing")}),
              (Strings{"          123 (        0KB)", "4,700,000,000 (4,589,843KB)",
                       "            0 (        0KB)"}));

    // A wider figure widens its column in every line, the byte column and the
    // kilobyte column each on its own.
    const Strings texts = size_texts({dir.file("small"), dir.file("huge"), dir.file("dvd")});
    // 107,374,182,400 takes 15 characters and 104,857,600 takes 11, so the columns grow from 13
    // and 9 to 15 and 11, and each line is 31 long. The small file comes before the huge one and
    // is widened too, which works only if all sizes are measured before the first text is made.
    EXPECT_EQ(texts, (Strings{"            123 (          0KB)", "107,374,182,400 (104,857,600KB)",
                              "  4,700,000,000 (  4,589,843KB)"}));
}

// measured_size tells a missing size from a size of 0 by returning nullopt; file_size folds both
// into 0, so a FIFO shows the same text as an empty file.
TEST_F(SizeText, SomethingWithoutASizeShowsZero)
{
    EXPECT_EQ(measured_size(dir.path()), std::nullopt) << "a folder";
    EXPECT_EQ(measured_size(dir.file("missing")), std::nullopt);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(measured_size(dir.file("fifo")), std::nullopt) << "and no hang on a FIFO nobody writes";
    EXPECT_EQ(measured_size("/dev/null"), std::nullopt) << "a character device";
    EXPECT_EQ(size_text(dir.file("fifo")), "            0 (        0KB)");
}

}  // namespace
