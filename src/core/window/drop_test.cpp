// SPDX-License-Identifier: MIT
// Where dropped names go: every state of the three input fields for one and two names,
// three names over full fields, and the drops that change nothing.

#include "window/drop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One row of the table: a drop, the state of the fields before it, and the answer expected.
struct DropCase {
    const char* name;
    std::size_t count;
    // Needs at least three characters, since the test reads indices 0 to 2 unchecked.
    const char* fields;  // "x" for a field with a name, "." for an empty one
    // nullopt expects a refusal, an empty vector an accepted drop without targets; the comparison
    // tells the two apart.
    std::optional<std::vector<int>> targets;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DropCase.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DropTargets : public testing::TestWithParam<DropCase> {};

TEST_P(DropTargets, FollowTheRule)
{
    const DropCase& c = GetParam();
    // Only "." counts as empty: "x.x" becomes {false, true, false}.
    const std::array<bool, 3> empty = {c.fields[0] == '.', c.fields[1] == '.', c.fields[2] == '.'};
    // Compares the whole optional, so the order of the indices matters too.
    EXPECT_EQ(drop_targets(c.count, empty), c.targets) << c.fields;
}

using V = std::vector<int>;
// The row names become test names, so they must be unique and use only letters, digits and
// underscores. The two-name rows run through all eight states of the fields.
INSTANTIATE_TEST_SUITE_P(
    Drop, DropTargets,
    testing::Values(
        DropCase{"one_into_empty_window", 1, "...", V{0}},
        DropCase{"one_fills_second", 1, "x..", V{1}},
        DropCase{"one_into_the_gap", 1, "x.x", V{1}},
        DropCase{"one_fills_third", 1, "xx.", V{2}},
        DropCase{"one_first_before_later_gaps", 1, ".x.", V{0}},
        DropCase{"one_first_before_the_third", 1, ".xx", V{0}},
        DropCase{"one_replaces_first_when_full", 1, "xxx", V{0}},
        DropCase{"two_into_empty_window", 2, "...", V{1, 2}},
        DropCase{"two_when_only_first_filled", 2, "x..", V{1, 2}},
        DropCase{"two_when_only_second_filled", 2, ".x.", V{0, 2}},
        DropCase{"two_when_only_third_filled", 2, "..x", V{0, 1}},
        DropCase{"two_when_first_two_filled", 2, "xx.", V{0, 1}},
        DropCase{"two_when_outer_two_filled", 2, "x.x", V{0, 1}},
        DropCase{"two_when_last_two_filled", 2, ".xx", V{0, 1}},
        DropCase{"two_when_full", 2, "xxx", V{0, 1}},
        DropCase{"three_into_empty_window", 3, "...", V{0, 1, 2}},
        DropCase{"three_replace_all_in_listed_order", 3, "xxx", V{0, 1, 2}},
        DropCase{"none_changes_nothing", 0, "x.x", V{}},
        DropCase{"four_are_refused", 4, "...", std::nullopt},
        DropCase{"any_number_past_three_is_refused", SIZE_MAX, "xxx", std::nullopt}),
    [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

}  // namespace
