/*
 * Runs tables of cases through StretchList and split_by and compares what comes out with literal
 * results. Each case first builds its list by adding stretches one at a time, so the cut, within,
 * covers and meets cases also depend on add being right. The list is then copied into a plain
 * vector for comparison. Besides ordinary overlaps, the tables dwell on zero lengths, on stretches
 * that touch without overlapping, and on the highest offsets, where computing an end could
 * overflow.
 */
#include "base/stretch.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The highest end a stretch may have, since an end must itself fit in 64 bits. {kMax - 10, 10}
// ends exactly at kMax, and one byte more would wrap to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A plain vector lets a result be compared with literal stretches that never went through add. An
// expected StretchList would have its touching stretches joined while being built, and so could
// hide a join that was missed.
std::vector<Stretch> stretches(const StretchList& list) { return {list.begin(), list.end()}; }

// The list of stretches added one by one in the order given.
StretchList added(const std::vector<Stretch>& in_order)
{
    StretchList list;
    for (const Stretch& s : in_order)
        list.add(s);
    return list;
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within a suite. That is why the cut and within cases, which share one suite, carry their
// operation as a prefix.
template <typename Case>
std::string name_of(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

struct AddCase {
    const char* name;
    std::vector<Stretch> added;  // in this order
    std::vector<Stretch> list;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it,
// the case would be printed as a dump of its raw bytes.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class StretchAdd : public testing::TestWithParam<AddCase> {};

TEST_P(StretchAdd, KeepsTheListInOrderAndApart)
{
    const AddCase& c = GetParam();
    StretchList list = added(c.added);
    EXPECT_EQ(stretches(list), c.list);
    EXPECT_EQ(list.size(), c.list.size());
    EXPECT_EQ(list.empty(), c.list.empty());
}

// In across_several_joins_them, {2, 8} is [2, 10): it takes in the single bytes at 3, 6 and 9.
// Byte 0 stays apart because its stretch ends at 1, leaving byte 1 free between them, and 20 lies
// beyond. In the zero-length case, {5, 0} touches [0, 5) but adds no byte, so byte 5 still
// separates it from [6, 8). The last case reaches length kMax, the longest a stretch can be.
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchAdd,
    testing::Values(AddCase{"nothing", {}, {}}, AddCase{"zero_length_adds_nothing", {{5, 0}, {0, 0}}, {}},
                    AddCase{"zero_length_between_two_joins_nothing", {{0, 5}, {5, 0}, {6, 2}}, {{0, 5}, {6, 2}}},
                    AddCase{"apart_in_order", {{0, 5}, {6, 2}}, {{0, 5}, {6, 2}}},
                    AddCase{"touching_the_last_joins", {{0, 5}, {5, 3}}, {{0, 8}}},
                    AddCase{"overlapping_the_last_joins", {{0, 5}, {3, 5}}, {{0, 8}}},
                    AddCase{"inside_changes_nothing", {{0, 10}, {2, 3}}, {{0, 10}}},
                    AddCase{"around_swallows", {{4, 2}, {0, 10}}, {{0, 10}}},
                    AddCase{"before_all_inserted", {{10, 5}, {0, 5}}, {{0, 5}, {10, 5}}},
                    AddCase{"touching_the_first_from_before", {{10, 5}, {4, 6}}, {{4, 11}}},
                    AddCase{"between_two_apart_inserted", {{0, 2}, {10, 2}, {5, 2}}, {{0, 2}, {5, 2}, {10, 2}}},
                    AddCase{"touching_both_neighbours_joins_three", {{0, 2}, {4, 2}, {2, 2}}, {{0, 6}}},
                    AddCase{"across_several_joins_them", {{0, 1}, {3, 1}, {6, 1}, {9, 1}, {20, 1}, {2, 8}},
                            {{0, 1}, {2, 8}, {20, 1}}},
                    AddCase{"at_the_top_of_the_offsets", {{kMax - 10, 5}, {kMax - 5, 5}}, {{kMax - 10, 10}}},
                    AddCase{"from_zero_to_the_top", {{kMax - 1, 1}, {0, kMax - 1}}, {{0, kMax}}}),
    name_of<AddCase>);

// What a list makes of one stretch: what is left once it is cut out, or the list's
// parts within it.
enum ListOp { Cut, Within };

// For Cut, result is the whole list afterwards; for Within, it is the separate list that within
// returns.
struct ListCase {
    ListOp op;
    const char* name;
    std::vector<Stretch> list;
    Stretch stretch;
    std::vector<Stretch> result;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class StretchCutAndWithin : public testing::TestWithParam<ListCase> {};

TEST_P(StretchCutAndWithin, GiveExactlyTheBytesAskedFor)
{
    const ListCase& c = GetParam();
    StretchList list = added(c.list);
    if (c.op == Cut) {
        list.cut(c.stretch);
        EXPECT_EQ(stretches(list), c.result) << "the bytes cut are gone, and no others";
    } else {
        EXPECT_EQ(stretches(list.within(c.stretch)), c.result) << "the parts that meet it, cut to it";
    }
}

// Cutting {3, 4} removes [3, 7) from [0, 10), which leaves [0, 3) and [7, 10), written {7, 3}.
// Cutting {5, 20} removes [5, 25): the stretches at 12 and 16 vanish whole, while the outer two
// keep [0, 5) and [25, 30). The same window asked of within gives the complement inside it, [5,
// 10) and [20, 25). A window that exactly fills a gap changes nothing and yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchCutAndWithin,
    testing::Values(ListCase{Cut, "cut_from_nothing", {}, {0, 10}, {}},
                    ListCase{Cut, "cut_zero_length_cuts_nothing", {{0, 10}}, {5, 0}, {{0, 10}}},
                    ListCase{Cut, "cut_in_the_middle_splits_one_in_two", {{0, 10}}, {3, 4}, {{0, 3}, {7, 3}}},
                    ListCase{Cut, "cut_the_head", {{0, 10}}, {0, 4}, {{4, 6}}},
                    ListCase{Cut, "cut_the_tail", {{0, 10}}, {6, 4}, {{0, 6}}},
                    ListCase{Cut, "cut_past_the_tail", {{0, 10}}, {6, 100}, {{0, 6}}},
                    ListCase{Cut, "cut_the_whole", {{0, 10}, {20, 5}}, {0, 10}, {{20, 5}}},
                    ListCase{Cut, "cut_touching_on_both_sides_cuts_nothing", {{0, 10}, {20, 5}}, {10, 10}, {{0, 10}, {20, 5}}},
                    ListCase{Cut, "cut_across_several", {{0, 10}, {12, 2}, {16, 2}, {20, 10}}, {5, 20},
                            {{0, 5}, {25, 5}}},
                    ListCase{Cut, "cut_across_two_leaving_both_ends", {{0, 10}, {20, 10}}, {5, 20}, {{0, 5}, {25, 5}}},
                    ListCase{Cut, "cut_between_two_splits_the_right_one", {{0, 2}, {4, 10}, {20, 2}}, {6, 2},
                            {{0, 2}, {4, 2}, {8, 6}, {20, 2}}},
                    ListCase{Cut, "cut_at_the_top_of_the_offsets", {{kMax - 10, 10}}, {kMax - 4, 4}, {{kMax - 10, 6}}},
                    ListCase{Cut, "cut_everything", {{0, 1}, {5, 1}, {kMax - 1, 1}}, {0, kMax}, {}},
                    ListCase{Within, "within_empty_list", {}, {0, 100}, {}},
                    ListCase{Within, "within_zero_length_window", {{0, 10}}, {5, 0}, {}},
                    ListCase{Within, "within_all_inside", {{2, 2}, {6, 2}}, {0, 10}, {{2, 2}, {6, 2}}},
                    ListCase{Within, "within_cut_at_both_ends", {{0, 10}, {20, 10}}, {5, 20}, {{5, 5}, {20, 5}}},
                    ListCase{Within, "within_inside_one", {{0, 100}}, {40, 10}, {{40, 10}}},
                    ListCase{Within, "within_touching_only", {{0, 10}, {20, 10}}, {10, 10}, {}},
                    ListCase{Within, "within_at_the_top_of_the_offsets", {{kMax - 10, 10}}, {kMax - 2, 2}, {{kMax - 2, 2}}}),
    name_of<ListCase>);

// Both answers are spelled out because neither follows from the other: a partial overlap meets
// without covering, and a zero length is covered without meeting.
struct CoverCase {
    const char* name;
    std::vector<Stretch> list;
    Stretch asked;
    bool covers;
    bool meets;
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class StretchCover : public testing::TestWithParam<CoverCase> {};

TEST_P(StretchCover, TellsWholeAndAnyByte)
{
    const CoverCase& c = GetParam();
    StretchList list = added(c.list);
    EXPECT_EQ(list.covers(c.asked), c.covers);
    EXPECT_EQ(list.meets(c.asked), c.meets);
}

// Ends are exclusive: {10, 10} holds byte 19 but not byte 20. In over_a_gap, the asked [5, 15)
// lacks only byte 10, which is enough to make covers false.
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchCover,
    testing::Values(CoverCase{"empty_list", {}, {0, 1}, false, false},
                    CoverCase{"zero_length_is_covered_and_meets_nothing", {{0, 10}}, {5, 0}, true, false},
                    CoverCase{"zero_length_outside", {}, {5, 0}, true, false},
                    CoverCase{"exactly", {{10, 10}}, {10, 10}, true, true},
                    CoverCase{"inside", {{10, 10}}, {12, 3}, true, true},
                    CoverCase{"first_byte", {{10, 10}}, {10, 1}, true, true},
                    CoverCase{"last_byte", {{10, 10}}, {19, 1}, true, true},
                    CoverCase{"the_byte_after", {{10, 10}}, {20, 1}, false, false},
                    CoverCase{"the_byte_before", {{10, 10}}, {9, 1}, false, false},
                    CoverCase{"touching_before", {{10, 10}}, {0, 10}, false, false},
                    CoverCase{"over_the_start", {{10, 10}}, {5, 10}, false, true},
                    CoverCase{"over_the_end", {{10, 10}}, {15, 10}, false, true},
                    CoverCase{"over_a_gap", {{0, 10}, {11, 10}}, {5, 10}, false, true},
                    CoverCase{"in_a_gap", {{0, 10}, {20, 10}}, {10, 10}, false, false},
                    CoverCase{"the_top_byte_of_a_stretch", {{kMax - 10, 10}}, {kMax - 1, 1}, true, true},
                    CoverCase{"past_a_stretch_at_the_top", {{kMax - 10, 9}}, {kMax - 1, 1}, false, false}),
    name_of<CoverCase>);

// [10, 12) and [11, 16) overlap into {10, 6}, although the stretches at 0 and 3 are given between
// them.
TEST(StretchList, BuiltFromStretchesInAnyOrder)
{
    // The parentheses round the expected vector keep the preprocessor from splitting the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(stretches(StretchList{{10, 2}, {0, 3}, {3, 1}, {11, 5}}), (std::vector<Stretch>{{0, 4}, {10, 6}}));
}

TEST(StretchList, ClearedIsEmpty)
{
    StretchList list{{0, 5}};
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.meets({0, 5}));
}

// Offset 19 is the last byte of [10, 20), so it still finds that stretch; offset 20 is past it and
// finds the next. Past the last stretch, the answer is end().
TEST(StretchList, FirstEndingAfter)
{
    const StretchList list{{10, 10}, {30, 10}};
    EXPECT_EQ(list.first_ending_after(0), list.begin());
    EXPECT_EQ(list.first_ending_after(19), list.begin());
    EXPECT_EQ(list.first_ending_after(20), list.begin() + 1);
    EXPECT_EQ(list.first_ending_after(39), list.begin() + 1);
    EXPECT_EQ(list.first_ending_after(40), list.end());
}

// What one call of split_by's callback received, with one flag per list in the order of the lists.
struct Part {
    Stretch part;
    std::vector<bool> in;
    bool operator==(const Part&) const = default;
};

void PrintTo(const Part& p, std::ostream* os)
{
    PrintTo(p.part, os);
    for (bool b : p.in)
        *os << (b ? " in" : " out");
}

struct SplitCase {
    const char* name;
    std::vector<StretchList> lists;
    Stretch s;
    std::vector<Part> parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class StretchSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(StretchSplit, PartsWhereEveryListIsWhollyInOrOut)
{
    const SplitCase& c = GetParam();
    std::vector<Part> parts;
    // split_by writes one flag per list here, so a case with more than four lists needs a larger
    // array.
    bool in[4];
    split_by(c.lists, c.s, in, [&](const Stretch& part, const bool* flags) {
        // The flags are copied because split_by overwrites the same array for the next part.
        parts.push_back({part, std::vector<bool>(flags, flags + c.lists.size())});
    });
    EXPECT_EQ(parts, c.parts);
}

// In overlapping_lists, s is [2, 12) and the lists hold [0, 6) and [4, 14). From 2, the nearest
// border is 4, where the second list begins; from 4, it is 6, where the first ends; from there,
// the second list holds everything up to 12. A zero length gives no call at all, while no lists
// give one call with no flags.
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchSplit,
    testing::Values(SplitCase{"zero_length", {StretchList{{0, 10}}}, {5, 0}, {}},
                    SplitCase{"no_lists", {}, {0, 10}, {{{0, 10}, {}}}},
                    SplitCase{"lists_empty", {StretchList{}, StretchList{}}, {0, 10}, {{{0, 10}, {false, false}}}},
                    SplitCase{"one_inside",
                              {StretchList{{4, 2}}, StretchList{}},
                              {0, 10},
                              {{{0, 4}, {false, false}}, {{4, 2}, {true, false}}, {{6, 4}, {false, false}}}},
                    SplitCase{"overlapping_lists",
                              {StretchList{{0, 6}}, StretchList{{4, 10}}},
                              {2, 10},
                              {{{2, 2}, {true, false}}, {{4, 2}, {true, true}}, {{6, 6}, {false, true}}}},
                    SplitCase{"outside_the_stretch_counts_nothing",
                              {StretchList{{0, 2}, {20, 2}}},
                              {5, 10},
                              {{{5, 10}, {false}}}},
                    SplitCase{"at_the_top_of_the_offsets",
                              {StretchList{{kMax - 2, 2}}},
                              {kMax - 4, 4},
                              {{{kMax - 4, 2}, {false}}, {{kMax - 2, 2}, {true}}}}),
    name_of<SplitCase>);

}  // namespace
