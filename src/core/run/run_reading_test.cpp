// Runs over copies on failing media: the medium is served as the run's disk, with
// the kernel's ways (a buffered read fails its large page, a direct read only its bad
// sectors), so that the whole run, its vote, its counts and its outcome are tested.
#include "run/repair.h"

#include "bad_medium.h"
#include "evidence/damage.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace {

constexpr std::uint64_t KiB = 1024;

class TroubleHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    void read_trouble(int input, std::uint64_t offset) override { trouble.push_back({input, offset}); }
    std::vector<std::pair<int, std::uint64_t>> trouble;
};

// Three copies of one original, some lying on bad media.
class FailingMedia : public testing::Test {
protected:
    static constexpr std::size_t kLength = 3 * kBlockSize + 5 * 128 * KiB + 100;

    void SetUp() override
    {
        original = random_bytes(kLength, 19);
        names = write_copies(dir, std::vector<Bytes>(3, original));
    }

    // Puts input i on a medium with these bad stretches. What the medium hides there is
    // made different in the file, so that a byte read from it would show in the output.
    void bad(int i, std::vector<Stretch> stretches, BadMedium::Geometry g = {})
    {
        Bytes copy = original;
        for (const Stretch& e : stretches)
            for (std::uint64_t k = e.offset; k < e.end() && k < copy.size(); ++k)
                copy[k] ^= static_cast<unsigned char>(0x11 * (i + 1));
        write_file(names[static_cast<std::size_t>(i)], copy);
        struct stat st;
        ASSERT_EQ(::stat(names[static_cast<std::size_t>(i)].c_str(), &st), 0);
        // Each medium serves the files of the ones before it.
        media.push_back(std::make_unique<BadMedium>(std::move(stretches), g, disk ? *disk : system_disk()));
        media.back()->only = st.st_ino;
        disk = media.back().get();
    }

    RunOutcome run(ReadPolicy policy = {})
    {
        RunOptions options;
        options.reading = policy;
        options.observers.push_back(&damage);
        options.disk = disk;
        const RunOutcome o = RepairFiles(host, dir.file("out"), 3, names.data(), options);
        damage.finish();
        return o;
    }

    Bytes output() const { return read_file(dir.file("out")); }

    ScratchDir dir;
    Bytes original;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<BadMedium>> media;
    Disk* disk = nullptr;  // what the runs' files are opened on, the last medium's; null: the system's
    TroubleHost host{std::vector<int>(10000, IDNO)};
    DamageCount damage{3};
};

const Stretch kSector{kBlockSize + 12 * KiB, 4 * KiB};  // one bad 4 KiB unit in block 2

// One bad unit in any input, with either error a direct read may give: the other two
// decide, the output is the original, the unit is the one thing reported.
struct OneBad {
    const char* name;
    int input;
    int direct_errno;
};

class OneBadUnit : public FailingMedia, public testing::WithParamInterface<OneBad> {};

TEST_P(OneBadUnit, TheOtherTwoDecideAndTheUnitIsReported)
{
    const OneBad& c = GetParam();
    bad(c.input, {kSector}, BadMedium::Geometry{.direct_errno = c.direct_errno});
    const RunOutcome o = run();

    EXPECT_TRUE(o.clean());
    EXPECT_EQ(output(), original);
    EXPECT_TRUE(host.boxes.empty());
    ASSERT_EQ(host.trouble.size(), 1u);
    EXPECT_EQ(host.trouble[0].first, c.input);
    EXPECT_EQ(host.trouble[0].second, kSector.offset) << "the bad unit's own offset";
    ASSERT_EQ(o.reading.size(), 3u);
    const RescueStats& s = o.reading[static_cast<std::size_t>(c.input)];
    EXPECT_EQ(s.unit, 4096u);
    EXPECT_EQ(s.unreadable.bytes, 4096u);
    EXPECT_EQ(s.unreadable.ranges, (std::vector<Stretch>{kSector}));
    EXPECT_EQ(s.not_read.bytes, 0u);
    EXPECT_GT(s.failed_reads, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(damage.lost(i), 0u) << "an absent input loses nothing, input " << i + 1;
    EXPECT_EQ(std::find(host.progress.begin(), host.progress.end(), texts::kRereading) != host.progress.end(), true);
    MapBins bins = damage.map_bins();
    std::uint64_t dark = 0;
    for (std::uint64_t b : bins.unreadable[static_cast<std::size_t>(c.input)])
        dark += b;
    EXPECT_EQ(dark, 4096u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneBadUnit,
                         testing::Values(OneBad{"input1_enodata", 0, ENODATA}, OneBad{"input3_enodata", 2, ENODATA},
                                         OneBad{"input2_eio", 1, EIO}, OneBad{"input1_ebadmsg", 0, EBADMSG}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailingMedia, TwoInputsBadAtDifferentPlacesStillGiveTheOriginal)
{
    bad(0, {kSector, {2 * kBlockSize + 300 * KiB, 8 * KiB}});
    bad(1, {{kBlockSize + 700 * KiB, 4 * KiB}, {100 * KiB, 4 * KiB}});
    const RunOutcome o = run();
    EXPECT_TRUE(o.clean());
    EXPECT_EQ(output(), original);
    EXPECT_EQ(o.reading[0].unreadable.bytes, 12 * KiB);
    EXPECT_EQ(o.reading[1].unreadable.bytes, 8 * KiB);
    EXPECT_EQ(o.reading[2].unreadable.bytes, 0u);
}

TEST_F(FailingMedia, TwoInputsBadAtOnePlaceLeaveItUndecidedWithoutTheirValues)
{
    bad(0, {kSector});
    bad(1, {kSector});
    const RunOutcome o = run();
    EXPECT_FALSE(o.clean());
    EXPECT_EQ(o.end, RunEnd::Complete);
    EXPECT_EQ(o.undecided, kSector.length);
    EXPECT_EQ(o.filled, kSector.length);
    Bytes expected = original;
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kSector.offset),
              expected.begin() + static_cast<std::ptrdiff_t>(kSector.end()), 0xFF);
    EXPECT_EQ(output(), expected);
    ASSERT_GT(damage.undecided_listed(), 0u);
    EXPECT_EQ(damage.undecided_offset(0), kSector.offset);
    EXPECT_TRUE(damage.undecided_absent(0, 0));
    EXPECT_TRUE(damage.undecided_absent(0, 1));
    EXPECT_FALSE(damage.undecided_absent(0, 2));
    EXPECT_EQ(damage.undecided(), kSector.length);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(damage.lost(i), 0u);
}

TEST_F(FailingMedia, AStopAtAnUndecidedPositionKnowsWhichInputsWereAbsent)
{
    bad(0, {kSector});
    bad(2, {kSector});
    host = TroubleHost{{IDYES}};
    const RunOutcome o = run();
    EXPECT_EQ(o.end, RunEnd::Stopped);
    EXPECT_EQ(o.stop_offset, kSector.offset);
    EXPECT_EQ(o.stop_absent, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(o.stop_values[1], original[kSector.offset]);
}

TEST_F(FailingMedia, ADeadInputIsSkippedInGrowingStretchesAndTheOthersDecide)
{
    bad(1, {{0, kLength}});
    const RunOutcome o = run(ReadPolicy{.reread_seconds = 0});
    EXPECT_TRUE(o.clean());
    EXPECT_EQ(output(), original);
    const RescueStats& s = o.reading[1];
    EXPECT_EQ(s.unreadable.bytes + s.not_read.bytes, kLength);
    // Block 1 is dead, block 2 skipped, block 3 read and dead again, the rest skipped.
    EXPECT_LT(media[0]->buffered_reads, 3 * 64);
}

// While the budget lasts every missed unit is read again; with none left only the
// units where the other two inputs differ, and the rest of what the reads missed is
// not read.
TEST_F(FailingMedia, WithoutBudgetOnlyUnitsTheVoteNeedsAreReadAgain)
{
    const std::uint64_t differs = kSector.offset + 8 * KiB + 7;  // in the request that failed
    Bytes third = original;
    third[differs] ^= 0x40;  // input 3 differs there: input 2 must be heard
    write_file(names[2], third);
    bad(1, {kSector});
    const RunOutcome o = run(ReadPolicy{.reread_seconds = 0});
    EXPECT_TRUE(o.clean());
    EXPECT_EQ(output(), original);
    EXPECT_EQ(o.reading[1].unreadable.bytes, 0u);
    EXPECT_GT(o.reading[1].not_read.bytes, kSector.length);
    EXPECT_EQ(damage.lost(2), 1u);
    EXPECT_EQ(damage.lost(1), 0u);

    const RunOutcome budget = run();
    EXPECT_EQ(budget.reading[1].unreadable.ranges, (std::vector<Stretch>{kSector}));
    EXPECT_EQ(budget.reading[1].not_read.bytes, 0u);
}

// Reading ahead of an input whose budget is spent and whose last block met errors
// would only gather failures of what the vote may not need: it is not asked ahead then,
// and is again once a block reads well. With budget left it always is.
TEST_F(FailingMedia, AnInputWithoutBudgetIsNotReadAheadAfterATroubledBlock)
{
    bad(1, {{12 * KiB, 4 * KiB}});  // in the first block only
    struct stat st;
    ASSERT_EQ(::stat(names[1].c_str(), &st), 0);
    std::vector<std::uint64_t> asked;  // the blocks of input 2 asked for ahead
    FaultyDisk ahead({.cached = [&](int fd, off_t offset, off_t) -> std::optional<bool> {
                         struct stat f;
                         if (::fstat(fd, &f) == 0 && f.st_ino == st.st_ino)
                             asked.push_back(static_cast<std::uint64_t>(offset) / kBlockSize);
                         return true;
                     }},
                     *disk);
    disk = &ahead;

    const RunOutcome spent = run(ReadPolicy{.reread_seconds = 0});
    EXPECT_TRUE(spent.clean());
    EXPECT_EQ(output(), original);
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 3}));

    asked.clear();
    const RunOutcome budget = run();
    EXPECT_TRUE(budget.clean());
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST_F(FailingMedia, StoppingAtReadErrorsStopsAtTheFirstAsAlways)
{
    bad(0, {kSector});
    const RunOutcome o = run(ReadPolicy{.stop_at_errors = true});
    EXPECT_EQ(o.end, RunEnd::ReadError);
    EXPECT_EQ(o.input, 0);
    EXPECT_EQ(o.error, EIO);
    EXPECT_EQ(o.error_offset, kBlockSize);  // the first byte of the failing 64 KiB page
    EXPECT_EQ(output().size(), kBlockSize);
    EXPECT_TRUE(host.trouble.empty());
}

TEST_F(FailingMedia, AnErrorThatIsNoMediumErrorStopsWithItsOffset)
{
    const std::uint64_t at = kBlockSize + 3 * 128 * KiB;
    struct stat victim;
    ASSERT_EQ(::stat(names[2].c_str(), &victim), 0);
    FaultyDisk gone(reads_that_fail(victim.st_ino, at, ENXIO));
    disk = &gone;
    const RunOutcome o = run();
    EXPECT_EQ(o.end, RunEnd::ReadError);
    EXPECT_EQ(o.input, 2);
    EXPECT_EQ(o.error, ENXIO);
    EXPECT_EQ(o.error_offset, at);
    EXPECT_EQ(output().size(), kBlockSize);
}

}  // namespace
