/*
 * Prints what a run found damaged or absent, line by line through error(). The figures come from
 * the damage count and the reading statistics, the wording from texts.
 */
#include "summary.h"

#include "terminal.h"
#include "text/cli_texts.h"
#include "text/texts.h"

void print_summary(const std::vector<std::string>& inputs, const DamageCount& damage, bool where)
{
    constexpr std::size_t kShown = 10;
    auto list = [&](const std::vector<ByteRange>& ranges, std::uint64_t total) {
        if (!where)
            return;
        for (std::size_t n = 0; n < ranges.size() && n < kShown; ++n)
            error("  " + texts::stretch_text(ranges[n].offset, ranges[n].length));
        // total is the full count, not the number listed: with 13 stretches, at most 10 are shown
        // and this line tells of 3 more.
        if (total > kShown)
            error("  " + texts::more_stretches(total - kShown));
    };
    for (int i = 0; i < damage.count(); ++i) {
        error(texts::lost_line(i, inputs[static_cast<std::size_t>(i)], damage.lost(i)));
        list(damage.ranges(i), damage.range_count(i));
    }
    if (damage.undecided() > 0) {
        error(texts::undecided_bytes(damage.undecided()));
        list(damage.undecided_ranges(), damage.undecided_range_count());
    }
}

void print_absent(const std::vector<std::string>& inputs, const std::vector<RescueStats>& reading)
{
    // Stops at the shorter list, so reading may be empty.
    for (std::size_t i = 0; i < reading.size() && i < inputs.size(); ++i)
        for (const std::string& line : texts::absent_lines(static_cast<int>(i), inputs[i], reading[i]))
            error(line);
}
