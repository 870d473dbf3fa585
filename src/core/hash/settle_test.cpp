// SPDX-License-Identifier: MIT
// Settling by the hash on copies held in memory: the pass that hashes the vote's
// output and keeps the states, and the search over the stretches' ways.

#include "hash/settle.h"

#include "bad_medium.h"
#include "io/input_file.h"
#include "testutil.h"
#include "vote/vote.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t kPiece = 128 * KiB;
constexpr std::size_t kBlock = 1 * MiB;  // commits every few pieces, as the run's blocks do

// The vote's output, 0xFF where no two agree, as the run writes it going on; inputs
// absent at a position are left out of its vote.
Bytes vote_output(const std::vector<Bytes>& copies, const AbsentRanges* absent = nullptr)
{
    std::vector<const unsigned char*> in;
    for (const Bytes& c : copies)
        in.push_back(c.data());
    const int count = static_cast<int>(in.size());
    Bytes out(copies[0].size());
    const std::unique_ptr<bool[]> present(new bool[in.size()]);
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (int i = 0; i < count; ++i)
            present[static_cast<std::size_t>(i)] = !absent || !absent->of(i).meets({k, 1});
        if (!vote_byte_present(in.data(), count, present.get(), k, &out[k]))
            out[k] = 0xFF;
    }
    return out;
}

class MemorySource : public SettleSource {
public:
    explicit MemorySource(const std::vector<Bytes>& copies, const AbsentRanges* absent = nullptr)
        : copies_(copies), voted_(vote_output(copies, absent)), absent_(absent)
    {
    }
    int count() const override { return static_cast<int>(copies_.size()); }
    std::uint64_t length() const override { return voted_.size(); }
    bool voted(std::uint64_t offset, unsigned char* buf, std::size_t len) override
    {
        std::memcpy(buf, voted_.data() + offset, len);
        return true;
    }
    bool input(int i, std::uint64_t offset, unsigned char* buf, std::size_t len) override
    {
        if (i == failing_input)
            return false;
        if (absent(i, offset, len))
            ++absent_reads;
        std::memcpy(buf, copies_[static_cast<std::size_t>(i)].data() + offset, len);
        return true;
    }
    bool absent(int i, std::uint64_t offset, std::uint64_t len) const override
    {
        return absent_ && absent_->of(i).meets({offset, len});
    }
    const Bytes& output() const { return voted_; }
    int failing_input = -1;
    int absent_reads = 0;  // reads that reached where an input was absent

private:
    const std::vector<Bytes>& copies_;
    Bytes voted_;
    const AbsentRanges* absent_;
};

// What the run's pass leaves for the settling: the last stretches with the states at
// their starts, counted and hashed piece by piece and block by block as the run does.
struct Pass {
    std::vector<SettleStart> starts;
    bool all_stretches = false;
    HashValue digest{};
    std::uint64_t stretch_count = 0;
};

Pass run_pass(const std::vector<Bytes>& copies, const Bytes& out, std::uint64_t max_tries,
              const AbsentRanges* absent = nullptr, HashKind kind = {})
{
    const std::size_t keep = stretches_within(max_tries);
    DamageCount damage(static_cast<int>(copies.size()));
    damage.keep_last_stretches(keep);
    PassHash hash(keep, kind);
    Bytes scratch = out;
    for (std::size_t block = 0; block < out.size(); block += kBlock) {
        const std::size_t block_end = std::min(out.size(), block + kBlock);
        for (std::size_t off = block; off < block_end; off += kPiece) {
            const std::size_t n = std::min(kPiece, block_end - off);
            std::vector<const unsigned char*> in;
            for (const Bytes& c : copies)
                in.push_back(c.data() + off);
            for (int i = 0; absent && i < static_cast<int>(copies.size()); ++i)
                for (const Stretch& e : absent->of(i).within({off, n}))
                    damage.absent(i, e.offset, e.length, Absence::Unreadable);
            damage.piece(in.data(), out.data() + off, n, off);
        }
        damage.commit();
        hash.add(out.data() + block, block_end - block, block, damage.last_stretches());
    }
    damage.finish();
    Pass p;
    for (const ByteRange& s : damage.last_stretches()) {
        const Hasher* state = hash.state_at(s.offset);
        EXPECT_NE(state, nullptr) << "no state kept at " << s.offset;
        if (state)
            p.starts.push_back({s, *state});
    }
    p.all_stretches = damage.stretch_count() == p.starts.size();
    p.stretch_count = damage.stretch_count();
    p.digest = hash.digest();
    return p;
}

TEST(StretchesWithin, CountsTheStretchesTheBudgetReaches)
{
    EXPECT_EQ(stretches_within(0), 0u);
    EXPECT_EQ(stretches_within(1), 1u);
    EXPECT_EQ(stretches_within(255), 8u);
    EXPECT_EQ(stretches_within(256), 9u);  // the 9th from the end changes first at try 2^8
}

TEST(PassHash, KeepsTheStateAtTheLastStarts)
{
    const Bytes data = random_bytes(3 * MiB + 5, 4);
    PassHash hash(2);
    const std::vector<ByteRange> starts = {{{100, 10}, 10}, {{MiB - 1, 3}, 3}, {{MiB, 1}, 1}, {{2 * MiB + 7, 1}, 1}};
    for (std::size_t at = 0; at < data.size(); at += MiB) {
        const std::size_t n = std::min(MiB, data.size() - at);
        hash.add(data.data() + at, n, at, starts);
    }
    EXPECT_EQ(hash.digest(), sha256_of(data.data(), data.size()));
    EXPECT_EQ(hash.length(), data.size());
    EXPECT_EQ(hash.state_at(100), nullptr) << "only the last two are kept";
    EXPECT_EQ(hash.state_at(MiB - 1), nullptr);
    for (std::uint64_t at : {std::uint64_t{MiB}, std::uint64_t{2 * MiB + 7}}) {
        const Hasher* state = hash.state_at(at);
        ASSERT_NE(state, nullptr) << at;
        Hasher resumed = *state;
        EXPECT_EQ(resumed.length(), at);
        resumed.update(data.data() + at, data.size() - at);
        EXPECT_EQ(resumed.digest(), hash.digest()) << at;
    }
}

// ---- The search, case by case --------------------------------------------------------

using Plant = std::function<void(std::vector<Bytes>&)>;

struct SettleCase {
    const char* name;
    std::size_t size;
    Plant plant;
    std::uint64_t max_tries;
    SettleResult::End end;
    std::uint64_t tries;
    std::vector<SettledStretch> changed;  // offsets and lengths filled by the case
    bool vote_is_wrong = true;
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class Settle : public testing::TestWithParam<SettleCase> {};

TEST_P(Settle, FindsTheOutputWithThePublishedHash)
{
    const SettleCase& c = GetParam();
    Bytes original = random_bytes(c.size, 77);
    for (unsigned char& b : original)
        b |= 1;  // no zero byte: a zero fill differs from it at every position
    std::vector<Bytes> copies(3, original);
    c.plant(copies);
    MemorySource source(copies);
    // SHA-256 hashes each try from its first stretch; CRC32 combines the parts' CRCs:
    // the same tries either way.
    for (const HashKind kind : {HashKind::of(HashAlgorithm::Sha256), HashKind::of(HashAlgorithm::Crc32)}) {
        SCOPED_TRACE(hash_label(kind));
        const Pass pass = run_pass(copies, source.output(), c.max_tries, nullptr, kind);
        const HashValue published = hash_of(kind, original.data(), original.size());
        ASSERT_EQ(pass.digest, hash_of(kind, source.output().data(), source.output().size()));
        ASSERT_EQ(!(pass.digest == published), c.vote_is_wrong);

        const SettleResult r = settle_by_hash(pass.starts, pass.all_stretches, published, source, c.max_tries);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.tries, c.tries);
        EXPECT_EQ(r.changed, c.changed);
        if (r.end == SettleResult::End::Matched) {
            // The stretches written in place make the published file.
            Bytes settled = source.output();
            for (const SettledStretch& s : r.changed)
                std::memcpy(settled.data() + s.stretch.offset, copies[s.inputs.front()].data() + s.stretch.offset,
                            s.stretch.length);
            EXPECT_EQ(settled, original);
        }
    }
}

// Stretches as the count merges them: the damaged positions of every input and the
// undecided ones, with fewer than 4,096 agreeing bytes between them.
SettledStretch stretch(std::uint64_t offset, std::uint64_t length, std::uint64_t lost, std::vector<int> inputs)
{
    return {{offset, length, lost}, std::move(inputs)};
}

const std::size_t kSize = 4 * MiB;
const std::size_t kZeroAt = 3 * MiB;

void zero_fill(std::vector<Bytes>& c, int i, int j, std::size_t at, std::size_t len)
{
    fill(c[i], at, at + len, 0);
    fill(c[j], at, at + len, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Settle, testing::Values(
    // Inputs 1 and 2 lost the same 4 KiB and outvote input 3; the last stretch (a
    // single byte of input 1, which the vote got right) is varied first.
    SettleCase{"shared_zero_fill_third_right", kSize, [](auto& c) {
        zero_fill(c, 0, 1, kZeroAt, 4096);
        flip(c[0], kSize - 10, kSize - 9);
    }, 256, SettleResult::End::Matched, 2, {stretch(kZeroAt, 4096, 4096, {2})}},
    // No two agree over 100 bytes; input 2 holds the right ones.
    SettleCase{"undecided_stretch_one_input_right", kSize, [](auto& c) {
        flip(c[0], 1000, 1100, 0x01);
        flip(c[2], 1000, 1100, 0x02);
    }, 256, SettleResult::End::Matched, 2, {stretch(1000, 100, 100, {1})}},
    SettleCase{"two_stretches_both_wrong", kSize, [](auto& c) {
        zero_fill(c, 0, 2, MiB, 512);
        zero_fill(c, 0, 2, kZeroAt, 512);
    }, 256, SettleResult::End::Matched, 3,
        {stretch(MiB, 512, 512, {1}), stretch(kZeroAt, 512, 512, {1})}},
    // No copy holds the right bytes at the undecided stretch: 3 ways besides the vote,
    // so 3 tries try everything.
    SettleCase{"every_combination_tried", kSize, [](auto& c) {
        flip(c[0], 5000, 5010, 0x01);
        flip(c[1], 5000, 5010, 0x02);
        flip(c[2], 5000, 5010, 0x04);
    }, 256, SettleResult::End::AllTried, 3, {}},
    SettleCase{"none_within_the_budget", kSize, [](auto& c) {
        for (std::size_t at = 0; at < 5 * 8192; at += 8192) {
            flip(c[0], at, at + 10, 0x01);
            flip(c[1], at, at + 10, 0x02);
            flip(c[2], at, at + 10, 0x04);
        }
    }, 100, SettleResult::End::BudgetSpent, 100, {}},
    // The stretch nearest the start needs changing while the budget reaches only the
    // last few: the search stops at its budget.
    SettleCase{"beyond_the_reach_of_the_budget", kSize, [](auto& c) {
        zero_fill(c, 0, 1, 100, 64);
        for (std::size_t at = MiB; at < MiB + 4 * 8192; at += 8192)
            flip(c[static_cast<std::size_t>(at / 8192) % 3], at, at + 1);
    }, 8, SettleResult::End::BudgetSpent, 8, {}}),
    [](const testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

TEST(SettleCost, ATryHashesFromItsStretchToTheEndOnly)
{
    const Bytes original = random_bytes(kSize, 5);
    std::vector<Bytes> copies(3, original);
    const std::size_t at = kSize - 64 * KiB;
    flip(copies[0], at, at + 10, 0x01);
    flip(copies[1], at, at + 10, 0x02);
    flip(copies[2], at, at + 10, 0x04);  // none right: every way is tried
    MemorySource source(copies);
    const Pass pass = run_pass(copies, source.output(), 256);
    const SettleResult r =
        settle_by_hash(pass.starts, pass.all_stretches, sha256_of(original.data(), original.size()), source, 256);
    EXPECT_EQ(r.end, SettleResult::End::AllTried);
    EXPECT_EQ(r.tries, 3u);
    EXPECT_EQ(r.bytes_hashed, 3 * (kSize - at));
}

TEST(SettleFailure, AnInputThatCannotBeReadEndsTheSearch)
{
    const Bytes original = random_bytes(MiB, 6);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 10, 20, 0x01);
    flip(copies[1], 10, 20, 0x02);
    MemorySource source(copies);
    source.failing_input = 2;
    const Pass pass = run_pass(copies, source.output(), 256);
    const SettleResult r =
        settle_by_hash(pass.starts, pass.all_stretches, sha256_of(original.data(), original.size()), source, 256);
    EXPECT_EQ(r.end, SettleResult::End::ReadFailed);
    EXPECT_EQ(r.tries, 0u);
    EXPECT_EQ(r.input, 2) << "the input that failed is named";
}

// Each stretch of each input is read once, however many tries there are, and the
// tries are told as they go.
TEST(SettleCost, EachStretchOfEachInputIsReadOnceAndTheTriesAreTold)
{
    class Counting : public MemorySource {
    public:
        using MemorySource::MemorySource;
        bool input(int i, std::uint64_t offset, unsigned char* buf, std::size_t len) override
        {
            read += len;
            return MemorySource::input(i, offset, buf, len);
        }
        std::uint64_t read = 0;
    };
    const Bytes original = random_bytes(kSize, 9);
    std::vector<Bytes> copies(3, original);
    for (std::size_t at : {std::size_t{1000}, std::size_t{40000}}) {
        flip(copies[0], at, at + 16, 0x01);
        flip(copies[1], at, at + 16, 0x02);  // copies[2] is right: the last try matches
    }
    Counting source(copies);
    const Pass pass = run_pass(copies, source.output(), 256);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    const SettleResult r = settle_by_hash(pass.starts, pass.all_stretches, sha256_of(original.data(), original.size()),
                                          source, 256, [&](std::uint64_t n, std::uint64_t of) { told.emplace_back(n, of); });
    ASSERT_EQ(r.end, SettleResult::End::Matched);
    EXPECT_EQ(r.tries, 15u);  // 4 ways at each stretch, the vote's own not counted
    EXPECT_EQ(source.read, 2 * 16 * 3u);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), std::make_pair(std::uint64_t{1}, std::uint64_t{15}));
    EXPECT_EQ(told.back(), std::make_pair(std::uint64_t{15}, std::uint64_t{15}));
}

// An input left out of the vote where it lay on bad sectors. The copy in memory still
// holds the original's bytes there (what the medium hid from the run): taking them,
// or reading there at all, would be a fault.
struct AbsentCase {
    const char* name;
    bool third_right;  // input 3 holds the original's bytes where 2 and 3 differ
    SettleResult::End end;
    std::uint64_t tries;
    std::vector<int> settled_by;  // the inputs of the one changed stretch, when matched
};

void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class SettleAbsent : public testing::TestWithParam<AbsentCase> {};

TEST_P(SettleAbsent, AnAbsentInputIsNeitherReadNorTaken)
{
    const AbsentCase& c = GetParam();
    const std::size_t at = 2 * MiB;
    const Bytes original = random_bytes(kSize, 21);
    std::vector<Bytes> copies(3, original);
    AbsentRanges absent(3);
    absent.add(0, at, 4096);
    // Inputs 2 and 3 differ over 100 bytes where input 1 is absent: no vote there.
    flip(copies[1], at + 100, at + 200, 0x01);
    if (!c.third_right)
        flip(copies[2], at + 100, at + 200, 0x02);
    MemorySource source(copies, &absent);
    const Pass pass = run_pass(copies, source.output(), 256, &absent);
    ASSERT_EQ(pass.starts.size(), 1u);

    const SettleResult r =
        settle_by_hash(pass.starts, pass.all_stretches, sha256_of(original.data(), original.size()), source, 256);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.tries, c.tries) << "the vote's bytes and inputs 2 and 3: no way of input 1";
    EXPECT_EQ(source.absent_reads, 0);
    if (r.end == SettleResult::End::Matched) {
        ASSERT_EQ(r.changed.size(), 1u);
        EXPECT_EQ(r.changed[0].inputs, c.settled_by) << "input 1 holds the same bytes but was not read";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettleAbsent, testing::Values(
    AbsentCase{"only_the_absent_input_right", false, SettleResult::End::AllTried, 2, {}},
    AbsentCase{"a_present_input_right", true, SettleResult::End::Matched, 2, {2}}),
    [](const testing::TestParamInfo<AbsentCase>& info) { return std::string(info.param.name); });

// The inputs read again from their files: an input's own bytes, and the vote as the
// run wrote it going on.
TEST(InputsSource, ReadsWhatTheRunWrote)
{
    const Bytes original = random_bytes(3 * MiB, 8);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 100, 200, 0x01);
    flip(copies[1], 150, 250, 0x02);  // undecided where both overlap
    flip(copies[2], 2 * MiB, 2 * MiB + 10);
    CountedRun run;
    run.run(copies, std::vector<int>(1000, IDNO));
    const Bytes written = read_file(run.dir.file("out"));
    InputFile files[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(files[i].open(run.names[i]));
    InputsSource source(files, 3, written.size());
    Bytes got(written.size());
    for (std::size_t at = 0; at < got.size(); at += MiB)
        ASSERT_TRUE(source.voted(at, got.data() + at, std::min(MiB, got.size() - at)));
    EXPECT_EQ(got, written);
    Bytes own(64);
    ASSERT_TRUE(source.input(1, 140, own.data(), own.size()));
    EXPECT_EQ(own, Bytes(copies[1].begin() + 140, copies[1].begin() + 204));
}

// Input 1 lies on a medium with a bad 4 KiB at 2 MiB, where the run left it out. A
// check voted again from the inputs: input 1 is not read there, its bytes beside the
// bad unit are (past the cache, whose page around the bad unit fails), and the vote
// leaves it out where the run did.
TEST(InputsSource, NeverReadsWhereAnInputWasAbsent)
{
    const std::uint64_t bad = 2 * MiB;
    const Bytes original = random_bytes(3 * MiB, 12);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], bad, bad + 4096);                 // what the medium hides: never to be read
    flip(copies[1], bad + 10, bad + 20, 0x01);        // inputs 2 and 3 differ where 1 is absent
    flip(copies[2], bad + 10, bad + 20, 0x02);
    fill(copies[1], bad + 30, bad + 40, 0x77);        // and input 3 holds the 0 an absent byte reads as
    fill(copies[2], bad + 30, bad + 40, 0);
    flip(copies[1], bad + 8192, bad + 8200, 0x04);    // input 1 and 3 outvote 2 beside the bad unit
    ScratchDir dir;
    const std::vector<std::string> names = write_copies(dir, copies);
    struct stat st;
    ASSERT_EQ(::stat(names[0].c_str(), &st), 0);
    BadMedium medium({{bad, 4096}}, {});
    medium.only = st.st_ino;
    InputFile files[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(files[i].open(names[static_cast<std::size_t>(i)], medium));
    AbsentRanges absent(3);
    absent.add(0, bad, 4096);

    InputsSource source(files, 3, original.size(), nullptr, &absent);
    Bytes got(original.size());
    for (std::size_t at = 0; at < got.size(); at += MiB)
        ASSERT_TRUE(source.voted(at, got.data() + at, MiB)) << at;
    Bytes expected = original;
    fill(expected, bad + 10, bad + 20, 0xFF);  // no vote over inputs 2 and 3 there
    fill(expected, bad + 30, bad + 40, 0xFF);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(source.absent(0, bad + 4095, 1));
    EXPECT_FALSE(source.absent(0, bad + 4096, 100));
    Bytes own(4096);
    ASSERT_TRUE(source.input(0, bad + 4096, own.data(), own.size()));
    EXPECT_EQ(own, Bytes(original.begin() + bad + 4096, original.begin() + bad + 8192));
    EXPECT_EQ(medium.failed, 0) << "a read reached the bad unit or its page";
    EXPECT_FALSE(medium.direct.empty()) << "near the bad unit input 1 is read past the cache";
}

}  // namespace
