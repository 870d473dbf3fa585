// The damage report against a plain reference: the copies are damaged at stated
// places, a real run is watched through its hooks, and every count, range and
// undecided position must match what a position-by-position walk over the files finds.

#include "report.h"

#include "files.h"
#include "repair.h"
#include "testutil.h"
#include "vote.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <variant>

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
    // Counts decided positions where this copy's byte differs from the winner. An undecided
    // position adds nothing here for any input.
    std::vector<std::uint64_t> lost;
    std::vector<std::vector<ByteRange>> ranges;  // per input, then the undecided positions
    std::vector<std::uint64_t> undecided;
    // Runs parallel to undecided: values[n] holds one byte per input, in input order, for the
    // position undecided[n].
    std::vector<std::vector<unsigned char>> values;
};

// Walks positions [0, length) one by one with the vote's own rule.
Expected reference(const std::vector<Bytes>& copies, std::uint64_t length, std::uint64_t gap)
{
    const int count = static_cast<int>(copies.size());
    Expected e;
    e.lost.assign(count, 0);
    // The extra list at index count collects the ranges of undecided positions, so the same add()
    // serves both kinds.
    e.ranges.assign(count + 1, {});
    // Joins position k to the last range of list t when fewer than gap untouched positions lie
    // between them, otherwise opens a new range. With gap 4096 and a range {1000, 1, 1}, k = 5096
    // leaves 4095 between and gives {1000, 4097, 2}, while k = 5097 opens a second range.
    // Positions must arrive in rising order per list, or the unsigned subtraction wraps.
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
    // length must not exceed the shortest copy, because the copies are indexed below without a
    // bounds check.
    for (std::uint64_t k = 0; k < length; ++k) {
        unsigned char v;
        // v is read only when the vote succeeds; in the other branch no winner exists and the raw
        // bytes of the copies are kept instead.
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

// Returns the leading n items, or the whole list when it is shorter. This is how a capped list is
// compared with an uncapped reference.
template <typename T>
std::vector<T> first(const std::vector<T>& v, std::size_t n)
{
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

// Totals are compared in full, but lists only up to the caps in d.limits(), so the same check
// holds for runs that overflow a list and runs that do not.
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
    // The reference keeps the undecided ranges one place after the last input, hence the index
    // d.count().
    EXPECT_EQ(d.undecided_range_count(), e.ranges[d.count()].size());
    EXPECT_EQ(d.undecided_ranges(), first(e.ranges[d.count()], lim.max_ranges));
    // An ASSERT rather than an EXPECT, since the loop below uses this number to index the
    // reference. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(d.undecided_listed(), std::min(e.undecided.size(), lim.max_undecided));
    for (std::size_t n = 0; n < d.undecided_listed(); ++n) {
        EXPECT_EQ(d.undecided_offset(n), e.undecided[n]);
        const auto v = d.undecided_values(n);
        EXPECT_EQ(std::vector<unsigned char>(v.begin(), v.end()), e.values[n]);
    }
}

// ---- A run watched by a count -------------------------------------------------------

class CountingHost : public RecordingHost {
public:
    // Keeps a reference to d, so the count has to outlive this host.
    CountingHost(DamageCount& d, std::vector<int> answers) : RecordingHost(std::move(answers)), damage(d) {}
    // Hands the voted piece to the count while its block is still pending. The figures become part
    // of the report when block_written commits them, and the tests of stopped and failed runs rely
    // on that split.
    void piece_voted(const unsigned char* const* in, int, const unsigned char* out, std::size_t len,
                     std::uint64_t offset) override
    {
        damage.piece(in, out, len, offset);
    }
    void block_written(std::uint64_t, std::size_t) override { damage.commit(); }
    // The base class supplies the scripted answer. When a yes/no question gets anything but No,
    // the run is about to stop, so the bytes at the last undecided position are fetched now from
    // the pending part of the count: that block will not be written and so not committed.
    int message_box(const std::string& text, unsigned flags) override
    {
        const int answer = RecordingHost::message_box(text, flags);
        if (answer != IDNO && (flags & MB_YESNO) && !undecided.empty())
            stop_values = damage.pending_values(undecided.back());
        return answer;
    }
    DamageCount& damage;
    // Stays empty unless a yes/no question about an undecided position was answered with something
    // other than No.
    std::optional<std::vector<unsigned char>> stop_values;
};

class Report : public testing::Test {
protected:
    // Runs the copies through RepairFiles with a count watching; returns the result.
    bool run(const std::vector<Bytes>& copies, std::vector<int> answers = {}, ReportLimits limits = {})
    {
        // A test may call run() more than once, so names, count and host are rebuilt each time and
        // nothing carries over from the previous run.
        names.clear();
        for (std::size_t i = 0; i < copies.size(); ++i) {
            names.push_back(dir.file("in" + std::to_string(i + 1)));
            write_file(names.back(), copies[i]);
        }
        damage = std::make_unique<DamageCount>(static_cast<int>(copies.size()), limits);
        host = std::make_unique<CountingHost>(*damage, std::move(answers));
        const bool ok = RepairFiles(*host, dir.file("out"), static_cast<int>(names.size()), names.data());
        // finish() is called whether or not the repair succeeded, and before any test reads the
        // count.
        damage->finish();
        return ok;
    }
    std::uint64_t output_size() { return read_file(dir.file("out")).size(); }

    ScratchDir dir;
    std::vector<std::string> names;
    std::unique_ptr<DamageCount> damage;
    // Holds a reference to *damage. Members are destroyed in reverse order of declaration, so
    // being declared after damage means the host goes first.
    std::unique_ptr<CountingHost> host;
};

// ---- Planted damage, row by row -----------------------------------------------------

using Plant = std::function<void(std::vector<Bytes>&)>;

// Overwrites the half-open span [from, to). A byte that already had this value stays undamaged,
// which the reference sees too because it compares bytes. at() throws on a span past the end
// instead of writing outside the copy.
void set(Bytes& b, std::size_t from, std::size_t to, unsigned char value)
{
    for (std::size_t k = from; k < to; ++k)
        b.at(k) = value;
}
// XOR with a mask that is not zero changes each byte of [from, to), so the number of damaged bytes
// is exactly to - from. Flipping the same byte twice with one mask restores it.
void flip(Bytes& b, std::size_t from, std::size_t to, unsigned char mask = 0x5A)
{
    for (std::size_t k = from; k < to; ++k)
        b.at(k) ^= mask;
}

struct DamageCase {
    const char* name;
    std::size_t size;  // of the original; the plant may shorten copies
    int count;
    Plant plant;
    // Also the expected result of RepairFiles: the run returns false when a position stayed
    // undecided, even though it was carried on to the end.
    bool clean;  // no undecided position
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class ReportDamage : public Report, public testing::WithParamInterface<DamageCase> {};

TEST_P(ReportDamage, MatchesThePlainReference)
{
    const DamageCase& c = GetParam();
    // The seed is fixed, so a failing row fails the same way each time.
    const Bytes original = random_bytes(c.size, 42);
    std::vector<Bytes> copies(static_cast<std::size_t>(c.count), original);
    c.plant(copies);

    // Undecided positions are answered No: they get 0xFF and the run goes on.
    EXPECT_EQ(run(copies, std::vector<int>(100000, IDNO)), c.clean);
    // Checked against the real output file before the comparison, because the reference walks
    // exactly this many positions.
    EXPECT_EQ(damage->length(), output_size());
    expect_matches(*damage, reference(copies, damage->length(), damage->limits().gap));
}

// Two full blocks and a tail of 777 bytes, so a run crosses two block edges and ends in a partly
// filled block.
const std::size_t kTwoBlocks = 2 * BLOCK_SIZE + 777;

// Each row plants damage at a place where the count has to carry state over an edge or make a
// choice. The expected numbers are not written in the rows; the plain reference computes them from
// the same damaged copies.
INSTANTIATE_TEST_SUITE_P(Planted, ReportDamage, testing::Values(
    DamageCase{"intact", 3 * MiB, 3, [](auto&) {}, true},
    DamageCase{"scattered_bytes", 3 * MiB, 3, [](auto& c) {
        // Single bytes near the start, inside a piece, just past a piece edge and at the very last
        // position, spread over the three copies.
        flip(c[0], 5, 6);
        flip(c[1], 70000, 70001);
        flip(c[2], 2 * MiB + 1, 2 * MiB + 2);
        flip(c[0], 3 * MiB - 1, 3 * MiB);
    }, true},
    DamageCase{"zeroed_4k_sector", 3 * MiB, 3, [](auto& c) { set(c[1], 1 * MiB + 4096, 1 * MiB + 8192, 0); }, true},
    DamageCase{"across_the_block_edge", kTwoBlocks, 3, [](auto& c) {
        // 200 damaged bytes in a row, half in each block. They must come out as one range although
        // the two halves are committed separately.
        flip(c[1], BLOCK_SIZE - 100, BLOCK_SIZE + 100);
        flip(c[0], 2 * BLOCK_SIZE - 1, 2 * BLOCK_SIZE);  // last byte of block 1
        flip(c[2], 2 * BLOCK_SIZE, 2 * BLOCK_SIZE + 1);  // first byte of block 2
    }, true},
    DamageCase{"across_piece_edges", 3 * MiB, 3, [](auto& c) {
        // Three bytes on each side of the first piece edge, which must join into one range of six.
        flip(c[0], kPiece - 3, kPiece + 3);
        flip(c[2], 5 * kPiece - 1, 5 * kPiece);
        flip(c[2], 5 * kPiece + 10, 5 * kPiece + 11);  // within the gap: one range
    }, true},
    DamageCase{"across_chunk_words", 1 * MiB, 3, [](auto& c) {
        // Bytes 63 and 64 are the last of one 64-byte chunk and the first of the next. Bytes 200
        // to 328 begin inside a chunk, fill the next and end inside a third. Only 135 agreeing
        // bytes separate the two, so together they form the range {63, 266, 131}.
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
        // The output now ends 500 bytes before the other two copies do, and the reference stops
        // there as well.
        c[2].resize(kTwoBlocks - 500);
        flip(c[2], c[2].size() - 3, c[2].size());  // its very last bytes
        flip(c[0], c[2].size(), c[2].size() + 10);  // just past the end: does not count
    }, true},
    DamageCase{"shortest_copy_ends_on_a_block_edge", kTwoBlocks, 3, [](auto& c) {
        // The output is exactly one block long. Of the six bytes flipped next, only the one at
        // BLOCK_SIZE - 1 lies inside it and counts.
        c[0].resize(BLOCK_SIZE);
        flip(c[1], BLOCK_SIZE - 1, BLOCK_SIZE + 5);
    }, true},
    DamageCase{"undecided_positions", kTwoBlocks, 3, [](auto& c) {
        // The positions sit on both sides of a piece edge and of a block edge, near the start and
        // at the very end.
        for (std::size_t k : {std::size_t{7}, kPiece - 1, kPiece, BLOCK_SIZE - 1, BLOCK_SIZE, kTwoBlocks - 1}) {
            // The bytes become x, x ^ 1 and x ^ 2: three different values, so no two copies agree
            // and the vote cannot decide.
            c[1][k] ^= 0x01;
            c[2][k] ^= 0x02;
        }
        flip(c[0], 300, 310);  // and losses beside them
    }, false},
    DamageCase{"undecided_value_equal_to_the_placeholder", 64 * KiB, 3, [](auto& c) {
        // The vectorised vote leaves the bitwise majority at an undecided position,
        // here 0x03: one copy holds it and must not count as the winner.
        c[0][100] = 0x01;
        // Bit 0 is set in 0x01 and 0x03, and bit 1 in 0x02 and 0x03. Each wins two to one, which
        // is how the bitwise majority becomes 0x03.
        c[1][100] = 0x02;
        c[2][100] = 0x03;
    }, false},
    DamageCase{"one_copy_much_worse", 3 * MiB, 3, [](auto& c) {
        // Copy 1 turns into zeros with a random byte at every third place, so it is wrong nearly
        // everywhere. The other two copies stay identical and outvote it, which keeps the run
        // clean.
        const Bytes noise = random_bytes(3 * MiB, 9);
        set(c[1], 0, 3 * MiB, 0);
        for (std::size_t k = 0; k < 3 * MiB; k += 3)
            c[1][k] = noise[k];
    }, true},
    DamageCase{"four_inputs", 1 * MiB, 4, [](auto& c) {
        // Both flips use the same mask, so at 15 to 19 inputs 1 and 4 agree with each other and
        // stand two against two with inputs 2 and 3. The reference settles such ties through
        // vote_byte.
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
    const Bytes original = random_bytes(3 * BLOCK_SIZE, 5);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 1000, 1010);  // block 0: written
    const std::size_t stop = BLOCK_SIZE + 77;
    copies[0][stop] = 'a';
    copies[1][stop] = 'b';
    copies[2][stop] = 'c';
    flip(copies[1], BLOCK_SIZE + 10, BLOCK_SIZE + 20);  // block 1, before the stop: never written

    // The single scripted answer is Yes, which ends the run at the first undecided position.
    EXPECT_FALSE(run(copies, {IDYES}));
    EXPECT_EQ(host->undecided, (std::vector<std::uint64_t>{stop}));
    EXPECT_EQ(host->stop_values, (std::vector<unsigned char>{'a', 'b', 'c'}));
    // The stop lies 77 bytes into block 1, yet the length is that of block 0 alone: the count has
    // to describe the bytes that are in the output file.
    EXPECT_EQ(damage->length(), BLOCK_SIZE);
    EXPECT_EQ(output_size(), BLOCK_SIZE);
    expect_matches(*damage, reference(copies, BLOCK_SIZE, 4096));
    // The ten bytes flipped in copy 1 belong to the unwritten block, so they are not reported as
    // lost.
    EXPECT_EQ(damage->lost(1), 0u);
    // The position that stopped the run is in the same unwritten block. It is known through
    // stop_values and does not enter the undecided total.
    EXPECT_EQ(damage->undecided(), 0u);
}

TEST_F(Report, AReadErrorForgetsTheBlockItCut)
{
    const Bytes original = random_bytes(2 * BLOCK_SIZE, 6);
    std::vector<Bytes> copies(3, original);
    flip(copies[2], 10, 11);
    flip(copies[2], BLOCK_SIZE + 10, BLOCK_SIZE + 11);
    // The files are written by hand instead of through run(), because the inode of one must be
    // known and the read hook installed before the repair starts.
    names = {dir.file("in1"), dir.file("in2"), dir.file("in3")};
    for (int i = 0; i < 3; ++i)
        write_file(names[i], copies[i]);
    struct stat st;
    ASSERT_EQ(::stat(names[1].c_str(), &st), 0);
    // The hook sees only file descriptors, so the input to fail is recognised by its inode number.
    const ino_t victim = st.st_ino;
    std::size_t delivered = 0;
    ScopedIoHooks faults({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        struct stat s;
        if (::fstat(fd, &s) == 0 && s.st_ino == victim) {
            // Lets block 0 of the second input through whole and fails once a further 3 MiB have
            // been delivered, which cuts the run in the middle of block 1.
            if (delivered >= BLOCK_SIZE + 3 * MiB) {
                errno = EIO;
                return -1;
            }
            const ssize_t n = ::read(fd, buf, len);
            // End of file and a failed read add nothing; without the test, a result of -1 would be
            // converted to a huge unsigned number.
            delivered += n > 0 ? static_cast<std::size_t>(n) : 0;
            return n;
        }
        return ::read(fd, buf, len);
    }});
    DamageCount d(3);
    // No answers are scripted because only one copy is damaged, so no position can be undecided.
    CountingHost h(d, {});
    EXPECT_FALSE(RepairFiles(h, dir.file("out"), 3, names.data()));
    d.finish();
    EXPECT_EQ(d.length(), BLOCK_SIZE);
    EXPECT_EQ(d.lost(2), 1u);
    // Only the flip at offset 10 is left. The one at BLOCK_SIZE + 10 was in the block that the
    // error cut.
    EXPECT_EQ(d.ranges(2), (std::vector<ByteRange>{{10, 1, 1}}));
}

// ---- Bounded whatever the damage --------------------------------------------------

TEST_F(Report, CapsListsButKeepsTotalsExact)
{
    const Bytes original = random_bytes(BLOCK_SIZE + 5 * kPiece, 8);
    std::vector<Bytes> copies(3, original);
    // One byte every 10,000, dealt to the copies in turn: 100 goes to copy 0, 10100 to copy 1,
    // 20100 to copy 2, 30100 to copy 0 again. The hits on one copy are 30,000 apart, far more than
    // the gap, so they form separate ranges.
    for (std::size_t k = 100; k < original.size(); k += 10000)
        flip(copies[k / 10000 % 3], k, k + 1);
    for (std::size_t k = 50; k < original.size(); k += 70001) {
        copies[1][k] ^= 1;
        copies[2][k] ^= 2;
    }
    const ReportLimits small{.gap = 4096, .max_ranges = 3, .max_undecided = 2};
    run(copies, std::vector<int>(1000, IDNO), small);
    const Expected e = reference(copies, damage->length(), small.gap);
    // Makes sure the damage really overflows both lists; otherwise the caps would go untested
    // without any check failing.
    ASSERT_GT(e.ranges[0].size(), 3u);
    ASSERT_GT(e.undecided.size(), 2u);
    expect_matches(*damage, e);
    EXPECT_EQ(damage->ranges(0).size(), 3u);
    EXPECT_EQ(damage->undecided_listed(), 2u);
}

TEST_F(Report, ACopyOfPureNoiseIsOneRange)
{
    const Bytes original = random_bytes(BLOCK_SIZE + 3 * kPiece + 5, 11);
    std::vector<Bytes> copies(3, original);
    // Noise agrees with the original at about one position in 256. The two intact copies still
    // outvote it, so the run is clean.
    copies[2] = random_bytes(original.size(), 12);
    EXPECT_TRUE(run(copies));
    const Expected e = reference(copies, damage->length(), damage->limits().gap);
    expect_matches(*damage, e);
    EXPECT_GT(damage->lost(2), original.size() / 2);
    EXPECT_EQ(damage->range_count(2), 1u) << "the agreeing bytes of noise are far shorter than the gap";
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
    // 3 MiB divide into 24 full pieces and leave a last one of 7 bytes. The input pointers move
    // along with off, while the count is also told the absolute offset.
    for (std::size_t off = 0; off < len; off += kPiece) {
        const std::size_t n = std::min(kPiece, len - off);
        in[0] = a.data() + off;
        in[1] = b.data() + off;
        in[2] = c.data() + off;
        vote_block(in, 3, n, out.data() + off);
        d.piece(in, out.data() + off, n, off);
        // Nothing is written to a file here, so each piece is committed at once as if its block
        // had been written.
        d.commit();
    }
    d.finish();
    const MapBins map = d.map_bins();
    EXPECT_LE(map.lost[0].size(), kMapBins);
    // The upper limit alone would also allow a map of one bin, so the number of bins must be more
    // than half of the maximum too.
    EXPECT_GT(map.lost[0].size(), kMapBins / 2);
    // The bins together must reach the last byte; the final one may extend past it.
    EXPECT_GE(map.lost[0].size() * map.bin_size, len);
    for (int i = 0; i < 3; ++i) {
        std::uint64_t sum = 0;
        for (auto v : map.lost[i])
            sum += v;
        // No loss may fall between two bins or be counted in both.
        EXPECT_EQ(sum, d.lost(i));
    }
    EXPECT_EQ(map.lost[1].front(), 3u);
    // The byte at len - 1 must fall in the last bin, so the map may not carry empty bins after the
    // end of the data.
    EXPECT_EQ(map.lost[1].back(), 1u);
    EXPECT_EQ(map.undecided[2 * MiB / map.bin_size], 1u);
}

// ---- The vectorised paths against the plain one --------------------------------------

TEST(DiffPaths, EveryPathFindsTheSameChunksAndMasks)
{
    const auto paths = diff_paths();
    // The loop below takes the first path as its reference for the masks, so the scalar one has to
    // come first.
    ASSERT_EQ(std::string(paths.front().name), "scalar");
    for (int count : {3, 4, 5}) {
        // Lengths around the 64-byte chunk: empty, one byte, one short of a chunk, exactly one,
        // one over, and longer ones that end in a partial chunk.
        for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                std::size_t{1000}, std::size_t{4096 + 17}}) {
            std::vector<Bytes> in(static_cast<std::size_t>(count), random_bytes(len + 3, 3));
            // Copied before the differences are planted, so input 0 can disagree with the output
            // as well.
            Bytes out = in[0];
            // Differences at the first, some middle and the last position, offset by
            // 3 so that no load is aligned.
            for (std::size_t k : {std::size_t{0}, len / 3, len / 2 + 1, len - 1})
                if (k < len)
                    in[k % count][k + 3] ^= 0x10;
            std::vector<const unsigned char*> p;
            for (auto& b : in)
                p.push_back(b.data() + 3);
            const unsigned char* o = out.data() + 3;
            for (const DiffPath& path : paths) {
                SCOPED_TRACE(std::string(path.name) + " count " + std::to_string(count) + " len " +
                             std::to_string(len));
                std::vector<std::size_t> found, want;
                // scan returns the start of the next chunk in which the inputs differ, and a value
                // of at least len when there is none. Resuming at c + 64 skips the chunk just
                // found.
                for (std::size_t c = path.scan(p.data(), count, 0, len); c < len;
                     c = path.scan(p.data(), count, c + 64, len))
                    found.push_back(c);
                // The expected list compares the inputs with each other, not with the output: a
                // chunk belongs to it as soon as one input differs from the first.
                for (std::size_t c = 0; c < len; c += 64) {
                    bool any = false;
                    for (std::size_t k = c; k < std::min(c + 64, len); ++k)
                        for (int i = 1; i < count; ++i)
                            any |= p[i][k] != p[0][k];
                    if (any)
                        want.push_back(c);
                }
                EXPECT_EQ(found, want);
                for (std::size_t c = 0; c < len; c += 64) {
                    // The last chunk is shorter when len is not a multiple of 64, so for len 65
                    // the second one has n = 1.
                    const std::size_t n = std::min<std::size_t>(64, len - c);
                    // One 64-bit word per input, filled by the path under test and by the scalar
                    // path.
                    std::vector<std::uint64_t> m(count), r(count);
                    path.masks(p.data(), count, o, c, n, m.data());
                    diff_paths().front().masks(p.data(), count, o, c, n, r.data());
                    EXPECT_EQ(m, r) << "chunk at " << c;
                }
            }
        }
    }
}

// ---- The writers ---------------------------------------------------------------------

// A small JSON reader, strict enough to refuse what a real parser would.
struct Json {
    // The accessors below throw when the value has another type or the key or index is missing, so
    // a wrong report fails the test instead of yielding a default.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    const Json& operator[](const std::string& key) const { return std::get<std::map<std::string, Json>>(v).at(key); }
    const Json& operator[](std::size_t n) const { return std::get<std::vector<Json>>(v).at(n); }
    std::size_t size() const
    {
        if (auto* a = std::get_if<std::vector<Json>>(&v))
            return a->size();
        return std::get<std::map<std::string, Json>>(v).size();
    }
    double num() const { return std::get<double>(v); }
    const std::string& str() const { return std::get<std::string>(v); }
};

// A recursive descent over the text with k_ as the shared position. Each helper moves k_ past what
// it accepted. After a failure k_ may stand anywhere, so a reader is used for one read(). The text
// is held by reference and has to outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}
    // The value, or nothing when the text is not exactly one valid JSON value.
    std::optional<Json> read()
    {
        Json j;
        if (!value(j))
            return std::nullopt;
        ws();
        // White space after the value is accepted; anything else left over makes the whole text
        // invalid.
        return k_ == s_.size() ? std::optional<Json>(std::move(j)) : std::nullopt;
    }

private:
    void ws()
    {
        while (k_ < s_.size() && (s_[k_] == ' ' || s_[k_] == '\n' || s_[k_] == '\r' || s_[k_] == '\t'))
            ++k_;
    }
    // k_ moves only on a full match, so value() can try one word after another from the same
    // place.
    bool lit(const char* w)
    {
        const std::string t = w;
        if (s_.compare(k_, t.size(), t) != 0)
            return false;
        k_ += t.size();
        return true;
    }
    // Expects k_ to be inside the text, which both callers check first. On success k_ stands just
    // after the closing quote.
    bool string(std::string& out)
    {
        if (s_[k_] != '"')
            return false;
        for (++k_; k_ < s_.size(); ++k_) {
            const unsigned char c = static_cast<unsigned char>(s_[k_]);
            if (c == '"') {
                ++k_;
                return true;
            }
            // JSON does not allow raw control characters in a string, so a writer that forgets to
            // escape a newline is caught here.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++k_ >= s_.size())
                    return false;
                const char e = s_[k_];
                if (e == 'u') {
                    // k_ stands on the "u", so the fourth digit is at k_ + 4 and must still be
                    // inside the text.
                    if (k_ + 4 >= s_.size())
                        return false;
                    for (int h = 1; h <= 4; ++h)
                        if (!std::isxdigit(static_cast<unsigned char>(s_[k_ + h])))
                            return false;
                    out += static_cast<char>(std::stoi(s_.substr(k_ + 1, 4), nullptr, 16));  // enough for control characters
                    // Leaves k_ on the last digit; the loop's own step then moves past it.
                    k_ += 4;
                } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                    // The quote, the backslash and the slash stand for themselves.
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
                } else {
                    return false;
                }
            } else {
                // Bytes of 0x80 and above pass through unchanged; whether they form proper UTF-8
                // is checked by valid_utf8.
                out += static_cast<char>(c);
            }
        }
        return false;
    }
    bool value(Json& j)
    {
        ws();
        if (k_ >= s_.size())
            return false;
        const char c = s_[k_];
        if (c == '{') {
            std::map<std::string, Json> obj;
            ++k_;
            ws();
            if (k_ < s_.size() && s_[k_] == '}') {
                ++k_;
                j.v = std::move(obj);
                return true;
            }
            for (;;) {
                ws();
                std::string key;
                // A key is required after each comma as well, so a comma before the closing brace
                // is refused.
                if (k_ >= s_.size() || !string(key))
                    return false;
                ws();
                if (k_ >= s_.size() || s_[k_++] != ':')
                    return false;
                Json item;
                // A repeated key is refused, so a report that wrote a member twice would not pass.
                if (!value(item) || obj.count(key))
                    return false;
                obj.emplace(key, std::move(item));
                ws();
                if (k_ >= s_.size())
                    return false;
                if (s_[k_] == ',') {
                    ++k_;
                    continue;
                }
                if (s_[k_++] != '}')
                    return false;
                j.v = std::move(obj);
                return true;
            }
        }
        if (c == '[') {
            std::vector<Json> arr;
            ++k_;
            ws();
            if (k_ < s_.size() && s_[k_] == ']') {
                ++k_;
                j.v = std::move(arr);
                return true;
            }
            for (;;) {
                Json item;
                // After a comma the next item must parse, and a closing bracket does not, so a
                // trailing comma is refused here too.
                if (!value(item))
                    return false;
                arr.push_back(std::move(item));
                ws();
                if (k_ >= s_.size())
                    return false;
                if (s_[k_] == ',') {
                    ++k_;
                    continue;
                }
                if (s_[k_++] != ']')
                    return false;
                j.v = std::move(arr);
                return true;
            }
        }
        if (c == '"') {
            std::string str;
            if (!string(str))
                return false;
            j.v = std::move(str);
            return true;
        }
        if (lit("true")) {
            j.v = true;
            return true;
        }
        if (lit("false")) {
            j.v = false;
            return true;
        }
        if (lit("null")) {
            j.v = nullptr;
            return true;
        }
        const std::size_t start = k_;
        // A digit must follow the optional minus sign. Any text that begins no other kind of value
        // ends up here and fails on that test.
        if (k_ < s_.size() && s_[k_] == '-')
            ++k_;
        if (k_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[k_])))
            return false;
        // Leading zeros are not valid JSON: 0 and 0.5 pass, 01 does not.
        if (s_[k_] == '0' && k_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k_ + 1])))
            return false;
        while (k_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[k_])) || s_[k_] == '.' ||
                                  s_[k_] == 'e' || s_[k_] == 'E' || s_[k_] == '+' || s_[k_] == '-'))
            ++k_;
        // Numbers are held as double, which is exact for whole numbers up to 2^53, far above the
        // offsets these tests use.
        j.v = std::stod(s_.substr(start, k_ - start));
        return true;
    }

    const std::string& s_;
    std::size_t k_ = 0;
};

bool valid_utf8(const std::string& s)
{
    for (std::size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        // The lead byte gives the length of the sequence. 0xE7, for example, shifted right by four
        // is 14, so it starts three bytes. A stray continuation byte or 0xFF matches no pattern
        // and gives 0, which is refused.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || k + n > s.size())
            return false;
        for (std::size_t j = 1; j < n; ++j)
            if ((static_cast<unsigned char>(s[k + j]) & 0xC0) != 0x80)
                return false;
        k += n;
    }
    return true;
}

// Well-formed XML as far as these documents go: a declaration, then elements with
// quoted attributes, nested properly, text without a bare "<" or "&".
bool well_formed_xml(const std::string& s, std::string* why)
{
    // The comma operator stores the reason and then returns false; the same form is used for the
    // failures below.
    if (!valid_utf8(s))
        return *why = "not UTF-8", false;
    std::size_t k = 0;
    if (s.rfind("<?xml ", 0) == 0)
        k = s.find("?>") + 2;
    // The names of the elements still open, innermost last. A closing tag has to match the last
    // one.
    std::vector<std::string> open;
    bool root_seen = false;
    while (k < s.size()) {
        if (s[k] == '<') {
            // The first ">" ends the tag, so an attribute value with a bare ">" is cut short and
            // then refused as a bad attribute.
            const std::size_t end = s.find('>', k);
            if (end == std::string::npos)
                return *why = "unclosed tag", false;
            std::string tag = s.substr(k + 1, end - k - 1);
            k = end + 1;
            if (tag.starts_with("/")) {
                if (open.empty() || open.back() != tag.substr(1))
                    return *why = "mismatched </" + tag.substr(1) + ">", false;
                open.pop_back();
                continue;
            }
            const bool empty = tag.ends_with("/");
            if (empty)
                tag.pop_back();
            const std::string name = tag.substr(0, tag.find(' '));
            if (open.empty() && root_seen)
                return *why = "second root", false;
            root_seen = true;
            // Attributes: name="value" with no "<" or bare "&" inside.
            for (std::size_t a = name.size(); a < tag.size();) {
                while (a < tag.size() && tag[a] == ' ')
                    ++a;
                if (a >= tag.size())
                    break;
                const std::size_t eq = tag.find("=\"", a);
                // A missing =" is passed on as npos, so one test covers both a missing value and a
                // missing closing quote.
                const std::size_t close = eq == std::string::npos ? eq : tag.find('"', eq + 2);
                if (close == std::string::npos)
                    return *why = "bad attribute in <" + tag + ">", false;
                const std::string value = tag.substr(eq + 2, close - eq - 2);
                if (value.find('<') != std::string::npos)
                    return *why = "< in attribute", false;
                a = close + 1;
            }
            if (!empty)
                open.push_back(name);
        } else {
            if (open.empty() && s[k] != '\n')
                return *why = "text outside the root", false;
            if (s[k] == '&') {
                const std::size_t semi = s.find(';', k);
                const std::string ent = s.substr(k, semi - k + 1);
                // Only the five predefined entities are accepted, so a numeric reference is
                // refused as well.
                if (ent != "&amp;" && ent != "&lt;" && ent != "&gt;" && ent != "&quot;" && ent != "&apos;")
                    return *why = "bad entity " + ent, false;
            }
            // XML 1.0 forbids most control characters even in escaped form, so a name that
            // contains one must have it replaced by the writer.
            if (static_cast<unsigned char>(s[k]) < 0x20 && s[k] != '\n' && s[k] != '\t')
                return *why = "control character", false;
            ++k;
        }
    }
    if (!open.empty())
        return *why = "unclosed <" + open.back() + ">", false;
    return root_seen || (*why = "no root", false);
}

class ReportWriters : public Report {
protected:
    // Takes the sizes from the current count, so run() has to be called first. The second input is
    // given no size in order to cover the unknown case. The result fields are fixed values and do
    // not follow from the run.
    RunFacts facts(const std::vector<std::string>& shown_names, ReportEnd end)
    {
        RunFacts f;
        f.program = "trivot-cli 1.01";
        for (std::size_t i = 0; i < shown_names.size(); ++i)
            f.inputs.push_back({shown_names[i], i == 1 ? std::nullopt : std::optional<std::uint64_t>(damage->length())});
        f.output = "out \"fixed\".bin";
        f.end = end;
        f.clean = false;
        f.exit_status = 1;
        return f;
    }
};

TEST_F(ReportWriters, JsonIsValidAndSaysWhatTheCountSays)
{
    const Bytes original = random_bytes(BLOCK_SIZE + 100, 21);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 10, 20);
    flip(copies[0], 100000, 100001);
    // Changing two of the three copies in different bits leaves three different values, and the
    // scripted No lets the run continue past it.
    copies[1][BLOCK_SIZE + 5] ^= 1;
    copies[2][BLOCK_SIZE + 5] ^= 2;
    run(copies, {IDNO});

    // Names are bytes: quotes, a newline, a control character, Japanese and a byte
    // that is not UTF-8 all have to come out as valid JSON.
    RunFacts f = facts({"a \"quoted\" \\ name", "line\nbreak\x01", "破損\xff.bin"}, ReportEnd::ShortestCopy);
    const std::string text = report_json(f, *damage);
    ASSERT_TRUE(valid_utf8(text));
    const auto j = JsonReader(text).read();
    ASSERT_TRUE(j) << text;
    const Json& r = *j;
    EXPECT_EQ(r["program"].str(), "trivot-cli 1.01");
    ASSERT_EQ(r["inputs"].size(), 3u);
    EXPECT_EQ(r["inputs"][0]["name"].str(), "a \"quoted\" \\ name");
    EXPECT_EQ(r["inputs"][1]["name"].str(), "line\nbreak\x01");
    // The single byte that is not UTF-8 becomes the replacement character, and the valid
    // characters around it stay as they are.
    EXPECT_EQ(r["inputs"][2]["name"].str(), "破損\uFFFD.bin");
    EXPECT_EQ(r["inputs"][0]["number"].num(), 1);
    EXPECT_EQ(r["inputs"][0]["size"].num(), BLOCK_SIZE + 100);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r["inputs"][1]["size"].v));
    // Ten bytes from the first flip and one from the second. They are much further apart than the
    // gap, which makes the two ranges expected next.
    EXPECT_EQ(r["inputs"][0]["lost"].num(), 11);
    EXPECT_EQ(r["inputs"][0]["range_count"].num(), 2);
    EXPECT_EQ(r["inputs"][0]["ranges"][1]["offset"].num(), 100000);
    EXPECT_EQ(r["inputs"][0]["ranges"][1]["length"].num(), 1);
    EXPECT_EQ(r["inputs"][0]["ranges"][1]["lost"].num(), 1);
    // The undecided position is not held against input 2, although its byte there was changed.
    EXPECT_EQ(r["inputs"][1]["ranges"].size(), 0u);
    EXPECT_EQ(r["output"]["name"].str(), "out \"fixed\".bin");
    EXPECT_EQ(r["output"]["length"].num(), BLOCK_SIZE + 100);
    EXPECT_EQ(r["end"]["reason"].str(), "shortest_copy");
    // Inputs 1 and 3 were given a size equal to the output length, so both are named as the ones
    // that ended.
    EXPECT_EQ(r["end"]["inputs"].size(), 2u) << "input 2's size is not known";
    EXPECT_EQ(r["undecided"]["count"].num(), 1);
    EXPECT_EQ(r["undecided"]["positions"][0]["offset"].num(), BLOCK_SIZE + 5);
    EXPECT_EQ(r["undecided"]["positions"][0]["values"].size(), 3u);
    EXPECT_EQ(r["undecided"]["positions"][0]["values"][0].num(), original[BLOCK_SIZE + 5]);
    EXPECT_EQ(r["undecided"]["range_count"].num(), 1);
    EXPECT_EQ(r["limits"]["gap"].num(), 4096);
    EXPECT_EQ(std::get<bool>(r["result"]["clean"].v), false);
    EXPECT_EQ(r["result"]["exit_status"].num(), 1);
}

TEST_F(ReportWriters, JsonSaysWhyTheRunEnded)
{
    // The content does not matter here; three identical copies of ten bytes just provide a valid
    // count for the writer.
    run({Bytes(10, 1), Bytes(10, 1), Bytes(10, 1)});
    struct Row {
        ReportEnd end;
        std::string json;
    };
    for (const Row& row : {Row{ReportEnd::Stopped, R"("end": {"reason": "stopped", "offset": 7, "values": [1, 2, 3], "message": "m"})"},
                           Row{ReportEnd::ReadError, R"("end": {"reason": "read_error", "input": 2, "message": "m"})"},
                           Row{ReportEnd::WriteError, R"("end": {"reason": "write_error", "message": "m"})"}}) {
        RunFacts f = facts({"a", "b", "c"}, row.end);
        // These fields are filled for each row regardless of its reason. As the expected texts
        // include the closing brace, a row also fails if a field of another reason slips into it.
        f.stop_offset = 7;
        f.stop_values = std::vector<unsigned char>{1, 2, 3};
        // The field is 0-based and the report numbers inputs from 1, hence "input": 2 in the
        // expected text.
        f.failed_input = 1;
        f.message = "m";
        const std::string text = report_json(f, *damage);
        EXPECT_TRUE(JsonReader(text).read()) << text;
        EXPECT_NE(text.find(row.json), std::string::npos) << text;
    }
    // facts() leaves stop_values unset, and the report must then say null rather than leave the
    // member out.
    RunFacts f = facts({"a", "b", "c"}, ReportEnd::Stopped);
    EXPECT_NE(report_json(f, *damage).find(R"("values": null)"), std::string::npos) << "values not known";
}

TEST_F(ReportWriters, SvgIsWellFormedForEveryShape)
{
    const Bytes original = random_bytes(2 * BLOCK_SIZE, 31);
    std::vector<Bytes> copies(3, original);
    flip(copies[0], 5, 6);
    set(copies[1], MiB, MiB + 4096, 0);
    copies[2] = random_bytes(original.size(), 32);
    // The copies now differ in length, so the output ends 1000 bytes before the other two inputs.
    copies[2].resize(original.size() - 1000);
    copies[0][BLOCK_SIZE] = 1;
    copies[1][BLOCK_SIZE] = 2;
    copies[2][BLOCK_SIZE] = 3;
    // Needs many answers: in the zeroed 4 KiB of copy 1, copy 2 is noise, so nearly every position
    // there has three different values.
    run(copies, std::vector<int>(1000000, IDNO));
    // The names carry markup characters, both kinds of quotes, a control character and bytes that
    // are not UTF-8.
    const RunFacts f = facts({"<a & b>", "'quoted' \"name\"\x02", "\xfe\xff"}, ReportEnd::ShortestCopy);
    const std::string svg = damage_map_svg(f, *damage);
    std::string why;
    EXPECT_TRUE(well_formed_xml(svg, &why)) << why;
    // Well-formedness alone would also hold if the name were dropped, so its escaped form is
    // looked for.
    EXPECT_NE(svg.find("&lt;a &amp; b&gt;"), std::string::npos);
    EXPECT_NE(svg.find("バイト不一致"), std::string::npos);

    // And an empty output.
    run({Bytes(), Bytes(), Bytes()});
    // The second run replaced the count, whose length is now 0, so the map has to cope with having
    // nothing to scale to.
    EXPECT_TRUE(well_formed_xml(damage_map_svg(facts({"a", "b", "c"}, ReportEnd::ShortestCopy), *damage), &why)) << why;
}

TEST(Grouped, PutsCommasBetweenGroupsOfThree)
{
    // The cases sit around the first comma: three digits take none, four take one.
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(1000), "1,000");
    EXPECT_EQ(grouped(1073741824), "1,073,741,824");
    // The largest 64-bit value has 20 digits, so its leading group has two.
    EXPECT_EQ(grouped(18446744073709551615ULL), "18,446,744,073,709,551,615");
}

}  // namespace
