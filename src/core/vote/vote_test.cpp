#include "vote/vote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Names a path in test output instead of dumping its bytes.
void PrintTo(const VotePath& path, std::ostream* os)
{
    *os << path.name;
}

namespace {

using Bytes = std::vector<unsigned char>;

// The rule spelled out as plainly as possible, independent of the engine: the earliest
// input whose byte recurs in any later input wins.
std::optional<unsigned char> rule(const std::vector<const unsigned char*>& in, std::size_t k)
{
    for (std::size_t l = 0; l < in.size(); ++l)
        for (std::size_t m = l + 1; m < in.size(); ++m)
            if (in[m][k] == in[l][k])
                return in[l][k];
    return std::nullopt;
}

// Checks out and the returned index of one vote over [0, len) against the rule.
void expect_rule(const std::vector<const unsigned char*>& in, std::size_t len, const unsigned char* out,
                 std::size_t returned)
{
    std::size_t first = len;
    for (std::size_t k = 0; k < len; ++k) {
        const auto v = rule(in, k);
        if (v) {
            ASSERT_EQ(out[k], *v) << "at " << k << " of " << len;
        } else if (first == len) {
            first = k;
        }
    }
    EXPECT_EQ(returned, first) << "len " << len;
}

// The byte-at-a-time loop that voted every count but three before the vectorised
// paths, the reference they must match byte for byte: the rule's value where a
// position is decided, 0 where it is not. Returns the first undecided position, or len.
std::size_t byte_loop(const std::vector<const unsigned char*>& in, std::size_t len, Bytes* out)
{
    out->assign(len, 0);
    std::size_t first = len;
    for (std::size_t k = 0; k < len; ++k) {
        if (const auto v = rule(in, k))
            (*out)[k] = *v;
        else if (first == len)
            first = k;
    }
    return first;
}

// Copies of random data, each position damaged in at most one copy unless damaged or
// planted otherwise, placed at chosen misalignments inside larger buffers.
class Copies {
public:
    // offsets[i]: where copy i starts past the start of its buffer; one copy each.
    Copies(std::size_t len, const std::vector<std::size_t>& offsets, std::size_t offset_out, unsigned seed)
        : len_(len), rng_(seed), store_(offsets.size()), copy_(offsets.size())
    {
        original_.resize(len);
        for (auto& byte : original_)
            byte = static_cast<unsigned char>(rng_());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            store_[i].assign(offsets[i] + len + 64, 0xA5);
            std::copy(original_.begin(), original_.end(), store_[i].begin() + static_cast<std::ptrdiff_t>(offsets[i]));
            copy_[i] = store_[i].data() + offsets[i];
        }
        // Guard bytes around the output show a write outside [0, len).
        out_store_.assign(offset_out + len + 64, kGuard);
        out_ = out_store_.data() + offset_out;
    }

    Copies(std::size_t len, std::size_t offset_a, std::size_t offset_b, std::size_t offset_c,
           std::size_t offset_out, unsigned seed)
        : Copies(len, {offset_a, offset_b, offset_c}, offset_out, seed)
    {
    }

    // Damages about one position in eight, in one copy chosen at random.
    void damage_one_copy_here_and_there()
    {
        for (std::size_t k = 0; k < len_; ++k) {
            if (rng_() % 8 != 0)
                continue;
            unsigned char* p = copy_[rng_() % copy_.size()] + k;
            *p = static_cast<unsigned char>(*p ^ (1 + rng_() % 255));
        }
    }

    // Damages each byte of each copy with chance 1 in one_in (never when one_in is 0),
    // to one of spread other values: with a small spread damaged bytes often agree
    // with each other, so a wrong value can recur before the original does.
    void damage_everywhere(unsigned one_in, unsigned spread)
    {
        if (one_in == 0)
            return;
        for (unsigned char* copy : copy_)
            for (std::size_t k = 0; k < len_; ++k)
                if (rng_() % one_in == 0)
                    copy[k] = static_cast<unsigned char>(copy[k] ^ (1 + rng_() % spread));
    }

    // Makes all copies differ at k.
    void undecide(std::size_t k)
    {
        for (std::size_t i = 1; i < copy_.size(); ++i)
            copy_[i][k] = static_cast<unsigned char>(copy_[0][k] ^ i);
    }

    std::vector<const unsigned char*> inputs() const { return {copy_.begin(), copy_.end()}; }
    const unsigned char* a() const { return copy_[0]; }
    const unsigned char* b() const { return copy_[1]; }
    const unsigned char* c() const { return copy_[2]; }
    unsigned char* out() { return out_; }
    const Bytes& original() const { return original_; }

    bool guards_intact() const
    {
        const std::size_t before = static_cast<std::size_t>(out_ - out_store_.data());
        for (std::size_t i = 0; i < before; ++i)
            if (out_store_[i] != kGuard)
                return false;
        for (std::size_t i = before + len_; i < out_store_.size(); ++i)
            if (out_store_[i] != kGuard)
                return false;
        return true;
    }

private:
    static constexpr unsigned char kGuard = 0x5C;
    std::size_t len_;
    std::mt19937 rng_;
    Bytes original_;
    std::vector<Bytes> store_;
    std::vector<unsigned char*> copy_;
    Bytes out_store_;
    unsigned char* out_ = nullptr;
};

// ---- The rule, row by row -------------------------------------------------------------

struct RuleRow {
    const char* name;
    std::vector<unsigned char> bytes;  // one per input
    bool decided;
    unsigned char value;
};

void PrintTo(const RuleRow& row, std::ostream* os)
{
    *os << row.name;
}

class VoteRule : public testing::TestWithParam<RuleRow> {};

TEST_P(VoteRule, ByteAndEveryPathAgreeInEveryLane)
{
    const RuleRow& row = GetParam();
    const int count = static_cast<int>(row.bytes.size());
    std::vector<const unsigned char*> one;
    for (const unsigned char& byte : row.bytes)
        one.push_back(&byte);
    unsigned char value = 0x77;
    EXPECT_EQ(vote_byte(one.data(), count, 0, &value), row.decided);
    EXPECT_EQ(value, row.decided ? row.value : 0x77) << "undecided must leave *value alone";

    // The row at every lane of two 64-byte steps and a ragged tail where the inputs
    // otherwise agree, so each lane is settled apart from its neighbours, through each
    // path's vote of any count and, for three inputs, its vote of three.
    const std::size_t len = 2 * 64 + 37;
    for (const VotePath& path : vote_paths()) {
        for (std::size_t lane = 0; lane < len; ++lane) {
            std::vector<Bytes> copies(row.bytes.size(), Bytes(len, 0x10));
            std::vector<const unsigned char*> in;
            for (std::size_t i = 0; i < copies.size(); ++i) {
                copies[i][lane] = row.bytes[i];
                in.push_back(copies[i].data());
            }
            // The vote of three leaves some byte at an undecided position, any count 0.
            const auto check = [&](const char* vote, const Bytes& out, std::size_t first, bool zero_undecided) {
                ASSERT_EQ(first, row.decided ? len : lane) << path.name << " " << vote << " lane " << lane;
                if (row.decided || zero_undecided) {
                    ASSERT_EQ(out[lane], row.decided ? row.value : 0) << path.name << " " << vote << " lane " << lane;
                }
                for (std::size_t k = 0; k < len; ++k)
                    if (k != lane) {
                        ASSERT_EQ(out[k], 0x10) << path.name << " " << vote << " lane " << lane << " k " << k;
                    }
            };
            Bytes out(len, 0xEE);
            check("any count", out, path.vote_any(in.data(), count, len, out.data()), true);
            if (count == 3) {
                std::fill(out.begin(), out.end(), 0xEE);
                check("three", out, path.vote3(in[0], in[1], in[2], len, out.data()), false);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vote, VoteRule, testing::Values(
    RuleRow{"all_equal",           {0x41, 0x41, 0x41},                        true,  0x41},
    RuleRow{"first_two_agree",     {0x41, 0x41, 0x42},                        true,  0x41},
    RuleRow{"one_and_three",       {0x41, 0x42, 0x41},                        true,  0x41},
    RuleRow{"two_and_three",       {0x42, 0x41, 0x41},                        true,  0x41},
    RuleRow{"all_differ",          {0x41, 0x42, 0x43},                        false, 0},
    RuleRow{"bit_patterns",        {0x00, 0xFF, 0xFF},                        true,  0xFF},
    RuleRow{"all_differ_bits",     {0x00, 0xFF, 0x0F},                        false, 0},
    RuleRow{"two_agree",           {'a', 'a'},                                true,  'a'},
    RuleRow{"two_differ",          {'a', 'b'},                                false, 0},
    RuleRow{"first_pair_not_most", {'a', 'a', 'b', 'b', 'b'},                 true,  'a'},
    RuleRow{"first_recurs_last",   {'a', 'b', 'c', 'b', 'a'},                 true,  'a'},
    RuleRow{"earlier_input_first", {'a', 'b', 'c', 'c', 'b'},                 true,  'b'},
    RuleRow{"two_pairs_of_four",   {'b', 'a', 'a', 'b'},                      true,  'b'},
    RuleRow{"only_last_two_of_9",  {'1', '2', '3', '4', '5', '6', '7', 'x', 'x'}, true, 'x'},
    RuleRow{"all_nine_differ",     {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, false, 0},
    RuleRow{"zero_byte_decided",   {0x00, 0xFF, 0x00, 0xFF},                  true,  0x00},
    RuleRow{"high_bit_patterns",   {0x7F, 0x80, 0xFF, 0x80, 0x7F},            true,  0x7F}),
    [](const testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.name); });

// ---- Any count of inputs -------------------------------------------------------------

class AnyCount : public testing::TestWithParam<int> {};

TEST_P(AnyCount, FollowsTheRuleOnSmallAlphabets)
{
    // Few distinct byte values make every kind of recurrence common: early, late, none.
    const int count = GetParam();
    std::mt19937 rng(1000 + count);
    const std::size_t len = 4099;
    std::vector<Bytes> copies(count, Bytes(len));
    std::vector<const unsigned char*> in;
    for (auto& copy : copies) {
        for (auto& byte : copy)
            byte = static_cast<unsigned char>('a' + rng() % (count + 1));
        in.push_back(copy.data());
    }

    for (std::size_t k = 0; k < len; ++k) {
        unsigned char value = 0;
        const auto expected = rule(in, k);
        ASSERT_EQ(vote_byte(in.data(), count, k, &value), expected.has_value()) << "at " << k;
        if (expected) {
            ASSERT_EQ(value, *expected) << "at " << k;
        }
    }

    Bytes out(len);
    const std::size_t first = vote_block(in.data(), count, len, out.data());
    expect_rule(in, len, out.data(), first);
    if (count != 3) {
        // Every count but three leaves 0 at the undecided positions, as it always has.
        Bytes want;
        EXPECT_EQ(first, byte_loop(in, len, &want));
        EXPECT_EQ(out, want);
    }
    expect_rule(in, 0, out.data(), vote_block(in.data(), count, 0, out.data()));
}

INSTANTIATE_TEST_SUITE_P(Vote, AnyCount, testing::Range(1, 10),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_inputs";
                         });

TEST(Vote, EarliestRecurringInputWinsNotTheMostCommonByte)
{
    // Input 1's byte recurs once, later; "b" is the most common byte but comes second.
    const unsigned char bytes[5] = {'a', 'b', 'b', 'b', 'a'};
    const unsigned char* in[5] = {&bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4]};
    unsigned char value = 0;
    ASSERT_TRUE(vote_byte(in, 5, 0, &value));
    EXPECT_EQ(value, 'a');
}

// Voting again where inputs are absent follows the rule over the present ones at every
// position, whether two are present (compared a stretch at a time) or more; agreeing
// and disagreeing bytes lie on both sides of the stretches' edges.
TEST(Vote, AgainOverThePresentInputsFollowsTheRuleAtEveryPosition)
{
    std::mt19937 rng(41);
    for (int count = 2; count <= 5; ++count) {
        for (const std::size_t len : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1000}}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", len " + std::to_string(len));
            // Mostly equal copies, with a few differing bytes: long agreeing stretches.
            std::vector<std::vector<unsigned char>> bytes(static_cast<std::size_t>(count),
                                                          std::vector<unsigned char>(len, 0x5A));
            for (auto& b : bytes)
                for (std::size_t k = 0; k < len; ++k)
                    if (rng() % 16 == 0 || k == 63 || k == 64)
                        b[k] = static_cast<unsigned char>(rng() % 3);
            std::vector<const unsigned char*> in;
            for (const auto& b : bytes)
                in.push_back(b.data());
            // Each input absent over one stretch of its own, some over all of it.
            const std::uint64_t offset = 4096;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> absent(static_cast<std::size_t>(count));
            std::vector<StretchList> lists(static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < absent.size(); ++i) {
                auto& [from, to] = absent[i];
                from = offset + rng() % len;
                to = std::min<std::uint64_t>(offset + len, from + rng() % (len + 1));
                lists[i].add({from, to - from});
            }
            auto is_absent = [&](int i, std::uint64_t at) {
                const auto& [from, to] = absent[static_cast<std::size_t>(i)];
                return from <= at && at < to;
            };
            std::vector<unsigned char> out(len, 0xEE);
            const bool undecided = vote_present(in.data(), count, len, offset, lists, 0xFF, out.data());

            bool any_undecided = false;
            for (std::size_t k = 0; k < len; ++k) {
                bool present[5];
                bool any_absent = false;
                for (int i = 0; i < count; ++i) {
                    present[i] = !is_absent(i, offset + k);
                    any_absent |= !present[i];
                }
                if (!any_absent) {
                    EXPECT_EQ(out[k], 0xEE) << "a position with every input present is left as it was, at " << k;
                    continue;
                }
                unsigned char expected = 0;
                if (!vote_byte_present(in.data(), count, present, k, &expected)) {
                    expected = 0xFF;
                    any_undecided = true;
                }
                EXPECT_EQ(out[k], expected) << "at " << k;
            }
            EXPECT_EQ(undecided, any_undecided);
        }
    }
}

// ---- Each three-input path ------------------------------------------------------------

class ThreeInputPath : public testing::TestWithParam<VotePath> {};

TEST_P(ThreeInputPath, RepairsDamageInOneCopyAtAnyLengthAndAlignment)
{
    const VotePath& path = GetParam();
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129,
                                   191, 1000, 4096 + 17, 128 * 1024, 128 * 1024 + 5};
    unsigned seed = 1;
    for (const std::size_t len : lengths) {
        for (std::size_t shift : {0, 1, 3, 7, 13, 33, 63}) {
            // Each pointer misaligned differently, so no two share a lane boundary.
            Copies copies(len, shift, (shift * 5) % 64, (shift * 11) % 64, (shift * 3) % 64, seed++);
            copies.damage_one_copy_here_and_there();
            const std::size_t first = path.vote3(copies.a(), copies.b(), copies.c(), len, copies.out());
            EXPECT_EQ(first, len) << path.name << " len " << len << " shift " << shift;
            ASSERT_TRUE(std::equal(copies.original().begin(), copies.original().end(), copies.out()))
                << path.name << " len " << len << " shift " << shift;
            EXPECT_TRUE(copies.guards_intact()) << path.name << " len " << len << " shift " << shift;
        }
    }
}

TEST_P(ThreeInputPath, FindsAnUndecidedByteInEveryLaneAndAtBlockEdges)
{
    // A stretch of 4 × 64 + 37 bytes: four full wide steps and a ragged tail, so every
    // lane of every width is hit, as are the first and last byte of each step.
    const VotePath& path = GetParam();
    const std::size_t len = 4 * 64 + 37;
    for (std::size_t at = 0; at < len; ++at) {
        Copies copies(len, 1, 2, 3, 5, static_cast<unsigned>(at));
        copies.damage_one_copy_here_and_there();
        copies.undecide(at);
        const std::size_t first = path.vote3(copies.a(), copies.b(), copies.c(), len, copies.out());
        ASSERT_EQ(first, at) << path.name;
        ASSERT_TRUE(copies.guards_intact()) << path.name << " at " << at;
        // Every other position still holds the original byte.
        for (std::size_t k = 0; k < len; ++k)
            if (k != at) {
                ASSERT_EQ(copies.out()[k], copies.original()[k]) << path.name << " at " << at << " k " << k;
            }
    }
}

TEST_P(ThreeInputPath, VotesTheWholeRangePastTheFirstUndecidedByte)
{
    // The caller walks on from the returned position, so later decided bytes must
    // already be right and only the earliest undecided one is reported.
    const VotePath& path = GetParam();
    const std::size_t len = 128 * 1024 + 3;
    Copies copies(len, 0, 0, 0, 0, 77);
    copies.damage_one_copy_here_and_there();
    const std::size_t planted[] = {len - 1, 70000, 64, 4095, 63};
    for (const std::size_t k : planted)
        copies.undecide(k);
    const std::size_t first = path.vote3(copies.a(), copies.b(), copies.c(), len, copies.out());
    EXPECT_EQ(first, 63u) << path.name;
    expect_rule(copies.inputs(), len, copies.out(), first);
}

TEST_P(ThreeInputPath, MatchesTheRuleOnUnrelatedCopies)
{
    // Three unrelated random copies over a small alphabet: decided and undecided
    // positions everywhere, in every pattern of agreement.
    const VotePath& path = GetParam();
    std::mt19937 rng(4242);
    for (const std::size_t len : {1, 5, 64, 200, 4096 + 13}) {
        Bytes a(len), b(len), c(len), out(len);
        for (std::size_t k = 0; k < len; ++k) {
            a[k] = static_cast<unsigned char>(rng() % 4);
            b[k] = static_cast<unsigned char>(rng() % 4);
            c[k] = static_cast<unsigned char>(rng() % 4);
        }
        const std::size_t first = path.vote3(a.data(), b.data(), c.data(), len, out.data());
        expect_rule({a.data(), b.data(), c.data()}, len, out.data(), first);
    }
}

INSTANTIATE_TEST_SUITE_P(Vote, ThreeInputPath, testing::ValuesIn(vote_paths().begin(), vote_paths().end()),
                         [](const testing::TestParamInfo<VotePath>& info) {
                             return std::string(info.param.name);
                         });

// ---- Each path, any count of inputs ---------------------------------------------------

class AnyCountPath : public testing::TestWithParam<VotePath> {};

TEST_P(AnyCountPath, MatchesTheByteLoopOnRandomTables)
{
    struct Damage {
        unsigned one_in;  // chance of each byte of each copy, 0 for none
        unsigned spread;  // how many wrong values a damaged byte takes
    };
    const Damage damages[] = {{0, 3}, {4096, 3}, {64, 3}, {8, 3}, {2, 3}, {1, 3}, {1, 255}};
    const std::size_t lengths[] = {0, 1, 7, 9, 17, 31, 33, 63, 65, 127, 129, 1000, 4096 + 13};
    const VotePath& path = GetParam();
    unsigned seed = 1;
    for (const int count : {1, 2, 3, 4, 5, 7, 9, 16}) {
        std::vector<std::size_t> sizes(std::begin(lengths), std::end(lengths));
        if (count == 5 || count == 9)
            sizes.push_back(128 * 1024 + 5);  // a whole piece of a repair
        for (const std::size_t len : sizes) {
            for (const Damage& damage : damages) {
                // Each copy and the output misaligned differently.
                const std::size_t shift = seed % 64;
                std::vector<std::size_t> offsets;
                for (int i = 0; i < count; ++i)
                    offsets.push_back((shift * static_cast<std::size_t>(2 * i + 1)) % 64);
                Copies copies(len, offsets, (shift * 3) % 64, seed);
                copies.damage_everywhere(damage.one_in, damage.spread);
                // Every other table also has positions no two inputs agree on.
                if (seed++ % 2 == 1 && len > 0)
                    for (const std::size_t k : {len - 1, len / 2, len / 3})
                        copies.undecide(k);

                const std::vector<const unsigned char*> in = copies.inputs();
                Bytes want;
                const std::size_t want_first = byte_loop(in, len, &want);
                const std::size_t first = path.vote_any(in.data(), count, len, copies.out());
                const auto where = testing::Message() << path.name << ", " << count << " inputs, len " << len
                                                      << ", damage 1 in " << damage.one_in << " to "
                                                      << damage.spread << " values";
                ASSERT_EQ(first, want_first) << where;
                ASSERT_TRUE(std::equal(want.begin(), want.end(), copies.out())) << where;
                ASSERT_TRUE(copies.guards_intact()) << where;
            }
        }
    }
}

TEST_P(AnyCountPath, FindsTheFirstUndecidedByteInEveryLane)
{
    // Four 64-byte steps and a ragged tail, with a second undecided byte later on:
    // only the earliest is reported, and everything past it is still voted.
    const VotePath& path = GetParam();
    const std::size_t len = 4 * 64 + 37;
    for (const int count : {2, 5, 9}) {
        for (std::size_t at = 0; at < len; ++at) {
            Copies copies(len, std::vector<std::size_t>(static_cast<std::size_t>(count), 3), 5,
                          static_cast<unsigned>(at));
            if (count > 2)
                copies.damage_one_copy_here_and_there();
            copies.undecide(at);
            copies.undecide((at + 101) % len > at ? (at + 101) % len : len - 1);
            const std::vector<const unsigned char*> in = copies.inputs();
            Bytes want;
            ASSERT_EQ(byte_loop(in, len, &want), at);
            ASSERT_EQ(path.vote_any(in.data(), count, len, copies.out()), at) << path.name << ", " << count;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), copies.out())) << path.name << " at " << at;
            ASSERT_TRUE(copies.guards_intact()) << path.name << " at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vote, AnyCountPath, testing::ValuesIn(vote_paths().begin(), vote_paths().end()),
                         [](const testing::TestParamInfo<VotePath>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
