#include "io/rescue.h"

#include "bad_medium.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>

namespace {

constexpr std::uint64_t KiB = 1024;

// What reading a whole input as the run does came to: piece by piece, each piece's
// missed stretches read again before the next.
struct Scan {
    Bytes data;
    std::vector<Stretch> unreadable, not_read;
    bool failed = false;
};

constexpr std::size_t kPiece = 128 * KiB;
constexpr std::uint64_t kBlock = 1024 * KiB;

Scan scan(RescueReader& r, const NeededBytes& needed = {})
{
    Scan s;
    Bytes piece(kPiece);
    for (;;) {
        StretchList missed;
        const std::uint64_t at = r.position();
        const std::size_t n = r.read(piece.data(), piece.size(), &missed, &s.failed);
        if (s.failed)
            break;
        if (!missed.empty()) {
            const RescueReader::Absent a = r.reread(piece.data(), at, missed, needed, &s.failed);
            s.unreadable.insert(s.unreadable.end(), a.unreadable.begin(), a.unreadable.end());
            s.not_read.insert(s.not_read.end(), a.not_read.begin(), a.not_read.end());
        }
        s.data.insert(s.data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < piece.size())
            break;
    }
    return s;
}

// Ranges as the report lists them: adjacent ones joined.
std::vector<Stretch> joined(const std::vector<Stretch>& ranges)
{
    std::vector<Stretch> out;
    for (const Stretch& e : ranges) {
        if (!out.empty() && out.back().end() == e.offset)
            out.back().length += e.length;
        else
            out.push_back(e);
    }
    return out;
}

// data with the absent ranges set to 0, as a read hands them back.
Bytes blanked(Bytes data, const std::vector<Stretch>& absent)
{
    for (const Stretch& e : absent)
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(e.offset),
                  data.begin() + static_cast<std::ptrdiff_t>(e.end()), 0);
    return data;
}

// No two re-reads of a unit or less asked for the same bytes.
bool each_unit_once(const std::vector<Stretch>& direct, std::size_t unit)
{
    std::vector<Stretch> small;
    for (const Stretch& e : direct)
        if (e.length <= unit)
            small.push_back(e);
    std::sort(small.begin(), small.end(), [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
    for (std::size_t k = 1; k < small.size(); ++k)
        if (small[k].offset < small[k - 1].end())
            return false;
    return true;
}

struct MediumCase {
    const char* name;
    std::uint64_t size;
    std::vector<Stretch> bad;
    BadMedium::Geometry geometry;
    std::vector<Stretch> unreadable;  // what the report must list
    // The cache says it holds every page, also those around the bad sectors: pages
    // gone from it between the look and the read, whose read then fails again.
    bool cache_gone = false;
};

void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }

class MediumErrors : public testing::TestWithParam<MediumCase> {
protected:
    ScratchDir dir;
};

TEST_P(MediumErrors, EveryReadableByteIsReadAndExactlyTheBadUnitsAreUnreadable)
{
    const MediumCase& c = GetParam();
    const Bytes original = random_bytes(c.size, 7);
    write_file(dir.file("in"), original);
    BadMedium medium(c.bad, c.geometry);
    medium.failure_cost = {};  // every missed unit is read again, however long it takes
    FaultyDisk gone({}, medium);
    if (c.cache_gone)
        gone.calls.resident = [](int, off_t, off_t len) { return CacheRun{true, static_cast<std::uint64_t>(len)}; };
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in"), gone));
    RescueReader reader(in, {.block_size = kBlock, .now = medium.now()});

    const Scan s = scan(reader);

    ASSERT_FALSE(s.failed) << reader.error();
    EXPECT_EQ(joined(s.unreadable), c.unreadable);
    EXPECT_TRUE(s.not_read.empty());
    EXPECT_TRUE(s.data == blanked(original, c.unreadable)) << "a readable byte was lost or an absent one made up";
    EXPECT_TRUE(each_unit_once(medium.direct, c.geometry.unit));
    const RescueStats& st = reader.stats();
    EXPECT_EQ(st.unit, c.geometry.unit);
    EXPECT_EQ(st.unreadable.ranges, c.unreadable);
    EXPECT_EQ(st.unreadable.range_count, c.unreadable.size());
    std::uint64_t bytes = 0;
    for (const Stretch& e : c.unreadable)
        bytes += e.length;
    EXPECT_EQ(st.unreadable.bytes, bytes);
    EXPECT_EQ(st.failed_reads, static_cast<std::uint64_t>(medium.failed));
    EXPECT_EQ(st.first_error, c.bad.front().offset / c.geometry.page * c.geometry.page);
}

// Files of three blocks and a bit; bad sectors given in bytes.
constexpr std::uint64_t kSize = 3 * kBlock + 5000;
const BadMedium::Geometry k512on4096{.sector = 512, .unit = 4096};
const BadMedium::Geometry k512{.sector = 512, .unit = 512};
const BadMedium::Geometry k4096{.sector = 4096, .unit = 4096};
const BadMedium::Geometry kEio{.sector = 512, .unit = 4096, .direct_errno = EIO};

INSTANTIATE_TEST_SUITE_P(
    Rescue, MediumErrors,
    testing::Values(
        // one bad 512-byte sector under a 4 KiB block is 4 KiB unreadable
        MediumCase{"one_sector_in_a_unit", kSize, {{300 * KiB + 1024, 512}}, k512on4096, {{300 * KiB, 4 * KiB}}},
        MediumCase{"one_sector_512_units", kSize, {{300 * KiB + 1024, 512}}, k512, {{300 * KiB + 1024, 512}}},
        MediumCase{"one_unit_4096_sectors", kSize, {{300 * KiB, 4 * KiB}}, k4096, {{300 * KiB, 4 * KiB}}},
        MediumCase{"eio_from_direct_reads", kSize, {{300 * KiB + 1024, 512}}, kEio, {{300 * KiB, 4 * KiB}}},
        // the last unit of block 0 and the first of block 1: one range over the edge
        MediumCase{"across_a_block_edge", kSize, {{kBlock - 512, 1024}}, k512on4096, {{kBlock - 4 * KiB, 8 * KiB}}},
        // the last unit of a piece and the first of the next, apart
        MediumCase{"piece_edges",
                   kSize,
                   {{kPiece - 512, 512}, {kPiece + 8 * KiB, 512}},
                   k512on4096,
                   {{kPiece - 4 * KiB, 4 * KiB}, {kPiece + 8 * KiB, 4 * KiB}}},
        MediumCase{"several_in_one_block_and_the_next",
                   kSize,
                   {{10 * KiB, 512}, {500 * KiB, 4 * KiB}, {900 * KiB, 512}, {kBlock + 20 * KiB, 512}},
                   k512on4096,
                   {{8 * KiB, 4 * KiB}, {500 * KiB, 4 * KiB}, {900 * KiB, 4 * KiB}, {kBlock + 20 * KiB, 4 * KiB}}},
        MediumCase{"a_whole_block", kSize, {{kBlock, kBlock}}, k4096, {{kBlock, kBlock}}},
        MediumCase{"pages_gone_from_the_cache",
                   kSize,
                   {{10 * KiB, 512}, {500 * KiB, 4 * KiB}, {900 * KiB, 512}},
                   k512on4096,
                   {{8 * KiB, 4 * KiB}, {500 * KiB, 4 * KiB}, {900 * KiB, 4 * KiB}},
                   true},
        // the file's last unit is short: what is unreadable ends with the file
        MediumCase{"the_short_last_unit", kSize, {{kSize / 512 * 512, 512}}, k512on4096,
                   {{kSize / 4096 * 4096, kSize % 4096}}}),
    [](const testing::TestParamInfo<MediumCase>& p) { return p.param.name; });

class Rescue : public testing::Test {
protected:
    // A file of kSize random bytes named "in", opened over a medium with these bad
    // sectors (instead of the one opened before).
    BadMedium& open(std::vector<Stretch> bad, BadMedium::Geometry g)
    {
        in.close();
        seam.reset();
        original = random_bytes(kSize, 3);
        write_file(dir.file("in"), original);
        medium.emplace(std::move(bad), g);
        seam.emplace(FaultyDisk::Calls{}, *medium);
        EXPECT_TRUE(in.open(dir.file("in"), *seam));
        return *medium;
    }

    ScratchDir dir;
    Bytes original;
    std::optional<BadMedium> medium;
    std::optional<FaultyDisk> seam;  // over the medium: a call a test replaces once in is open
    InputFile in;
};

TEST_F(Rescue, AHealthyInputIsReadWithTheSameCalls)
{
    original = random_bytes(kSize, 3);
    write_file(dir.file("in"), original);
    auto calls = [&](bool rescued) {
        std::vector<std::size_t> reads;
        int other = 0;
        FaultyDisk spy({.open = [&](const char* p, int flags, mode_t mode) {
                               other += (flags & O_DIRECT) != 0;
                               return ::open(p, flags, mode);
                           },
                           .read = [&](int fd, void* buf, std::size_t len) {
                               reads.push_back(len);
                               return ::read(fd, buf, len);
                           },
                           .pread = [&](int fd, void* buf, std::size_t len, off_t offset) {
                               ++other;
                               return ::pread(fd, buf, len, offset);
                           }});
        InputFile f;
        EXPECT_TRUE(f.open(dir.file("in"), spy));
        Bytes piece(kPiece);
        bool failed = false;
        if (rescued) {
            RescueReader r(f, {.block_size = kBlock});
            StretchList missed;
            while (r.read(piece.data(), piece.size(), &missed, &failed) == piece.size()) {
            }
            EXPECT_TRUE(missed.empty());
        } else {
            while (f.read(piece.data(), piece.size()).bytes == piece.size()) {
            }
        }
        EXPECT_EQ(other, 0);
        return reads;
    };
    EXPECT_EQ(calls(true), calls(false));
}

TEST_F(Rescue, AfterAMediumErrorTheBlockIsReadPastTheCacheAndTheNextThroughIt)
{
    BadMedium& medium = open({{200 * KiB, 512}}, k512on4096);
    RescueReader reader(in, {.block_size = kBlock, .now = medium.now()});
    Bytes piece(kPiece);
    StretchList missed;
    bool failed = false;
    std::uint64_t at = 0;
    int buffered_in_block0 = 0;
    for (; at < kBlock; at += kPiece) {
        ASSERT_EQ(reader.read(piece.data(), kPiece, &missed, &failed), kPiece);
        if (at == kPiece) {
            // the piece was read up to the failing page, then past the cache
            EXPECT_TRUE(reader.direct());
            buffered_in_block0 = medium.buffered_reads;
        }
    }
    // the stretch of the failed direct request, not the cache's page
    EXPECT_EQ(missed, (StretchList{{192 * KiB, 64 * KiB}}));
    EXPECT_EQ(medium.buffered_reads, buffered_in_block0);
    // the rest of the block the cache held valid was taken from it: only the failed
    // page went past it
    ASSERT_FALSE(medium.direct.empty());
    for (const Stretch& e : medium.direct)
        EXPECT_TRUE(e.offset >= 192 * KiB && e.end() <= 256 * KiB) << e.offset << "+" << e.length;
    EXPECT_FALSE(reader.direct());
    ASSERT_EQ(reader.read(piece.data(), kPiece, &missed, &failed), kPiece);
    EXPECT_EQ(medium.buffered_reads, buffered_in_block0 + 1);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), original.begin() + kBlock));
    // the missed stretch, read again unit by unit
    const std::size_t direct_before = medium.direct.size();
    Bytes stretch(64 * KiB);
    const RescueReader::Absent a = reader.reread(stretch.data(), 192 * KiB, missed, {}, &failed);
    EXPECT_EQ(a.unreadable, (StretchList{{200 * KiB, 4 * KiB}}));
    EXPECT_EQ(medium.direct.size() - direct_before, 16u);
}

TEST_F(Rescue, OnceTheBudgetIsSpentOnlyNeededUnitsAreReadAgain)
{
    // five bad units in different pieces; each failed read takes a second, and each bad
    // unit costs two: the request past the cache that met it, and its own re-read
    const std::vector<Stretch> bad{{16 * KiB, 512}, {300 * KiB, 512}, {600 * KiB, 512}, {kBlock + 8 * KiB, 512},
                                  {2 * kBlock, 512}};
    struct Case {
        double seconds;
        std::size_t unreadable;  // the first bad units, read again while the budget lasted
    };
    for (const Case c : {Case{0, 0}, Case{3.5, 2}, Case{30, 5}}) {
        SCOPED_TRACE(c.seconds);
        BadMedium& medium = open(bad, k512on4096);
        RescueReader reader(in, {.block_size = kBlock, .reread_seconds = c.seconds, .now = medium.now()});
        // the vote needs input 1 only in the unit at 600 KiB and the one at 1 MiB + 64 KiB
        std::vector<Stretch> asked;
        const Scan s = scan(reader, [&](std::uint64_t offset, std::uint64_t length) {
            asked.push_back({offset, length});
            return offset == 600 * KiB || offset == kBlock + 64 * KiB;
        });
        ASSERT_FALSE(s.failed);
        std::vector<Stretch> expected_unreadable;
        for (std::size_t k = 0; k < bad.size(); ++k)
            if (k < c.unreadable || bad[k].offset == 600 * KiB)
                expected_unreadable.push_back({bad[k].offset / 4096 * 4096, 4 * KiB});
        EXPECT_EQ(joined(s.unreadable), expected_unreadable);
        // everything else missed was either read or not read; nothing else is absent
        std::vector<Stretch> absent = s.unreadable;
        absent.insert(absent.end(), s.not_read.begin(), s.not_read.end());
        EXPECT_TRUE(s.data == blanked(original, absent));
        for (const Stretch& b : bad) {
            const bool covered = std::any_of(absent.begin(), absent.end(),
                                             [&](const Stretch& e) { return e.offset <= b.offset && b.end() <= e.end(); });
            EXPECT_TRUE(covered) << b.offset;
        }
        EXPECT_TRUE(each_unit_once(medium.direct, 4096));
        // asked only once the budget was spent, and about units only
        if (c.seconds == 30) {
            EXPECT_TRUE(asked.empty());
        }
        for (const Stretch& e : asked)
            EXPECT_LE(e.length, 4096u);
        EXPECT_EQ(reader.stats().not_read.bytes, [&] {
            std::uint64_t n = 0;
            for (const Stretch& e : s.not_read)
                n += e.length;
            return n;
        }());
        EXPECT_GE(reader.stats().seconds, std::min(c.seconds, 5.0));
    }
}

// Once the budget is spent the medium is not asked past the cache for what the vote
// does not need: with 512-byte units and bad sectors every 2 KiB over 128 KiB, only the
// cache's own reads fail, instead of one request for every few sectors.
TEST_F(Rescue, OnceTheBudgetIsSpentCloseBadSectorsCostFewFailedReads)
{
    std::vector<Stretch> bad;
    for (std::uint64_t k = 0; k < 64; ++k)
        bad.push_back({300 * KiB + k * 2 * KiB, 512});
    BadMedium& medium = open(bad, k512);
    RescueReader reader(in, {.block_size = kBlock, .reread_seconds = 0, .now = medium.now()});

    const Scan s = scan(reader);

    ASSERT_FALSE(s.failed) << reader.error();
    EXPECT_TRUE(s.unreadable.empty());
    EXPECT_TRUE(s.data == blanked(original, s.not_read)) << "a readable byte was lost or an absent one made up";
    for (const Stretch& b : bad)
        EXPECT_TRUE(std::any_of(s.not_read.begin(), s.not_read.end(),
                                [&](const Stretch& e) { return e.offset <= b.offset && b.end() <= e.end(); }))
            << b.offset;
    EXPECT_LE(medium.failed, 4);
}

// The budget is time spent on the failing stretches, whether the reads there fail or
// not: here failures cost nothing, each read past the cache that succeeds takes a
// second, and after five of them the bad unit, further on, is no longer read.
TEST_F(Rescue, TheBudgetCountsEveryReadPastTheCacheNotOnlyFailedOnes)
{
    BadMedium& medium = open({{40 * KiB, 512}}, k512on4096);
    medium.failure_cost = {};
    medium.read_cost = std::chrono::seconds(1);
    RescueReader reader(in, {.block_size = kBlock, .reread_seconds = 5, .now = medium.now()});

    const Scan s = scan(reader);

    ASSERT_FALSE(s.failed);
    EXPECT_GE(reader.stats().seconds, 5.0);
    EXPECT_EQ(reader.stats().failed_seconds, 0.0);
    EXPECT_TRUE(s.unreadable.empty()) << "the bad unit lies past the budget";
    EXPECT_FALSE(s.not_read.empty());
    EXPECT_TRUE(s.data == blanked(original, s.not_read));
    EXPECT_LE(medium.direct.size(), 6u);
}

// Once the budget is spent, the rest of a block after an error is read past the cache
// only where the vote needs it, and units it needs side by side in one request.
TEST_F(Rescue, OnceTheBudgetIsSpentOnlyWhatTheVoteNeedsIsReadPastTheCache)
{
    BadMedium& medium = open({{16 * KiB, 512}}, k512on4096);  // fails the cache's page [0, 64 KiB)
    RescueReader reader(in, {.block_size = kBlock, .reread_seconds = 0, .now = medium.now()});
    const Stretch wanted{32 * KiB, 20 * KiB};  // five units the vote needs, readable

    const Scan s = scan(reader, [&](std::uint64_t offset, std::uint64_t length) {
        return offset < wanted.end() && wanted.offset < offset + length;
    });

    ASSERT_FALSE(s.failed);
    EXPECT_EQ(medium.direct, (std::vector<Stretch>{wanted})) << "one request, for the units needed";
    EXPECT_TRUE(s.unreadable.empty());
    EXPECT_EQ(joined(s.not_read), (std::vector<Stretch>{{0, 32 * KiB}, {wanted.end(), 64 * KiB - wanted.end()}}));
    EXPECT_TRUE(s.data == blanked(original, s.not_read));
}

// Units needed side by side are read one by one where their request fails, so that
// only the bad one is unreadable.
TEST_F(Rescue, NeededUnitsWhoseRequestFailsAreReadOneByOne)
{
    BadMedium& medium = open({{16 * KiB, 512}}, k512on4096);
    RescueReader reader(in, {.block_size = kBlock, .reread_seconds = 0, .now = medium.now()});
    const Stretch wanted{8 * KiB, 16 * KiB};  // four units around the bad one

    const Scan s = scan(reader, [&](std::uint64_t offset, std::uint64_t length) {
        return offset < wanted.end() && wanted.offset < offset + length;
    });

    ASSERT_FALSE(s.failed);
    EXPECT_EQ(medium.direct.front(), wanted);
    EXPECT_EQ(medium.direct.size(), 5u);
    EXPECT_EQ(joined(s.unreadable), (std::vector<Stretch>{{16 * KiB, 4 * KiB}}));
    EXPECT_TRUE(each_unit_once(medium.direct, 4096));
    std::vector<Stretch> absent = s.unreadable;
    absent.insert(absent.end(), s.not_read.begin(), s.not_read.end());
    EXPECT_TRUE(s.data == blanked(original, absent));
}

TEST_F(Rescue, ASkippedStretchIsNotReadAndReadingGoesOnAfterIt)
{
    BadMedium& medium = open({{kBlock, kBlock}}, k4096);
    RescueReader reader(in, {.block_size = kBlock, .now = medium.now()});
    Bytes piece(kPiece);
    StretchList missed;
    bool failed = false;
    for (std::uint64_t at = 0; at < kBlock; at += kPiece)
        ASSERT_EQ(reader.read(piece.data(), kPiece, &missed, &failed), kPiece);
    EXPECT_EQ(reader.skip(kBlock, &failed), kBlock);
    EXPECT_FALSE(failed);
    ASSERT_EQ(reader.read(piece.data(), kPiece, &missed, &failed), kPiece);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), original.begin() + 2 * kBlock));
    EXPECT_TRUE(missed.empty());
    EXPECT_EQ(medium.failed, 0);
    // past the end only what is there is skipped
    EXPECT_EQ(reader.skip(10 * kBlock, &failed), kSize - 2 * kBlock - kPiece);
    EXPECT_EQ(reader.stats().not_read.ranges,
              (std::vector<Stretch>{{kBlock, kBlock}, {2 * kBlock + kPiece, kSize - 2 * kBlock - kPiece}}));
    EXPECT_EQ(reader.stats().not_read.bytes, kSize - kBlock - kPiece);
}

TEST_F(Rescue, TheListOfRangesIsCappedButTheCountsAreNot)
{
    std::vector<Stretch> bad;
    for (std::uint64_t at = 0; at < 6; ++at)
        bad.push_back({at * 100 * KiB, 512});
    BadMedium& medium = open(bad, k512);
    RescueReader reader(in, {.block_size = kBlock, .max_ranges = 4, .now = medium.now()});
    ASSERT_FALSE(scan(reader).failed);
    const AbsentBytes& u = reader.stats().unreadable;
    EXPECT_EQ(u.range_count, 6u);
    EXPECT_EQ(u.bytes, 6 * 512u);
    EXPECT_EQ(u.ranges, (std::vector<Stretch>(bad.begin(), bad.begin() + 4)));
}

// What is not a medium error, or what cannot be read again, ends the input as before.
TEST_F(Rescue, OtherErrorsAndUnrereadableInputsStillFail)
{
    struct Case {
        const char* name;
        bool pipe;
        int error;
    };
    for (const Case c : {Case{"eacces_on_a_file", false, EACCES}, Case{"eio_on_a_pipe", true, EIO},
                         Case{"enodata_on_a_pipe", true, ENODATA}}) {
        SCOPED_TRACE(c.name);
        int ends[2] = {-1, -1};
        if (c.pipe) {
            ASSERT_EQ(::pipe(ends), 0);
            ASSERT_EQ(::write(ends[1], "abc", 3), 3);
        } else {
            write_file(dir.file(c.name), Bytes(kSize, 1));
        }
        int reads = 0;
        FaultyDisk fail({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
            if (reads++ == 0)
                return ::read(fd, buf, std::min<std::size_t>(len, 3));
            errno = c.error;
            return -1;
        }});
        InputFile f;
        ASSERT_TRUE(c.pipe ? f.open_descriptor(ends[0], fail) : f.open(dir.file(c.name), fail));
        RescueReader r(f, {.block_size = kBlock});
        Bytes piece(kPiece);
        StretchList missed;
        bool failed = false;
        EXPECT_EQ(r.read(piece.data(), kPiece, &missed, &failed), 3u);
        EXPECT_TRUE(failed);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(f.error(), c.error);
        EXPECT_TRUE(missed.empty());
        EXPECT_EQ(r.stats().failed_reads, 0u);
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
    }
}

TEST_F(Rescue, WhereDirectIoIsRefusedTheOpenDescriptorIsReadAgain)
{
    BadMedium& medium = open({{300 * KiB, 512}}, k512);
    std::vector<int> flags;
    seam->calls.open = [&](const char* p, int f, mode_t mode) {
        flags.push_back(f);
        if (f & O_DIRECT) {
            errno = EINVAL;
            return -1;
        }
        return ::open(p, f, mode);
    };
    RescueReader reader(in, {.block_size = kBlock, .now = medium.now()});
    const Scan s = scan(reader);
    ASSERT_FALSE(s.failed);
    EXPECT_EQ(flags.size(), 1u);  // asked once
    // the page around the bad sector fails through the cache, and is what is unreadable
    EXPECT_EQ(joined(s.unreadable), (std::vector<Stretch>{{256 * KiB, 64 * KiB}}));
    EXPECT_TRUE(s.data == blanked(original, s.unreadable));
}

TEST(MediumError, TheErrorNumbersOfAMedium)
{
    for (int e : {EIO, ENODATA, EILSEQ, EBADMSG})
        EXPECT_TRUE(is_medium_error(e)) << e;
    for (int e : {0, EINVAL, EACCES, ENOMEM, EBADF, ENXIO})
        EXPECT_FALSE(is_medium_error(e)) << e;
}

}  // namespace
