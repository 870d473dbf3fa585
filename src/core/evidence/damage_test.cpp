// SPDX-License-Identifier: MIT
// The damage count against a plain reference: the copies are damaged at stated
// places, a real run is watched through its disk, and every count, range and
// undecided position must match what a position-by-position walk over the files finds.

#include "evidence/damage.h"


#include "run/repair.h"
#include "testutil.h"
#include "vote/vote.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <ostream>

// Ranges print readably in failure messages.
void PrintTo(const ByteRange& r, std::ostream* os)
{
    *os << "[" << r.offset << ", +" << r.length << ", lost " << r.lost << "]";
}

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t kPiece = 128 * KiB;  // the run's piece: damage across its edges too

// ---- The plain reference ----------------------------------------------------------

struct Expected {
    std::vector<std::uint64_t> lost;
    std::vector<std::vector<ByteRange>> ranges;  // per input, then the undecided positions
    std::vector<std::uint64_t> undecided;
    std::vector<std::vector<unsigned char>> values;
};

// Walks positions [0, length) one by one with the vote's own rule.
Expected reference(const std::vector<Bytes>& copies, std::uint64_t length, std::uint64_t gap)
{
    const int count = static_cast<int>(copies.size());
    Expected e;
    e.lost.assign(count, 0);
    e.ranges.assign(count + 1, {});
    auto add = [&](int t, std::uint64_t k) {
        auto& r = e.ranges[t];
        if (!r.empty() && k - r.back().end() < gap) {
            r.back().length = k + 1 - r.back().offset;
            ++r.back().lost;
        } else {
            r.push_back({k, 1, 1});
        }
    };
    std::vector<const unsigned char*> in;
    for (const auto& c : copies)
        in.push_back(c.data());
    for (std::uint64_t k = 0; k < length; ++k) {
        unsigned char v;
        if (vote_byte(in.data(), count, k, &v)) {
            for (int i = 0; i < count; ++i)
                if (copies[i][k] != v) {
                    ++e.lost[i];
                    add(i, k);
                }
        } else {
            add(count, k);
            e.undecided.push_back(k);
            std::vector<unsigned char> vals;
            for (int i = 0; i < count; ++i)
                vals.push_back(copies[i][k]);
            e.values.push_back(vals);
        }
    }
    return e;
}

template <typename T>
std::vector<T> first(const std::vector<T>& v, std::size_t n)
{
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

void expect_matches(const DamageCount& d, const Expected& e)
{
    const auto& lim = d.limits();
    for (int i = 0; i < d.count(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i + 1));
        EXPECT_EQ(d.lost(i), e.lost[i]);
        EXPECT_EQ(d.range_count(i), e.ranges[i].size());
        EXPECT_EQ(d.ranges(i), first(e.ranges[i], lim.max_ranges));
    }
    EXPECT_EQ(d.undecided(), e.undecided.size());
    EXPECT_EQ(d.undecided_range_count(), e.ranges[d.count()].size());
    EXPECT_EQ(d.undecided_ranges(), first(e.ranges[d.count()], lim.max_ranges));
    ASSERT_EQ(d.undecided_listed(), std::min(e.undecided.size(), lim.max_undecided));
    for (std::size_t n = 0; n < d.undecided_listed(); ++n) {
        EXPECT_EQ(d.undecided_offset(n), e.undecided[n]);
        const auto v = d.undecided_values(n);
        EXPECT_EQ(std::vector<unsigned char>(v.begin(), v.end()), e.values[n]);
    }
}

class Report : public testing::Test, protected CountedRun {};

// ---- Planted damage, row by row -----------------------------------------------------

using Plant = std::function<void(std::vector<Bytes>&)>;

struct DamageCase {
    const char* name;
    std::size_t size;  // of the original; the plant may shorten copies
    int count;
    Plant plant;
    bool clean;  // no undecided position
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class ReportDamage : public Report, public testing::WithParamInterface<DamageCase> {};

TEST_P(ReportDamage, MatchesThePlainReference)
{
    const DamageCase& c = GetParam();
    const Bytes original = random_bytes(c.size, 42);
    std::vector<Bytes> copies(static_cast<std::size_t>(c.count), original);
    c.plant(copies);

    // Undecided positions are answered No: they get 0xFF and the run goes on.
    EXPECT_EQ(run(copies, std::vector<int>(100000, IDNO)), c.clean);
    EXPECT_EQ(damage->length(), output_size());
    expect_matches(*damage, reference(copies, damage->length(), damage->limits().gap));
}

const std::size_t kTwoBlocks = 2 * kBlockSize + 777;

INSTANTIATE_TEST_SUITE_P(Planted, ReportDamage, testing::Values(
    DamageCase{"intact", 3 * MiB, 3, [](auto&) {}, true},
    DamageCase{"scattered_bytes", 3 * MiB, 3, [](auto& c) {
        flip(c[0], 5, 6);
        flip(c[1], 70000, 70001);
        flip(c[2], 2 * MiB + 1, 2 * MiB + 2);
        flip(c[0], 3 * MiB - 1, 3 * MiB);
    }, true},
    DamageCase{"zeroed_4k_sector", 3 * MiB, 3, [](auto& c) { fill(c[1], 1 * MiB + 4096, 1 * MiB + 8192, 0); }, true},
    DamageCase{"across_the_block_edge", kTwoBlocks, 3, [](auto& c) {
        flip(c[1], kBlockSize - 100, kBlockSize + 100);
        flip(c[0], 2 * kBlockSize - 1, 2 * kBlockSize);  // last byte of block 1
        flip(c[2], 2 * kBlockSize, 2 * kBlockSize + 1);  // first byte of block 2
    }, true},
    DamageCase{"across_piece_edges", 3 * MiB, 3, [](auto& c) {
        flip(c[0], kPiece - 3, kPiece + 3);
        flip(c[2], 5 * kPiece - 1, 5 * kPiece);
        flip(c[2], 5 * kPiece + 10, 5 * kPiece + 11);  // within the gap: one range
    }, true},
    DamageCase{"across_chunk_words", 1 * MiB, 3, [](auto& c) {
        flip(c[1], 63, 65);
        flip(c[1], 200, 329);
    }, true},
    DamageCase{"gap_edge_merges_or_not", 1 * MiB, 3, [](auto& c) {
        flip(c[0], 1000, 1001);
        flip(c[0], 1001 + 4095, 1002 + 4095);  // 4,095 agreeing bytes between: one range
        flip(c[1], 20000, 20001);
        flip(c[1], 20001 + 4096, 20002 + 4096);  // 4,096 between: two ranges
    }, true},
    DamageCase{"at_the_end_of_the_shortest_copy", kTwoBlocks, 3, [](auto& c) {
        c[2].resize(kTwoBlocks - 500);
        flip(c[2], c[2].size() - 3, c[2].size());  // its very last bytes
        flip(c[0], c[2].size(), c[2].size() + 10);  // just past the end: does not count
    }, true},
    DamageCase{"shortest_copy_ends_on_a_block_edge", kTwoBlocks, 3, [](auto& c) {
        c[0].resize(kBlockSize);
        flip(c[1], kBlockSize - 1, kBlockSize + 5);
    }, true},
    DamageCase{"undecided_positions", kTwoBlocks, 3, [](auto& c) {
        for (std::size_t k : {std::size_t{7}, kPiece - 1, kPiece, kBlockSize - 1, kBlockSize, kTwoBlocks - 1}) {
            c[1][k] ^= 0x01;
            c[2][k] ^= 0x02;
        }
        flip(c[0], 300, 310);  // and losses beside them
    }, false},
    DamageCase{"undecided_value_equal_to_the_placeholder", 64 * KiB, 3, [](auto& c) {
        // The vectorised vote leaves the bitwise majority at an undecided position,
        // here 0x03: one copy holds it and must not count as the winner.
        c[0][100] = 0x01;
        c[1][100] = 0x02;
        c[2][100] = 0x03;
    }, false},
    DamageCase{"one_copy_much_worse", 3 * MiB, 3, [](auto& c) {
        const Bytes noise = random_bytes(3 * MiB, 9);
        fill(c[1], 0, 3 * MiB, 0);
        for (std::size_t k = 0; k < 3 * MiB; k += 3)
            c[1][k] = noise[k];
    }, true},
    DamageCase{"four_inputs", 1 * MiB, 4, [](auto& c) {
        flip(c[0], 10, 20);
        flip(c[3], 15, 30);
        c[1][500] = 1; c[2][500] = 2; c[3][500] = 3; c[0][500] = 4;  // all differ
        c[0][600] = 9; c[2][600] = 9;                                  // 1 and 3 win over 2 and 4
    }, false},
    DamageCase{"five_inputs_odd_tail", 1 * MiB + 13, 5, [](auto& c) { flip(c[4], 1 * MiB + 1, 1 * MiB + 13); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs that end early -------------------------------------------------------------

TEST_F(Report, AStoppedRunCountsOnlyTheBlocksWritten)
{
    const Bytes original = random_bytes(3 * kBlockSize, 5);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 1000, 1010);  // block 0: written
    const std::size_t stop = kBlockSize + 77;
    copies[0][stop] = 'a';
    copies[1][stop] = 'b';
    copies[2][stop] = 'c';
    flip(copies[1], kBlockSize + 10, kBlockSize + 20);  // block 1, before the stop: never written

    EXPECT_FALSE(run(copies, {IDYES}));
    EXPECT_EQ(host->undecided, (std::vector<std::uint64_t>{stop}));
    EXPECT_EQ(host->stop_values, (std::vector<unsigned char>{'a', 'b', 'c'}));
    EXPECT_EQ(damage->length(), kBlockSize);
    EXPECT_EQ(output_size(), kBlockSize);
    expect_matches(*damage, reference(copies, kBlockSize, 4096));
    EXPECT_EQ(damage->lost(1), 0u);
    EXPECT_EQ(damage->undecided(), 0u);
}

TEST_F(Report, AReadErrorForgetsTheBlockItCut)
{
    const Bytes original = random_bytes(2 * kBlockSize, 6);
    std::vector<Bytes> copies(3, original);
    flip(copies[2], 10, 11);
    flip(copies[2], kBlockSize + 10, kBlockSize + 11);
    names = {dir.file("in1"), dir.file("in2"), dir.file("in3")};
    for (int i = 0; i < 3; ++i)
        write_file(names[i], copies[i]);
    struct stat st;
    ASSERT_EQ(::stat(names[1].c_str(), &st), 0);
    const ino_t victim = st.st_ino;
    // The device went away: not a medium error, the run cannot read around it.
    FaultyDisk faults(reads_that_fail(victim, kBlockSize + 3 * MiB, ENXIO));
    DamageCount d(3);
    CountingHost h(d, {});
    h.disk = &faults;
    EXPECT_FALSE(h.run(dir.file("out"), names));
    d.finish();
    EXPECT_EQ(d.length(), kBlockSize);
    EXPECT_EQ(d.lost(2), 1u);
    EXPECT_EQ(d.ranges(2), (std::vector<ByteRange>{{{10, 1}, 1}}));
}

// ---- Bounded whatever the damage --------------------------------------------------

TEST_F(Report, CapsListsButKeepsTotalsExact)
{
    const Bytes original = random_bytes(kBlockSize + 5 * kPiece, 8);
    std::vector<Bytes> copies(3, original);
    for (std::size_t k = 100; k < original.size(); k += 10000)
        flip(copies[k / 10000 % 3], k, k + 1);
    for (std::size_t k = 50; k < original.size(); k += 70001) {
        copies[1][k] ^= 1;
        copies[2][k] ^= 2;
    }
    const ReportLimits small{.gap = 4096, .max_ranges = 3, .max_undecided = 2};
    run(copies, std::vector<int>(1000, IDNO), small);
    const Expected e = reference(copies, damage->length(), small.gap);
    ASSERT_GT(e.ranges[0].size(), 3u);
    ASSERT_GT(e.undecided.size(), 2u);
    expect_matches(*damage, e);
    EXPECT_EQ(damage->ranges(0).size(), 3u);
    EXPECT_EQ(damage->undecided_listed(), 2u);
}

TEST_F(Report, ACopyOfPureNoiseIsOneRange)
{
    const Bytes original = random_bytes(kBlockSize + 3 * kPiece + 5, 11);
    std::vector<Bytes> copies(3, original);
    copies[2] = random_bytes(original.size(), 12);
    EXPECT_TRUE(run(copies));
    const Expected e = reference(copies, damage->length(), damage->limits().gap);
    expect_matches(*damage, e);
    EXPECT_GT(damage->lost(2), original.size() / 2);
    EXPECT_EQ(damage->range_count(2), 1u) << "the agreeing bytes of noise are far shorter than the gap";
}

// ---- The stretches the settling may replace ------------------------------------------

// Every input's losses and the undecided positions, merged across inputs with the
// gap: the last ones kept, a stopped block forgotten.
TEST(DamageCountStretches, MergeAllInputsAndKeepTheLast)
{
    const Bytes original = random_bytes(3 * kBlockSize, 13);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 100, 110);
    flip(copies[1], 2000, 2001);           // 1,890 agreeing bytes after input 1's: the same stretch
    flip(copies[2], 10000, 10004);         // far enough: a stretch of its own
    flip(copies[0], MiB, MiB + 1);
    flip(copies[1], 2 * MiB, 2 * MiB + 1);
    copies[0][2 * MiB + 5] ^= 1;           // undecided, inside the last stretch
    copies[1][2 * MiB + 5] ^= 2;
    const std::size_t stop = kBlockSize + 50;  // stopped here: block 1 is never written
    copies[0][stop] ^= 1;
    copies[1][stop] ^= 2;
    flip(copies[2], kBlockSize + 10, kBlockSize + 20);

    ScratchDir dir;
    const std::vector<std::string> names = write_copies(dir, copies);
    DamageCount d(3);
    d.keep_last_stretches(3);
    CountingHost host(d, {IDNO});  // No at 2 MiB + 5, then Yes: stop
    EXPECT_FALSE(host.run(dir.file("out"), names));
    d.finish();
    EXPECT_EQ(d.stretch_count(), 4u);
    EXPECT_EQ(d.last_stretches(), (std::vector<ByteRange>{{{10000, 4}, 4}, {{MiB, 1}, 1}, {{2 * MiB, 6}, 2}}));
}

// ---- Blocks voted while the block before is written -------------------------------

// The run counts the next block's pieces before it hears that the block before was
// written. Whatever was counted of a block never told written is forgotten: the count
// ends as if only the blocks written had been fed, whichever block's write failed.
TEST(DamageCountBlocks, ABlockNeverWrittenIsForgottenThoughTheNextWasCounted)
{
    constexpr std::size_t kBlock = 4 * kPiece;
    const std::size_t len = 3 * kBlock;
    Bytes a = random_bytes(len, 5), b = a, c = a;
    for (std::size_t at = 1000; at < len; at += kBlock / 3) {
        flip(b, at, at + 9);
        flip(c, at + 5000, at + 5001);
        c[at + 7000] ^= 1;
        b[at + 7000] ^= 2;  // undecided
    }
    Bytes out(len);
    auto feed_block = [&](DamageCount& d, std::size_t block) {
        for (std::size_t off = block * kBlock; off < (block + 1) * kBlock; off += kPiece) {
            const unsigned char* in[3] = {a.data() + off, b.data() + off, c.data() + off};
            vote_block(in, 3, kPiece, out.data() + off);
            d.piece_voted(in, 3, out.data() + off, kPiece, off);
        }
    };
    auto expect_same = [](const DamageCount& d, const DamageCount& only) {
        EXPECT_EQ(d.length(), only.length());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.lost(i), only.lost(i));
            EXPECT_EQ(d.range_count(i), only.range_count(i));
            EXPECT_EQ(d.ranges(i), only.ranges(i));
        }
        EXPECT_EQ(d.undecided(), only.undecided());
        EXPECT_EQ(d.undecided_ranges(), only.undecided_ranges());
        EXPECT_EQ(d.undecided_listed(), only.undecided_listed());
        EXPECT_EQ(d.stretch_count(), only.stretch_count());
        EXPECT_EQ(d.last_stretches(), only.last_stretches());
        EXPECT_EQ(d.map_bins().lost, only.map_bins().lost);
        EXPECT_EQ(d.map_bins().undecided, only.map_bins().undecided);
    };
    for (std::size_t failed = 0; failed < 3; ++failed) {
        SCOPED_TRACE("the write of block " + std::to_string(failed) + " fails");
        DamageCount d(3), only(3);
        d.keep_last_stretches(4);
        only.keep_last_stretches(4);
        // As the run tells it: block k voted, then block k + 1's pieces, then block k
        // written (or not), then block k + 1 voted.
        feed_block(d, 0);
        d.block_voted(nullptr, 0, kBlock);
        for (std::size_t k = 0; k < failed; ++k) {
            feed_block(d, k + 1);
            d.block_written(nullptr, k * kBlock, kBlock);
            d.block_voted(nullptr, (k + 1) * kBlock, kBlock);
            feed_block(only, k);
            only.block_written(nullptr, k * kBlock, kBlock);
        }
        if (failed + 1 < 3)
            feed_block(d, failed + 1);
        d.finish();
        only.finish();
        EXPECT_EQ(d.length(), failed * kBlock);
        expect_same(d, only);
    }
}

// ---- The map's bins ----------------------------------------------------------------

TEST(DamageCountBins, CoverTheLengthAndAddUpToTheCounts)
{
    // Pieces fed by hand: damage at the start, in the middle and the very end.
    const std::size_t len = 3 * MiB + 7;
    Bytes a = random_bytes(len, 1), b = a, c = a;
    flip(b, 0, 3);
    flip(c, MiB, MiB + 4096);
    flip(b, len - 1, len);
    c[2 * MiB] ^= 1;
    b[2 * MiB] ^= 2;  // undecided
    DamageCount d(3);
    const unsigned char* in[3];
    Bytes out(len);
    for (std::size_t off = 0; off < len; off += kPiece) {
        const std::size_t n = std::min(kPiece, len - off);
        in[0] = a.data() + off;
        in[1] = b.data() + off;
        in[2] = c.data() + off;
        vote_block(in, 3, n, out.data() + off);
        d.piece(in, out.data() + off, n, off);
        d.commit();
    }
    d.finish();
    const MapBins map = d.map_bins();
    EXPECT_LE(map.lost[0].size(), kMapBins);
    EXPECT_GT(map.lost[0].size(), kMapBins / 2);
    EXPECT_GE(map.lost[0].size() * map.bin_size, len);
    for (int i = 0; i < 3; ++i) {
        std::uint64_t sum = 0;
        for (auto v : map.lost[i])
            sum += v;
        EXPECT_EQ(sum, d.lost(i));
    }
    EXPECT_EQ(map.lost[1].front(), 3u);
    EXPECT_EQ(map.lost[1].back(), 1u);
    EXPECT_EQ(map.undecided[2 * MiB / map.bin_size], 1u);
}

}  // namespace
