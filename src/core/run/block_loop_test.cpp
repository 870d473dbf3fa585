#include "run/block_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// The labels a run shows as its blocks are written; repair_test.cpp sees the same
// labels reach the host over small runs.
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

struct LabelCase {
    const char* name;
    std::uint64_t done;                  // bytes written so far
    std::optional<std::uint64_t> size1;  // input 1's size, none for a pipe
    const char* progress;
    const char* total;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class ProgressLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(ProgressLabels, CountMegabytesRoundedUpAndEndOnTheTotal)
{
    EXPECT_EQ(progress_text(GetParam().done, GetParam().size1), GetParam().progress);
    EXPECT_EQ(total_text(GetParam().size1), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressLabels,
    testing::Values(LabelCase{"zero", 0, 0, "     0MB", "/0MB"},
                    LabelCase{"one_byte", 1, 1, "     1MB", "/1MB"},
                    LabelCase{"exactly_one_mib", MiB, MiB, "     1MB", "/1MB"},
                    LabelCase{"one_mib_and_a_byte", MiB + 1, MiB + 1, "     2MB", "/2MB"},
                    LabelCase{"first_block_of_two", 8 * MiB, 12 * MiB, "     8MB", "/12MB"},
                    LabelCase{"last_short_block", 3 * MiB + 17, 3 * MiB + 17, "     4MB", "/4MB"},
                    // Input 1 grew while it was read: the figure holds at the total.
                    LabelCase{"past_the_total", 16 * MiB, 10 * MiB, "    10MB", "/10MB"},
                    LabelCase{"no_size_pipe", 24 * MiB + 1, std::nullopt, "    25MB", "/0MB"},
                    LabelCase{"pipe_past_4_gib", 5 * GiB, std::nullopt, " 5,120MB", "/0MB"},
                    // Every figure past what 32 bits could count.
                    LabelCase{"block_before_the_last_byte", 3 * GiB, 3 * GiB + 1, " 3,072MB", "/3,073MB"},
                    LabelCase{"last_byte_ends_on_the_total", 3 * GiB + 1, 3 * GiB + 1, " 3,073MB", "/3,073MB"},
                    LabelCase{"nine_gib", 9 * GiB, 9 * GiB, " 9,216MB", "/9,216MB"},
                    // Wider than its six columns: the text comes back longer.
                    LabelCase{"one_tib", 1024 * GiB, 1024 * GiB, "1,048,576MB", "/1,048,576MB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
