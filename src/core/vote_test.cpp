#include "vote.h"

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

// Three copies of random data, each position damaged in at most one copy unless
// planted otherwise, placed at chosen misalignments inside larger buffers.
class Copies {
public:
    Copies(std::size_t len, std::size_t offset_a, std::size_t offset_b, std::size_t offset_c,
           std::size_t offset_out, unsigned seed)
        : len_(len), rng_(seed)
    {
        original_.resize(len);
        for (auto& byte : original_)
            byte = static_cast<unsigned char>(rng_());
        const std::size_t offsets[3] = {offset_a, offset_b, offset_c};
        for (int i = 0; i < 3; ++i) {
            store_[i].assign(offsets[i] + len + 64, 0xA5);
            std::copy(original_.begin(), original_.end(), store_[i].begin() + static_cast<std::ptrdiff_t>(offsets[i]));
            copy_[i] = store_[i].data() + offsets[i];
        }
        // Guard bytes around the output show a write outside [0, len).
        out_store_.assign(offset_out + len + 64, kGuard);
        out_ = out_store_.data() + offset_out;
    }

    // Damages about one position in eight, in one copy chosen at random.
    void damage_one_copy_here_and_there()
    {
        for (std::size_t k = 0; k < len_; ++k) {
            if (rng_() % 8 != 0)
                continue;
            unsigned char* p = copy_[rng_() % 3] + k;
            *p = static_cast<unsigned char>(*p ^ (1 + rng_() % 255));
        }
    }

    // Makes all three copies differ at k.
    void undecide(std::size_t k)
    {
        copy_[1][k] = static_cast<unsigned char>(copy_[0][k] ^ 0x01);
        copy_[2][k] = static_cast<unsigned char>(copy_[0][k] ^ 0x02);
    }

    std::vector<const unsigned char*> inputs() const { return {copy_[0], copy_[1], copy_[2]}; }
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
    Bytes store_[3];
    unsigned char* copy_[3] = {};
    Bytes out_store_;
    unsigned char* out_ = nullptr;
};

// ---- The three-input rule, row by row -------------------------------------------------

struct TruthRow {
    const char* name;
    unsigned char a, b, c;
    bool decided;
    unsigned char value;
};

void PrintTo(const TruthRow& row, std::ostream* os)
{
    *os << row.name;
}

class ThreeInputRule : public testing::TestWithParam<TruthRow> {};

TEST_P(ThreeInputRule, ByteAndEveryPathAgree)
{
    const TruthRow& row = GetParam();
    const unsigned char* in[3] = {&row.a, &row.b, &row.c};
    unsigned char value = 0x77;
    EXPECT_EQ(vote_byte(in, 3, 0, &value), row.decided);
    EXPECT_EQ(value, row.decided ? row.value : 0x77) << "undecided must leave *value alone";

    // The row at every lane of a 64-byte stretch of agreeing bytes, through each path.
    for (const VotePath& path : vote_paths()) {
        for (std::size_t lane = 0; lane < 64; ++lane) {
            Bytes a(64, 0x10), b(64, 0x10), c(64, 0x10), out(64, 0);
            a[lane] = row.a;
            b[lane] = row.b;
            c[lane] = row.c;
            const std::size_t first = path.vote3(a.data(), b.data(), c.data(), 64, out.data());
            if (row.decided) {
                EXPECT_EQ(first, 64u) << path.name << " lane " << lane;
                EXPECT_EQ(out[lane], row.value) << path.name << " lane " << lane;
            } else {
                EXPECT_EQ(first, lane) << path.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vote, ThreeInputRule, testing::Values(
    TruthRow{"all_equal",       0x41, 0x41, 0x41, true,  0x41},
    TruthRow{"first_two_agree", 0x41, 0x41, 0x42, true,  0x41},
    TruthRow{"one_and_three",   0x41, 0x42, 0x41, true,  0x41},
    TruthRow{"two_and_three",   0x42, 0x41, 0x41, true,  0x41},
    TruthRow{"all_differ",      0x41, 0x42, 0x43, false, 0},
    TruthRow{"bit_patterns",    0x00, 0xFF, 0xFF, true,  0xFF},
    TruthRow{"all_differ_bits", 0x00, 0xFF, 0x0F, false, 0}),
    [](const testing::TestParamInfo<TruthRow>& info) { return std::string(info.param.name); });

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
    expect_rule(in, len, out.data(), vote_block(in.data(), count, len, out.data()));
    expect_rule(in, 0, out.data(), vote_block(in.data(), count, 0, out.data()));
}

INSTANTIATE_TEST_SUITE_P(Vote, AnyCount, testing::Range(1, 7),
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

}  // namespace
