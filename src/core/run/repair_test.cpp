#include "run/repair.h"

#include "io/input_file.h"
#include "io/io_result.h"
#include "io/output_file.h"
#include "testutil.h"
#include "vote/vote.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <optional>
#include <utility>

namespace {

constexpr std::size_t MiB = 1024 * 1024;
using Strings = std::vector<std::string>;
using texts::Access;

class Repair : public testing::Test {
protected:
    ScratchDir dir;
    RecordingHost host;
    Disk* disk = nullptr;  // what the runs' files are opened on; null: the system's

    // Writes the copies as in1, in2, ... and returns their names.
    std::vector<std::string> inputs(const std::vector<Bytes>& copies) { return write_copies(dir, copies); }

    bool repair(const std::vector<std::string>& names, const std::string& out, RunOptions options = {})
    {
        options.disk = disk;
        return RepairFiles(host, out, static_cast<int>(names.size()), names.data(), options).clean();
    }
};

TEST_F(Repair, IdenticalCopiesGiveTheSameFile)
{
    const Bytes original = random_bytes(3 * MiB + 17, 1);
    const auto names = inputs({original, original, original});
    EXPECT_TRUE(repair(names, dir.file("out")));
    EXPECT_EQ(read_file(dir.file("out")), original);
    EXPECT_TRUE(host.boxes.empty());
    // The last, shorter block ends on the total.
    EXPECT_EQ(host.progress, (Strings{"開始", "     4MB", ""}));
    EXPECT_EQ(host.total, (Strings{"/4MB", ""}));
    EXPECT_EQ(host.updates, 1);
    EXPECT_EQ(host.processed, 1);
}

TEST_F(Repair, OneDamagedCopyPerPositionIsOutvoted)
{
    const Bytes original = random_bytes(2 * kBlockSize + 5000, 2);
    std::vector<Bytes> copies(3, original);
    // Damage at block and piece edges and at the ends, each position in one copy only,
    // every copy taking its turn.
    const std::size_t at[] = {0, 1, 63, 64, 128 * 1024 - 1, 128 * 1024, kBlockSize - 1, kBlockSize,
                              kBlockSize + 1, 2 * kBlockSize - 1, 2 * kBlockSize, original.size() - 1};
    for (std::size_t i = 0; i < std::size(at); ++i)
        damage(copies[i % 3], at[i], static_cast<unsigned char>(1 + i));
    EXPECT_TRUE(repair(inputs(copies), dir.file("out")));
    EXPECT_EQ(read_file(dir.file("out")), original);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(Repair, OutputEndsWithTheShortestCopy)
{
    const Bytes original = random_bytes(12 * MiB, 3);
    const Bytes shorter(original.begin(), original.begin() + 10 * MiB);
    EXPECT_TRUE(repair(inputs({shorter, original, original}), dir.file("out")));
    EXPECT_EQ(read_file(dir.file("out")), shorter);
    // One full block, then a 2 MiB block: the figure stops at the total.
    EXPECT_EQ(host.progress, (Strings{"開始", "     8MB", "    10MB", ""}));
    EXPECT_EQ(host.total, (Strings{"/10MB", ""}));
    EXPECT_EQ(host.processed, 2);
}

TEST_F(Repair, ProgressAfterThreeFullBlocks)
{
    const Bytes original(3 * kBlockSize, 0x5A);
    EXPECT_TRUE(repair(inputs({original, original, original}), dir.file("out")));
    EXPECT_EQ(host.progress, (Strings{"開始", "     8MB", "    16MB", "    24MB", ""}));
}

TEST_F(Repair, EmptyInputGivesEmptyOutput)
{
    write_file(dir.file("out"), Bytes(100, 1));
    EXPECT_TRUE(repair(inputs({Bytes{}, random_bytes(10, 4), random_bytes(10, 4)}), dir.file("out")));
    EXPECT_TRUE(read_file(dir.file("out")).empty());
    EXPECT_EQ(host.total, (Strings{"/0MB", ""}));
}

// The total comes from input 1 alone; an empty input 2 ends the run at once.
struct TotalCase {
    const char* name;
    off_t size;
    const char* total;
};

void PrintTo(const TotalCase& c, std::ostream* os) { *os << c.name; }

class RepairTotal : public Repair, public testing::WithParamInterface<TotalCase> {};

TEST_P(RepairTotal, ShowsInput1InWholeMegabytesRoundedUp)
{
    const std::string big = dir.file("big");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, GetParam().size), 0);  // sparse: no disk space used
    ::close(fd);
    write_file(dir.file("empty"), Bytes{});
    const std::vector<std::string> names{big, dir.file("empty"), big};
    EXPECT_TRUE(repair(names, dir.file("out")));
    EXPECT_EQ(host.total.front(), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Totals, RepairTotal,
                         testing::Values(TotalCase{"exact", 20 * MiB, "/20MB"},
                                         TotalCase{"one_byte_more", 20 * MiB + 1, "/21MB"},
                                         TotalCase{"one_byte", 1, "/1MB"},
                                         TotalCase{"just_below_2_gib", off_t(2147483647), "/2,048MB"},
                                         TotalCase{"six_gib", off_t(6) << 30, "/6,144MB"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The total is the host's as soon as input 1 is open: opening the others, or the
// output, can take long on a slow medium. Each case lists the run's opens of its
// files, its label calls and boxes, in order, up to its first read.
struct EarlyTotalCase {
    const char* name;
    const char* missing;  // the file whose open fails: "in2", "out", or none
    Strings events;
};

void PrintTo(const EarlyTotalCase& c, std::ostream* os) { *os << c.name; }

class RepairEarlyTotal : public Repair, public testing::WithParamInterface<EarlyTotalCase> {};

TEST_P(RepairEarlyTotal, IsToldOnceInput1IsOpen)
{
    struct LoggingHost : RecordingHost {
        Strings& log;
        explicit LoggingHost(Strings& l) : log(l) {}
        int message_box(const std::string& text, unsigned flags) override
        {
            log.push_back("box");
            return RecordingHost::message_box(text, flags);
        }
        void set_progress(const std::string& text) override { log.push_back("progress " + text); }
        void set_total(const std::string& text) override { log.push_back("total " + text); }
        void update() override { log.push_back("update"); }
    };
    Strings events;
    LoggingHost logging(events);
    const std::vector<std::string> names = inputs({Bytes(1500 * 1024, 7), Bytes(10, 7), Bytes(10, 7)});
    const std::string out = dir.file("out");
    const std::string missing = GetParam().missing ? dir.file(GetParam().missing) : "";
    bool read = false;
    FaultyDisk spy(FaultyDisk::Calls{
        .open =
            [&](const char* path, int flags, mode_t mode) {
                const std::string name(path);
                if (name.rfind(dir.path() + "/", 0) == 0)
                    events.push_back("open " + name.substr(dir.path().size() + 1));
                if (name == missing) {
                    errno = ENOENT;
                    return -1;
                }
                return ::open(path, flags, mode);
            },
        .read =
            [&](int fd, void* buf, std::size_t len) {
                if (!std::exchange(read, true))
                    events.push_back("read");
                return ::read(fd, buf, len);
            },
        .pread =
            [&](int fd, void* buf, std::size_t len, off_t offset) {
                if (!std::exchange(read, true))
                    events.push_back("read");
                return ::pread(fd, buf, len, offset);
            },
    });
    RunOptions options;
    options.disk = &spy;
    const RunOutcome outcome = RepairFiles(logging, out, 3, names.data(), options);

    const Strings& expected = GetParam().events;
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(Strings(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    if (GetParam().missing) {
        EXPECT_EQ(events.size(), expected.size()) << "nothing after the total is taken back";
        EXPECT_FALSE(outcome.ran());
    } else {
        EXPECT_EQ(outcome.end, RunEnd::Complete);
        EXPECT_EQ(events.back(), "total ") << "cleared at the end, as always";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Opens, RepairEarlyTotal,
    testing::Values(EarlyTotalCase{"run",
                                   nullptr,
                                   {"open in1", "total /2MB", "open in2", "open in3", "open out", "progress 開始",
                                    "update", "read"}},
                    EarlyTotalCase{"input_2_missing", "in2", {"open in1", "total /2MB", "open in2", "box", "total "}},
                    EarlyTotalCase{"output_not_created",
                                   "out",
                                   {"open in1", "total /2MB", "open in2", "open in3", "open out", "box", "total "}}),
    [](const auto& info) { return std::string(info.param.name); });

class RepairUndecided : public Repair {
protected:
    Bytes original = random_bytes(kBlockSize + 1000, 5);
    std::vector<std::string> names;
    const std::size_t first = kBlockSize + 10, second = kBlockSize + 20;

    void SetUp() override
    {
        std::vector<Bytes> copies(3, original);
        for (std::size_t k : {first, second}) {
            damage(copies[0], k, 1);
            damage(copies[1], k, 2);
        }
        names = inputs(copies);
    }
};

TEST_F(RepairUndecided, NoWritesFFAndGoesOnButFails)
{
    host = RecordingHost({IDNO, IDNO});
    EXPECT_FALSE(repair(names, dir.file("out")));
    Bytes expected = original;
    expected[first] = expected[second] = 0xFF;
    EXPECT_EQ(read_file(dir.file("out")), expected);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].text, texts::kNoMajority);
    EXPECT_EQ(host.boxes[0].flags, unsigned(MB_YESNO | MB_ICONERROR));
    EXPECT_EQ(host.undecided, (std::vector<std::uint64_t>{first, second}));
    EXPECT_EQ(host.progress.back(), "");
}

TEST_F(RepairUndecided, YesStopsAndLeavesOnlyEarlierBlocks)
{
    host = RecordingHost({IDYES});
    EXPECT_FALSE(repair(names, dir.file("out")));
    EXPECT_EQ(read_file(dir.file("out")), Bytes(original.begin(), original.begin() + kBlockSize));
    EXPECT_EQ(host.texts(), (Strings{texts::kNoMajority}));
    EXPECT_EQ(host.total.back(), "");
}

TEST_F(RepairUndecided, AnAnswerThatIsNeitherYesNorNoStops)
{
    host = RecordingHost({0});
    EXPECT_FALSE(repair(names, dir.file("out")));
    EXPECT_EQ(read_file(dir.file("out")).size(), kBlockSize);
    EXPECT_EQ(host.boxes.size(), 1u);
}

TEST_F(Repair, UndecidedBytesInSeveralPiecesOfABlockAreAskedInOrder)
{
    // Undecided bytes at the start and end of pieces, with pieces between them that
    // hold only one damaged copy per position.
    const Bytes original = random_bytes(kBlockSize + 300000, 11);
    std::vector<Bytes> copies(3, original);
    const std::size_t piece = 128 * 1024;
    const std::vector<std::uint64_t> undecided{0, piece - 1, 5 * piece, kBlockSize - 1, kBlockSize + 2 * piece + 7};
    for (std::size_t k : undecided) {
        damage(copies[1], k, 0x11);
        damage(copies[2], k, 0x22);
    }
    for (std::size_t k : {std::size_t(3), 2 * piece + 1, 5 * piece + 1, kBlockSize + piece})
        damage(copies[0], k, 0x33);
    host = RecordingHost(std::vector<int>(undecided.size(), IDNO));
    EXPECT_FALSE(repair(inputs(copies), dir.file("out")));
    EXPECT_EQ(host.undecided, undecided);
    Bytes expected = original;
    for (std::size_t k : undecided)
        expected[k] = 0xFF;
    EXPECT_EQ(read_file(dir.file("out")), expected);
}

TEST_F(Repair, MoreThanThreeCopiesFollowTheEarliestRecurringByte)
{
    // Per position, four copies: the rule picks the earliest input whose byte recurs
    // later, which is not the most frequent value.
    const std::vector<Bytes> copies{{1, 9, 7, 5}, {2, 9, 8, 6}, {2, 3, 7, 7}, {1, 3, 3, 4}};
    EXPECT_FALSE(repair(inputs(copies), dir.file("out")));  // position 3 is undecided
    host = RecordingHost({IDNO});
    EXPECT_FALSE(repair(inputs(copies), dir.file("out")));
    EXPECT_EQ(read_file(dir.file("out")), (Bytes{1, 9, 7, 0xFF}));
}

// ---- Undecided positions the host answers alike: filled where they are voted.

// A host that answers No to every question and says, from the given number of
// questions on, that it will for the rest (Later::Filled); before, it says Ask or No.
class AlikeHost : public RecordingHost {
public:
    AlikeHost(Later before, std::size_t asked) : before_(before), asked_(asked) {}
    int message_box(const std::string& text, unsigned flags) override
    {
        RecordingHost::message_box(text, flags);
        return IDNO;
    }
    Later later_undecided() override { return boxes.size() >= asked_ ? Later::Filled : before_; }

private:
    const Later before_;
    const std::size_t asked_;
};

struct AlikeCase {
    const char* name;
    int copies;
    // The undecided positions of a file of kBlockSize + 300,000 bytes.
    std::function<std::vector<std::size_t>(std::size_t len)> positions;
};

class RepairAlike : public Repair, public testing::WithParamInterface<AlikeCase> {};

// Whichever way the host answers, the output is the byte rule's with 0xFF where no
// two copies agree, and every undecided position is counted.
TEST_P(RepairAlike, WritesWhatTheByteRuleWrites)
{
    const AlikeCase& c = GetParam();
    const std::size_t len = kBlockSize + 300000, piece = 128 * 1024;
    const Bytes original = random_bytes(len, 31);
    std::vector<Bytes> copies(static_cast<std::size_t>(c.copies), original);
    const std::vector<std::size_t> undecided = c.positions(len);
    for (std::size_t k : undecided)
        for (std::size_t i = 1; i < copies.size(); ++i)
            copies[i][k] ^= static_cast<unsigned char>(0x11 * i);
    // Decided positions with a loser, and with two copies outvoting the first, around them.
    for (std::size_t k = 5; k < len; k += piece / 3) {
        copies[0][k] ^= 0x40;
        copies[1][k + 1] ^= 0x40;
        copies[2][k + 1] ^= 0x40;
    }
    std::vector<const unsigned char*> in;
    for (const Bytes& b : copies)
        in.push_back(b.data());
    Bytes expected(len);
    std::uint64_t met = 0;
    for (std::size_t k = 0; k < len; ++k)
        if (!vote_byte(in.data(), c.copies, k, &expected[k])) {
            expected[k] = 0xFF;
            ++met;
        }
    ASSERT_EQ(met, std::set<std::size_t>(undecided.begin(), undecided.end()).size());
    const std::vector<std::string> names = inputs(copies);
    struct Way {
        const char* name;
        RunHost::Later before;
        std::size_t asked;  // questions before the host fills the rest
    };
    for (const Way& way : {Way{"asked", RunHost::Later::Ask, SIZE_MAX}, Way{"asked_then_filled", RunHost::Later::Ask, 3},
                           Way{"no_where_voted", RunHost::Later::No, SIZE_MAX},
                           Way{"no_then_filled", RunHost::Later::No, 10}, Way{"filled", RunHost::Later::Filled, 0}}) {
        SCOPED_TRACE(way.name);
        AlikeHost alike(way.before, way.asked);
        const RunOutcome o = RepairFiles(alike, dir.file("out"), c.copies, names.data(), {});
        EXPECT_EQ(o.end, RunEnd::Complete);
        EXPECT_EQ(o.undecided, met);
        EXPECT_EQ(o.filled, met);
        EXPECT_TRUE(read_file(dir.file("out")) == expected);
        // Those asked are asked in order of position.
        std::vector<std::uint64_t> first(undecided.begin(), undecided.end());
        std::sort(first.begin(), first.end());
        first.resize(std::min<std::size_t>(first.size(), way.asked));
        EXPECT_EQ(alike.undecided, first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RepairAlike,
    testing::Values(
        AlikeCase{"every_byte_of_pieces_across_blocks", 3, [](std::size_t) {
                      std::vector<std::size_t> v(3 * 128 * 1024);
                      std::iota(v.begin(), v.end(), kBlockSize - 2 * 128 * 1024);
                      return v;
                  }},
        AlikeCase{"one_in_a_hundred", 3, [](std::size_t len) {
                      std::vector<std::size_t> v;
                      std::uint64_t x = 88172645463325252u;
                      for (std::size_t k = 0; k < len; ++k) {
                          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                          if (x % 100 == 0)
                              v.push_back(k);
                      }
                      return v;
                  }},
        AlikeCase{"edges_of_chunks_pieces_and_blocks", 3, [](std::size_t len) {
                      const std::size_t piece = 128 * 1024;
                      return std::vector<std::size_t>{0, 63, 64, 127, piece - 1, piece, 3 * piece + 200,
                                                      kBlockSize - 1, kBlockSize, len - 65, len - 1};
                  }},
        AlikeCase{"a_stretch_in_five_copies", 5, [](std::size_t) {
                      std::vector<std::size_t> v(70000);
                      std::iota(v.begin(), v.end(), kBlockSize - 30000);
                      return v;
                  }},
        AlikeCase{"one_in_nine_copies", 9, [](std::size_t) { return std::vector<std::size_t>{kBlockSize + 77}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Repair, MissingInputLeavesExistingOutputAlone)
{
    const Bytes old = random_bytes(50, 6);
    write_file(dir.file("out"), old);
    std::vector<std::string> names = inputs({Bytes(10), Bytes(10), Bytes(10)});
    names[1] = dir.file("missing");
    EXPECT_FALSE(repair(names, dir.file("out")));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::input_open_failed(names[1]), ENOENT, Access::Read)}));
    EXPECT_EQ(host.boxes[0].flags, unsigned(MB_ICONERROR));
    EXPECT_EQ(read_file(dir.file("out")), old);
    EXPECT_TRUE(host.progress.empty()) << "no run starts";
}

TEST_F(Repair, FolderAsInputCannotBeOpened)
{
    std::vector<std::string> names = inputs({Bytes(10), Bytes(10), Bytes(10)});
    names[2] = dir.path();
    EXPECT_FALSE(repair(names, dir.file("out")));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::input_open_failed(dir.path()), EISDIR, Access::Read)}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST_F(Repair, OutputInMissingFolderCannotBeCreated)
{
    const std::string out = dir.file("no/such/folder/out");
    EXPECT_FALSE(repair(inputs({Bytes(10), Bytes(10), Bytes(10)}), out));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::output_create_failed(out), ENOENT, Access::Write)}));
}

// An output that is one of the inputs under another name is refused and the input
// stays byte for byte as it was.
struct AliasCase {
    const char* name;
    std::string (*make)(const ScratchDir& dir);  // returns the output name for input 2
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

class RepairOutputAlias : public Repair, public testing::WithParamInterface<AliasCase> {};

TEST_P(RepairOutputAlias, IsRefusedAndTheInputIsUntouched)
{
    std::vector<Bytes> copies{random_bytes(1000, 7), random_bytes(1000, 8), random_bytes(1000, 9)};
    const auto names = inputs(copies);
    const std::string out = GetParam().make(dir);
    EXPECT_FALSE(repair(names, out));
    EXPECT_EQ(host.texts(),
              (Strings{texts::with_reason(texts::output_create_failed(out), Refusal::IsAnInput, Access::Write)}));
    EXPECT_EQ(read_file(names[1]), copies[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Aliases, RepairOutputAlias,
    testing::Values(
        AliasCase{"same_name", [](const ScratchDir& d) { return d.file("in2"); }},
        AliasCase{"dot_slash", [](const ScratchDir& d) { return d.path() + "/./in2"; }},
        AliasCase{"dot_dot",
                  [](const ScratchDir& d) {
                      std::filesystem::create_directory(d.file("sub"));
                      return d.path() + "/sub/../in2";
                  }},
        AliasCase{"symbolic_link",
                  [](const ScratchDir& d) {
                      std::filesystem::create_symlink(d.file("in2"), d.file("link"));
                      return d.file("link");
                  }},
        AliasCase{"hard_link",
                  [](const ScratchDir& d) {
                      std::filesystem::create_hard_link(d.file("in2"), d.file("hard"));
                      return d.file("hard");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Repair, ReadErrorIsReportedAndFails)
{
    const Bytes original = random_bytes(2 * kBlockSize, 10);
    const auto names = inputs({original, original, original});
    // The third input fails in the middle of its second block.
    InputFile probe;
    ASSERT_TRUE(probe.open(names[2]));
    const ino_t victim = probe.inode();
    probe.close();
    FaultyDisk faults(reads_that_fail(victim, kBlockSize + 3 * MiB, EIO));
    disk = &faults;
    RunOptions stop;
    stop.reading.stop_at_errors = true;
    EXPECT_FALSE(repair(names, dir.file("out"), stop));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::input_read_failed(names[2]), EIO, Access::Read)}));
    // The failed block is not written.
    EXPECT_EQ(read_file(dir.file("out")), Bytes(original.begin(), original.begin() + kBlockSize));
}

TEST_F(Repair, FullDiskReportsTheWriteAndFails)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(repair(inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)}), "/dev/full"));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::kWriteFailed, ENOSPC, Access::Write)}));
    EXPECT_EQ(host.progress.back(), "");
}

TEST_F(Repair, ShortWriteReportsTheWriteAndFails)
{
    // A disk with room for 100 more bytes.
    FaultyDisk faults(disk_with_room(100));
    disk = &faults;
    EXPECT_FALSE(repair(inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)}), dir.file("out")));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::kWriteFailed, ENOSPC, Access::Write)}));
    EXPECT_EQ(read_file(dir.file("out")).size(), 100u);
}

TEST_F(Repair, FailedCloseOfTheOutputIsAFailure)
{
    const auto names = inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)});
    const std::string out = dir.file("out");
    write_file(out, {});
    InputFile probe;
    ASSERT_TRUE(probe.open(out));
    const ino_t victim = probe.inode();
    probe.close();
    FaultyDisk faults(closes_that_fail(
        [&](int fd) {
            struct stat st;
            return ::fstat(fd, &st) == 0 && st.st_ino == victim;
        },
        EIO));
    disk = &faults;
    EXPECT_FALSE(repair(names, out));
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::kWriteFailed, EIO, Access::Write)}));
}

}  // namespace

namespace {

// ---- How the run ended, as a value: what every front end renders.

class RepairOutcome : public Repair {
protected:
    RunOutcome run(const std::vector<std::string>& names, const std::string& out, RunOptions options = {})
    {
        options.disk = disk;
        return RepairFiles(host, out, static_cast<int>(names.size()), names.data(), options);
    }
};

TEST_F(RepairOutcome, CleanRunSaysSoAndCountsTheOutput)
{
    const Bytes original = random_bytes(kBlockSize + 5, 21);
    const RunOutcome o = run(inputs({original, original, original}), dir.file("out"));
    EXPECT_EQ(o.end, RunEnd::Complete);
    EXPECT_TRUE(o.ran());
    EXPECT_TRUE(o.clean());
    EXPECT_EQ(o.output_length, original.size());
    EXPECT_EQ(o.undecided, 0u);
}

TEST_F(RepairOutcome, ACheckVotesAsARepairAndWritesNothing)
{
    const Bytes original = random_bytes(kBlockSize + 5, 22);
    std::vector<Bytes> copies(3, original);
    damage(copies[1], 7);
    damage(copies[0], kBlockSize + 1, 1);
    damage(copies[1], kBlockSize + 1, 2);  // undecided
    RecordingHost answers({IDNO});
    const auto names = inputs(copies);
    RunOptions check;
    check.no_output = true;
    const RunOutcome o = RepairFiles(answers, dir.file("out"), 3, names.data(), check);
    EXPECT_EQ(o.end, RunEnd::Complete);
    EXPECT_EQ(o.undecided, 1u);
    EXPECT_EQ(o.filled, 1u);
    EXPECT_EQ(o.output_length, original.size()) << "what a repair would have written";
    EXPECT_EQ(answers.undecided, (std::vector<std::uint64_t>{kBlockSize + 1}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST_F(RepairOutcome, UndecidedPositionsWrittenAsFFAreCountedAndNotClean)
{
    std::vector<Bytes> copies(3, random_bytes(1000, 22));
    for (std::size_t k : {10, 20, 30}) {
        damage(copies[0], k, 1);
        damage(copies[1], k, 2);
    }
    host = RecordingHost({IDNO, IDNO, IDNO});
    const RunOutcome o = run(inputs(copies), dir.file("out"));
    EXPECT_EQ(o.end, RunEnd::Complete);
    EXPECT_FALSE(o.clean());
    EXPECT_EQ(o.undecided, 3u);
    EXPECT_EQ(o.filled, 3u);
    EXPECT_EQ(o.output_length, 1000u);
}

TEST_F(RepairOutcome, StopTellsWhere)
{
    std::vector<Bytes> copies(3, random_bytes(kBlockSize + 1000, 23));
    damage(copies[0], kBlockSize + 7, 1);
    damage(copies[1], kBlockSize + 7, 2);
    host = RecordingHost({IDYES});
    const RunOutcome o = run(inputs(copies), dir.file("out"));
    EXPECT_EQ(o.end, RunEnd::Stopped);
    EXPECT_EQ(o.stop_offset, kBlockSize + 7);
    EXPECT_EQ(o.stop_values, (Bytes{copies[0][kBlockSize + 7], copies[1][kBlockSize + 7], copies[2][kBlockSize + 7]}));
    EXPECT_EQ(o.undecided, 1u);
    EXPECT_EQ(o.filled, 0u);
    EXPECT_EQ(o.output_length, kBlockSize) << "the block holding the stop is not written";
}

TEST_F(RepairOutcome, WriteErrorInTheMiddleOfABlockCountsWhatReachedTheOutput)
{
    // Room for one and a half blocks: the output really holds 12,582,912 bytes, not
    // the one whole block.
    FaultyDisk faults(disk_with_room(kBlockSize + kBlockSize / 2));
    disk = &faults;
    const Bytes original = random_bytes(3 * kBlockSize, 24);
    const RunOutcome o = run(inputs({original, original, original}), dir.file("out"));
    EXPECT_EQ(o.end, RunEnd::WriteError);
    EXPECT_EQ(o.error, ENOSPC);
    EXPECT_EQ(o.output_length, 12582912u);
    EXPECT_EQ(std::filesystem::file_size(dir.file("out")), 12582912u);
}

TEST_F(RepairOutcome, ReadErrorNamesTheInputAndTheError)
{
    const auto names = inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)});
    FaultyDisk faults({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        struct stat st, victim;
        if (::fstat(fd, &st) == 0 && ::stat(names[1].c_str(), &victim) == 0 && st.st_ino == victim.st_ino) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buf, len);
    }});
    disk = &faults;
    RunOptions stop;
    stop.reading.stop_at_errors = true;
    const RunOutcome o = run(names, dir.file("out"), stop);
    EXPECT_EQ(o.end, RunEnd::ReadError);
    EXPECT_EQ(o.input, 1);
    EXPECT_EQ(o.error, EIO);
    EXPECT_EQ(o.error_offset, 0u);
    EXPECT_TRUE(o.ran());
}

TEST_F(RepairOutcome, FailedFlushToTheDeviceIsAWriteError)
{
    // Everything was written, but the device did not take it: no success.
    FaultyDisk faults({.fdatasync = [](int) {
        errno = EIO;
        return -1;
    }});
    disk = &faults;
    const RunOutcome o = run(inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)}), dir.file("out"));
    EXPECT_EQ(o.end, RunEnd::WriteError);
    EXPECT_EQ(o.error, EIO);
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::kWriteFailed, EIO, Access::Write)}));
}

TEST_F(RepairOutcome, TheOutputIsFlushedBeforeTheRunEnds)
{
    int flushes = 0;
    FaultyDisk spy({.fdatasync = [&](int fd) {
        ++flushes;
        return ::fdatasync(fd);
    }});
    disk = &spy;
    EXPECT_TRUE(run(inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)}), dir.file("out")).clean());
    EXPECT_EQ(flushes, 1);
    // A pipe or a terminal has no device to flush.
    flushes = 0;
    EXPECT_TRUE(run(inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)}), "/dev/null").clean());
    EXPECT_EQ(flushes, 0);
}

TEST_F(RepairOutcome, NothingRanWhenAnInputCannotBeOpened)
{
    std::vector<std::string> names = inputs({Bytes(10), Bytes(10), Bytes(10)});
    names[2] = dir.file("missing");
    const RunOutcome o = run(names, dir.file("out"));
    EXPECT_EQ(o.end, RunEnd::InputOpenFailed);
    EXPECT_EQ(o.input, 2);
    EXPECT_EQ(o.error, ENOENT);
    EXPECT_FALSE(o.ran());
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST_F(RepairOutcome, AnOutputThatAppearsAfterTheCheckIsNotOverwritten)
{
    // Between the check that found no output and the open, somebody else's file
    // appears under the name.
    const auto names = inputs({Bytes(10, 1), Bytes(10, 1), Bytes(10, 1)});
    const std::string out = dir.file("out");
    FaultyDisk race({.open = [&](const char* p, int flags, mode_t mode) -> int {
        if (out == p)
            write_file(out, Bytes{'m', 'i', 'n', 'e'});
        return ::open(p, flags, mode);
    }});
    disk = &race;
    RunOptions options;
    options.exclusive = true;
    const RunOutcome o = run(names, out, options);
    EXPECT_EQ(o.end, RunEnd::OutputCreateFailed);
    EXPECT_EQ(o.error, EEXIST);
    EXPECT_EQ(host.texts(), (Strings{texts::with_reason(texts::output_create_failed(out), EEXIST, Access::Write)}));
    EXPECT_EQ(read_file(out), (Bytes{'m', 'i', 'n', 'e'}));
}

// ---- Two runs at once: each holds its output alone and its inputs against writers;
// a second trivot is refused before it touches anything.

// A second run made while the first is held at its write, after the bytes went out.
TEST_F(RepairOutcome, ASecondRunCannotWriteWhatAFirstRunHolds)
{
    const Bytes first = random_bytes(1000, 61);
    const auto names = inputs({first, first, first});
    const std::string out = dir.file("out");
    const auto other = [&] {
        std::vector<std::string> v;
        for (int i = 0; i < 3; ++i) {
            v.push_back(dir.file("other" + std::to_string(i)));
            write_file(v.back(), Bytes(500, 7));
        }
        return v;
    }();
    struct Case {
        std::string output;  // what the second run would write
        Bytes holds;         // what it holds, and keeps
    };
    for (const Case& c : {Case{out, first}, Case{names[1], first}}) {
        SCOPED_TRACE(c.output);
        RecordingHost second;
        std::optional<RunOutcome> refused;
        FaultyDisk hold({.write = [&](int fd, const void* buf, std::size_t len) -> ssize_t {
            const ssize_t n = ::write(fd, buf, len);
            if (!refused)
                refused = RepairFiles(second, c.output, 3, other.data(), RunOptions{});
            return n;
        }});
        disk = &hold;
        const RunOutcome o = run(names, out);
        EXPECT_TRUE(o.clean());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->end, RunEnd::OutputCreateFailed);
        EXPECT_EQ(refused->error, Refusal::InUse);
        EXPECT_FALSE(refused->ran());
        EXPECT_EQ(second.texts(), (Strings{"出力ファイル " + c.output + " が作成できません。\n理由: 他のプログラムが使用中です"}));
        EXPECT_EQ(read_file(c.output), c.holds);
    }
    // Once the first run has ended, the output is free again.
    EXPECT_TRUE(RepairFiles(host, out, 3, other.data()));
    EXPECT_EQ(read_file(out), Bytes(500, 7));
}

// What holds no bytes of its own is not held: two checks into /dev/null at once, a
// second run writing where the first one writes too.
TEST_F(RepairOutcome, TwoRunsMayWriteToDevNullAtOnce)
{
    const auto names = inputs({Bytes(1000, 1), Bytes(1000, 1), Bytes(1000, 1)});
    RecordingHost second;
    std::optional<RunOutcome> inner;
    bool started = false;
    FaultyDisk hold({.write = [&](int fd, const void* buf, std::size_t len) -> ssize_t {
        const ssize_t n = ::write(fd, buf, len);
        if (!std::exchange(started, true))
            inner = RepairFiles(second, "/dev/null", 3, names.data(), RunOptions{});
        return n;
    }});
    disk = &hold;
    EXPECT_TRUE(run(names, "/dev/null").clean());
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->clean()) << testing::PrintToString(second.texts());
}

// ---- Files that change under the run: another program that ignores the locks
// rewrites a copy, or the output leaves its name. The run keeps what it wrote and
// says so; it never claims success.

struct HeldCase {
    const char* name;
    // Done once, while the run is held at its third read: the names of the inputs,
    // the output's.
    std::function<void(const std::vector<std::string>& in, const std::string& out)> act;
    std::vector<int> changed;  // inputs the run reports as changed
    bool output_gone;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class RepairHeld : public RepairOutcome, public testing::WithParamInterface<HeldCase> {};

TEST_P(RepairHeld, AChangeDuringTheRunIsAFailureThatSaysWhich)
{
    const HeldCase& c = GetParam();
    const Bytes original = random_bytes(2 * MiB, 71);
    const auto names = inputs({original, original, original});
    std::filesystem::create_directory(dir.file("sub"));
    const std::string out = dir.file("sub/out");
    int reads = 0;
    FaultyDisk hold({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        if (++reads == 3)
            c.act(names, out);
        return ::read(fd, buf, len);
    }});
    disk = &hold;
    const RunOutcome o = run(names, out);
    EXPECT_EQ(o.changed_inputs, c.changed);
    EXPECT_EQ(o.output_gone, c.output_gone);
    EXPECT_FALSE(o.clean());
    Strings texts;
    for (int i : c.changed)
        texts.push_back("入力ファイル[" + std::to_string(i + 1) + "] " + names[i] + " が実行中に変更されました。");
    if (c.output_gone)
        texts.push_back("出力ファイル " + out + " が実行中に削除されたか置き換えられました。");
    EXPECT_EQ(host.texts(), texts);
}

// Sets name's modification time an hour back, whatever the clock's granularity.
void age(const std::string& name)
{
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 3600, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Repair, RepairHeld,
    testing::Values(
        // The case: a copy cut short while it is read; the run ends early.
        HeldCase{"input_truncated", [](auto& in, auto&) { ASSERT_EQ(::truncate(in[1].c_str(), MiB), 0); }, {1}, false},
        HeldCase{"input_grown", [](auto& in, auto&) { ASSERT_EQ(::truncate(in[2].c_str(), 3 * MiB), 0); }, {2}, false},
        HeldCase{"input_rewritten_in_place", [](auto& in, auto&) { age(in[1]); }, {1}, false},
        HeldCase{"output_removed", [](auto&, auto& out) { std::filesystem::remove(out); }, {}, true},
        HeldCase{"output_renamed_over",
                 [](auto& in, auto& out) {
                     const std::string other = out + ".other";
                     write_file(other, Bytes{'x'});
                     std::filesystem::rename(other, out);
                     (void)in;
                 },
                 {}, true},
        HeldCase{"output_folder_removed",
                 [](auto&, auto& out) { std::filesystem::remove_all(std::filesystem::path(out).parent_path()); }, {},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reading from a disk: each input's next block is asked for ahead, input after
// input, so that the device reads long runs of one copy instead of jumping between
// them at every piece.

struct Advice {
    int fd;
    off_t offset, len;
};

TEST_F(Repair, NextBlocksAreAskedForInputAfterInputInSmallSteps)
{
    const Bytes original = random_bytes(kBlockSize + kBlockSize / 2, 25);
    const auto names = inputs({original, original, original});
    std::vector<Advice> asked;
    FaultyDisk spy({.willneed = [&](int fd, off_t offset, off_t len) {
                           asked.push_back({fd, offset, len});
                           return 0;
                       },
                       .cached = [](int, off_t, off_t) -> std::optional<bool> { return false; }});
    disk = &spy;
    EXPECT_TRUE(repair(names, dir.file("out")));

    // Block 0 of inputs 1, 2, 3, then block 1 of each; nothing past the end.
    const std::size_t steps_full = kBlockSize / (128 * 1024), steps_half = steps_full / 2;
    ASSERT_EQ(asked.size(), 3 * steps_full + 3 * steps_half);
    std::size_t n = 0;
    for (std::uint64_t block : {0u, 1u}) {
        std::vector<int> fds;
        for (int input = 0; input < 3; ++input) {
            const std::size_t steps = block == 0 ? steps_full : steps_half;
            fds.push_back(asked[n].fd);
            for (std::size_t s = 0; s < steps; ++s, ++n) {
                EXPECT_EQ(asked[n].fd, fds.back());
                EXPECT_EQ(asked[n].offset, static_cast<off_t>(block * kBlockSize + s * 128 * 1024));
                EXPECT_LE(asked[n].len, 128 * 1024) << "a larger request is cut short by the system";
            }
        }
        EXPECT_NE(fds[0], fds[1]);
        EXPECT_NE(fds[1], fds[2]);
    }
}

TEST_F(Repair, NothingIsAskedForWhatIsInTheCacheAlready)
{
    const Bytes original = random_bytes(2 * kBlockSize, 26);
    int advised = 0, questions = 0;
    FaultyDisk spy({.willneed = [&](int, off_t, off_t) {
                           ++advised;
                           return 0;
                       },
                       .cached = [&](int, off_t, off_t) -> std::optional<bool> {
                           ++questions;
                           return true;
                       }});
    disk = &spy;
    EXPECT_TRUE(repair(inputs({original, original, original}), dir.file("out")));
    EXPECT_EQ(advised, 0);
    EXPECT_EQ(questions, 6) << "one question per input and block";
}

// ---- Observers -----------------------------------------------------------------------

// Writes down what it is told, under its name, into a log shared with other observers.
class LoggingObserver : public RunObserver {
public:
    LoggingObserver(std::string name, Strings& log) : name_(std::move(name)), log_(log) {}
    void piece_voted(const unsigned char* const*, int count, const unsigned char*, std::size_t len,
                     std::uint64_t offset) override
    {
        log_.push_back(name_ + " piece " + std::to_string(offset) + "+" + std::to_string(len) + " of " +
                       std::to_string(count));
    }
    void block_voted(const unsigned char*, std::uint64_t offset, std::size_t len) override
    {
        log_.push_back(name_ + " voted " + std::to_string(offset) + "+" + std::to_string(len));
    }
    void block_written(const unsigned char*, std::uint64_t offset, std::size_t len) override
    {
        log_.push_back(name_ + " block " + std::to_string(offset) + "+" + std::to_string(len));
    }

private:
    std::string name_;
    Strings& log_;
};

TEST_F(RepairOutcome, ObserversAreToldInTheirOrderAndNeverOfABlockNotWritten)
{
    constexpr std::size_t kPiece = 128 * 1024;
    std::vector<Bytes> copies(3, random_bytes(kBlockSize + kPiece + 5, 31));
    damage(copies[0], kBlockSize + 3, 1);
    damage(copies[1], kBlockSize + 3, 2);
    Strings log;
    LoggingObserver first("a", log), second("b", log);
    RunOptions options;
    options.observers = {&first, &second};
    host = RecordingHost({IDYES});
    const std::vector<std::string> names = inputs(copies);
    const RunOutcome o = RepairFiles(host, dir.file("out"), 3, names.data(), options);
    EXPECT_EQ(o.end, RunEnd::Stopped);
    Strings expected;
    for (std::size_t off = 0; off < kBlockSize; off += kPiece)
        for (const char* n : {"a", "b"})
            expected.push_back(std::string(n) + " piece " + std::to_string(off) + "+" + std::to_string(kPiece) + " of 3");
    expected.push_back("a voted 0+" + std::to_string(kBlockSize));
    expected.push_back("b voted 0+" + std::to_string(kBlockSize));
    // The next block is voted while one is written; a block is told written once its
    // write ended, between two pieces of the next block or at the latest once that one
    // is read, before its question: where among the pieces depends on the writer's
    // speed, so the written block is looked for apart.
    for (const char* n : {"a", "b"})
        expected.push_back(std::string(n) + " piece " + std::to_string(kBlockSize) + "+" + std::to_string(kPiece) + " of 3");
    for (const char* n : {"a", "b"})
        expected.push_back(std::string(n) + " piece " + std::to_string(kBlockSize + kPiece) + "+5 of 3");
    const Strings written = {"a block 0+" + std::to_string(kBlockSize), "b block 0+" + std::to_string(kBlockSize)};
    const auto told = std::search(log.begin(), log.end(), written.begin(), written.end());
    ASSERT_NE(told, log.end()) << "block 0 was written, and told so to both observers in their order";
    EXPECT_GT(told - log.begin(), static_cast<std::ptrdiff_t>(std::find(log.begin(), log.end(), "b voted 0+" + std::to_string(kBlockSize)) - log.begin()))
        << "a block is told written only after it was voted";
    Strings rest = log;
    rest.erase(rest.begin() + (told - log.begin()), rest.begin() + (told - log.begin()) + 2);
    EXPECT_EQ(rest, expected) << "the stopped block was voted but never written";
}

// The stop's values come from the run's own buffers, whatever a damage count listed:
// past its thousand listed positions they were once lost.
TEST_F(RepairOutcome, StopValuesPastTheListedUndecidedPositions)
{
    constexpr std::size_t kUndecided = 1002;
    std::vector<Bytes> copies(3, random_bytes(4 * kUndecided, 37));
    for (std::size_t n = 0; n < kUndecided; ++n) {
        damage(copies[0], 3 * n, 0x11);
        damage(copies[1], 3 * n, 0x22);
    }
    const std::size_t stop = 3 * (kUndecided - 1);
    DamageCount count(3);
    RunOptions options;
    options.observers = {&count};
    host = RecordingHost(std::vector<int>(kUndecided - 1, IDNO));  // then Yes: stop
    const std::vector<std::string> names = inputs(copies);
    const RunOutcome o = RepairFiles(host, dir.file("out"), 3, names.data(), options);
    ASSERT_EQ(o.end, RunEnd::Stopped);
    EXPECT_EQ(o.stop_offset, stop);
    EXPECT_EQ(o.undecided, kUndecided);
    EXPECT_EQ(o.stop_values, (Bytes{copies[0][stop], copies[1][stop], copies[2][stop]}));
    count.finish();
    EXPECT_EQ(count.length(), 0u) << "the stopped block never reached the output";
}

}  // namespace

namespace {

// A host that asks the run to end at its nth look (0: the first), as a person pressing
// Esc or a signal would between two pieces.
class StoppingHost : public RecordingHost {
public:
    StoppingHost(int at, std::vector<int> answers = {}) : RecordingHost(std::move(answers)), at_(at) {}
    bool stop_requested() override { return looks_++ >= at_; }
    int looks() const { return looks_; }

private:
    int at_;
    int looks_ = 0;
};

struct StopCase {
    const char* name;
    int at;                       // the look that says stop
    std::size_t kept;             // whole blocks left in the output
};

class RepairStopRequest : public RepairOutcome, public ::testing::WithParamInterface<StopCase> {};

// 64 pieces make a block, each a look, and a look follows once the block is read: a
// request between two pieces of block n, or once it is read, leaves blocks 0..n-1.
TEST_P(RepairStopRequest, LeavesExactlyTheWholeBlocksBefore)
{
    const StopCase& c = GetParam();
    const Bytes original = random_bytes(3 * kBlockSize + 100, 41);
    StoppingHost stopping(c.at);
    const std::vector<std::string> names = inputs({original, original, original});
    DamageCount count(3);
    RunOptions options;
    options.observers = {&count};
    const RunOutcome o = RepairFiles(stopping, dir.file("out"), 3, names.data(), options);
    EXPECT_EQ(o.end, RunEnd::Interrupted);
    EXPECT_TRUE(o.ran());
    EXPECT_FALSE(o.clean());
    EXPECT_EQ(o.output_length, c.kept * kBlockSize);
    EXPECT_EQ(read_file(dir.file("out")), Bytes(original.begin(), original.begin() + c.kept * kBlockSize));
    count.finish();
    EXPECT_EQ(count.length(), c.kept * kBlockSize) << "observers hear only of written blocks";
    EXPECT_TRUE(stopping.boxes.empty()) << "whoever asked to stop says why, not the run";
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, RepairStopRequest,
    ::testing::Values(StopCase{"before_the_first_piece", 0, 0}, StopCase{"inside_the_first_block", 5, 0},
                      StopCase{"once_the_first_block_is_read", 64, 0}, StopCase{"before_the_second_block", 65, 1},
                      StopCase{"once_the_second_block_is_read", 129, 1}, StopCase{"inside_the_third_block", 132, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairOutcome, AStopRequestedDuringTheQuestionEndsTheRunWhateverTheAnswer)
{
    std::vector<Bytes> copies(3, random_bytes(kBlockSize + 1000, 43));
    damage(copies[0], kBlockSize + 7, 1);
    damage(copies[1], kBlockSize + 7, 2);
    // Looks: 64 pieces of block 0 and once it is read, 1 piece of block 1 (its end) and
    // once it is read, then after the question.
    StoppingHost stopping(67, {IDNO});
    const std::vector<std::string> names = inputs(copies);
    const RunOutcome o = RepairFiles(stopping, dir.file("out"), 3, names.data(), RunOptions{});
    EXPECT_EQ(o.end, RunEnd::Interrupted);
    EXPECT_EQ(o.filled, 0u) << "the No was not acted on";
    EXPECT_EQ(o.output_length, kBlockSize);
    EXPECT_EQ(stopping.texts(), (std::vector<std::string>{texts::kNoMajority}));
}

}  // namespace
