// SPDX-License-Identifier: MIT
#include "window/progress.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t MB = 1048576;

struct BarCase {
    std::uint64_t done;
    std::uint64_t total;
    double seconds;
    int percent;
    const char* text;
};

class ProgressBarText : public testing::TestWithParam<BarCase> {};

TEST_P(ProgressBarText, PercentTimeLeftAndSpeed)
{
    const BarCase& c = GetParam();
    EXPECT_EQ(progress_percent(c.done, c.total), c.percent);
    EXPECT_EQ(progress_bar_text(c.done, c.total, c.seconds), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressBarText,
    testing::Values(
        // Too early to estimate: the percentage alone.
        BarCase{0, 4096 * MB, 0.0, 0, "0%"},
        BarCase{100 * MB, 4096 * MB, 1.9, 2, "2%"},
        BarCase{MB / 2, 4096 * MB, 10.0, 0, "0%"},
        // Unknown size (a pipe): nothing to count against.
        BarCase{100 * MB, 0, 10.0, 0, "0%"},
        // 1434 MB of 4096 at 28 MB/s: 95 s left, rounded up to 2 minutes.
        BarCase{1434 * MB, 4096 * MB, 1434.0 / 28, 35, "35%  残り約 2 分  28 MB/s"},
        BarCase{3640 * MB, 10360 * MB, 130.0, 35, "35%  残り約 4 分  28 MB/s"},
        // Seconds in steps of five below a minute; a tenth below 10 MB/s.
        BarCase{90 * MB, 100 * MB, 30.0, 90, "90%  残り約 5 秒  3.0 MB/s"},
        BarCase{50 * MB, 100 * MB, 50.0, 50, "50%  残り約 50 秒  1.0 MB/s"},
        // Hours and minutes beyond an hour, whole hours alone.
        BarCase{10 * MB, 10 * MB + 3600 * 5 * MB, 2.0, 0, "0%  残り約 1 時間  5.0 MB/s"},
        BarCase{10 * MB, 10 * MB + 5400 * 5 * MB, 2.0, 0, "0%  残り約 1 時間 30 分  5.0 MB/s"},
        // The end: 100%, nothing left to estimate.
        BarCase{4096 * MB, 4096 * MB, 100.0, 100, "100%"},
        BarCase{4095 * MB, 4096 * MB, 100.0, 99, "99%  残り約 5 秒  41 MB/s"}));

}  // namespace
