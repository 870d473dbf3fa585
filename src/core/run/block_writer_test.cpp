#include "run/block_writer.h"

#include "evidence/damage.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "run/repair.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using Strings = std::vector<std::string>;
using texts::Access;

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t kPiece = 128 * 1024;
constexpr std::size_t kLength = 2 * kBlockSize + 4096;  // two full blocks and a short one

// Holds a thread until another opens it. A run that waited where it must not would
// hold it for good: after a while it gives up and says so, and the test fails.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        if (!opened_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; }))
            gave_up = true;
    }
    std::atomic<bool> gave_up = false;

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Everything the run tells, host and observers alike, in one log.
class EventHost : public RecordingHost {
public:
    EventHost(Strings& log, std::vector<int> answers) : RecordingHost(std::move(answers)), log_(log) {}
    int message_box(const std::string& text, unsigned flags) override
    {
        log_.push_back("box " + text);
        return RecordingHost::message_box(text, flags);
    }
    void set_progress(const std::string& text) override { log_.push_back("progress " + text); }
    void undecided_at(std::uint64_t offset) override { log_.push_back("question " + std::to_string(offset)); }

private:
    Strings& log_;
};

// Logs the blocks voted and written, and opens the gate once the block after the held
// one has been voted whole.
class BlockLog : public RunObserver {
public:
    BlockLog(Strings& log, Gate& gate, std::size_t held) : log_(log), gate_(gate), held_(held) {}
    void piece_voted(const unsigned char* const*, int, const unsigned char*, std::size_t len,
                     std::uint64_t offset) override
    {
        const std::uint64_t end = offset + len;
        if (end == std::min<std::uint64_t>((held_ + 2) * kBlockSize, kLength)) {
            log_.push_back("released");
            gate_.open();
        }
    }
    void block_voted(const unsigned char*, std::uint64_t offset, std::size_t) override
    {
        log_.push_back("voted " + std::to_string(offset / kBlockSize));
    }
    void block_written(const unsigned char*, std::uint64_t offset, std::size_t) override
    {
        log_.push_back("written " + std::to_string(offset / kBlockSize));
    }

private:
    Strings& log_;
    Gate& gate_;
    std::size_t held_;
};

struct HeldCase {
    const char* name;
    std::size_t held;        // the block whose write waits until the next has been voted
    bool write_fails;        // the held write then fails, the disk full
    bool undecided;          // one position no two copies agree on in block 1, answered Yes
    bool read_fails;         // input 3 cannot be read past the middle of block 1
    Strings expected;        // the log, the progress's start and end left out
    std::size_t output;      // the bytes that reach the output
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

const std::string kWriteFailed = "box " + texts::with_reason(texts::kWriteFailed, ENOSPC, Access::Write);
const std::string kStopAt = std::to_string(kBlockSize + 5);

const HeldCase kHeldCases[] = {
    {"clean",
     0, false, false, false,
     {"voted 0", "released", "written 0", "progress      8MB", "voted 1", "written 1", "progress     16MB",
      "voted 2", "written 2", "progress     17MB"},
     kLength},
    {"second_block_held",
     1, false, false, false,
     {"voted 0", "written 0", "progress      8MB", "voted 1", "released", "written 1", "progress     16MB",
      "voted 2", "written 2", "progress     17MB"},
     kLength},
    // The question comes once the block before is written and shown; a stop leaves
    // exactly the blocks before it.
    {"stop",
     0, false, true, false,
     {"voted 0", "released", "written 0", "progress      8MB", "question " + kStopAt,
      "box " + std::string(texts::kNoMajority)},
     kBlockSize},
    // A failed write ends the run before the next block's question, which is never asked.
    {"write_fails",
     0, true, true, false,
     {"voted 0", "released", kWriteFailed},
     0},
    {"write_fails_after_a_written_block",
     1, true, false, false,
     {"voted 0", "written 0", "progress      8MB", "voted 1", "released", kWriteFailed},
     kBlockSize},
    // The block before a read error is written and shown before the error; a write
    // error before it is the one the run ends with.
    {"read_fails",
     0, false, false, true,
     {"voted 0", "read error", "written 0", "progress      8MB"},
     kBlockSize},
    {"write_and_read_fail",
     0, true, false, true,
     {"voted 0", "read error", kWriteFailed},
     0},
};

// The log of a run that writes in place: each block is written as soon as it is voted,
// so its written and progress lines, or the failure, follow its vote at once.
Strings written_in_place(const Strings& threaded)
{
    Strings log;
    std::vector<Strings::const_iterator> moved;
    for (auto line = threaded.begin(); line != threaded.end(); ++line) {
        if (std::find(moved.begin(), moved.end(), line) != moved.end())
            continue;
        log.push_back(*line);
        if (!line->starts_with("voted "))
            continue;
        const std::string block = line->substr(6);
        const auto written = std::find(line, threaded.end(), "written " + block);
        const auto failed = std::find(line, threaded.end(), kWriteFailed);
        if (written != threaded.end()) {
            log.push_back(*written);
            moved.push_back(written);
            log.push_back(*std::next(written));  // its progress
            moved.push_back(std::next(written));
        } else if (failed != threaded.end()) {
            log.push_back(*failed);
            moved.push_back(failed);
            break;  // nothing comes after a failed write
        }
    }
    return log;
}

class HeldWriter : public testing::TestWithParam<std::tuple<HeldCase, bool>> {};

TEST_P(HeldWriter, TheRunKeepsItsOrder)
{
    const auto& [c, threaded] = GetParam();
    ScopedSpareCore cores(threaded);
    ScratchDir dir;
    std::vector<Bytes> copies(3, random_bytes(kLength, 41));
    // One byte lost by input 2 in every block: the count tells which blocks it committed.
    for (std::size_t at = 100; at < kLength; at += kBlockSize)
        damage(copies[1], at, 0x10);
    if (c.undecided) {
        damage(copies[0], kBlockSize + 5, 1);
        damage(copies[1], kBlockSize + 5, 2);
    }
    const std::vector<std::string> names = write_copies(dir, copies);
    InputFile probe;
    ASSERT_TRUE(probe.open(names[2]));
    const ino_t third = probe.inode();
    probe.close();

    Strings log;
    Gate gate;
    std::atomic<std::uint64_t> written = 0;  // by the writer's thread
    FaultyDisk::Calls faults;
    if (c.read_fails)
        faults = reads_that_fail(third, kBlockSize + 3 * MiB, EIO, [&] {
            log.push_back("read error");
            gate.open();
        });
    faults.write = [&](int fd, const void* buf, std::size_t len) -> ssize_t {
        if (written == c.held * kBlockSize) {
            if (threaded)
                gate.pass();
            if (c.write_fails) {
                errno = ENOSPC;
                return -1;
            }
        }
        const ssize_t n = ::write(fd, buf, len);
        written += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        return n;
    };
    FaultyDisk disk(std::move(faults));

    DamageCount count(3);
    BlockLog blocks(log, gate, c.held);
    RunOptions options;
    options.observers = {&count, &blocks};
    options.reading.stop_at_errors = true;  // an EIO would otherwise be read around
    options.disk = &disk;
    EventHost host(log, {IDYES});
    const RunOutcome o = RepairFiles(host, dir.file("out"), 3, names.data(), options);
    count.finish();

    EXPECT_FALSE(gate.gave_up) << "the run waited for the held write before voting the next block";
    // The read error is logged where the read fails; the box the run shows follows.
    Strings expected = threaded ? c.expected : written_in_place(c.expected);
    if (c.read_fails && !c.write_fails)
        expected.push_back("box " + texts::with_reason(texts::input_read_failed(names[2]), EIO, Access::Read));
    expected.insert(expected.begin(), "progress 開始");
    expected.push_back("progress ");
    EXPECT_EQ(log, expected);

    const Bytes out = read_file(dir.file("out"));
    EXPECT_EQ(out, Bytes(copies[2].begin(), copies[2].begin() + static_cast<std::ptrdiff_t>(c.output)));
    EXPECT_EQ(o.output_length, c.output);
    EXPECT_EQ(count.length(), c.output) << "the count keeps exactly the blocks written";
    EXPECT_EQ(count.lost(1), (c.output + kBlockSize - 1) / kBlockSize);
    if (c.write_fails) {
        EXPECT_EQ(o.end, RunEnd::WriteError);
        EXPECT_EQ(o.error, ENOSPC);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldWriter, testing::Combine(testing::ValuesIn(kHeldCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_threaded" : "_in_place");
                         });

// An observer apart is told each block on its thread once written, while the run goes
// on; the run keeps the block for it until it returns, and waits for it at the end.
class SlowChecksum : public RunObserver {
public:
    explicit SlowChecksum(Gate& gate) : gate_(gate) {}
    bool apart() const override { return true; }
    void block_written(const unsigned char* data, std::uint64_t offset, std::size_t len) override
    {
        if (offset == 0)
            gate_.pass();  // held until the run has voted the next block whole
        sums.push_back(checksum(data, len));
    }
    static std::uint64_t checksum(const unsigned char* data, std::size_t len)
    {
        std::uint64_t h = 1469598103934665603u;
        for (std::size_t k = 0; k < len; ++k)
            h = (h ^ data[k]) * 1099511628211u;
        return h;
    }
    std::vector<std::uint64_t> sums;

private:
    Gate& gate_;
};

TEST(ApartObserver, SeesEveryBlockAsWrittenWhileTheRunGoesOn)
{
    ScopedSpareCore cores(true);
    ScratchDir dir;
    const std::size_t length = 4 * kBlockSize + 77;
    std::vector<Bytes> copies(3, random_bytes(length, 43));
    damage(copies[0], kBlockSize + 9, 3);
    const std::vector<std::string> names = write_copies(dir, copies);
    Gate gate;
    Strings log;
    BlockLog opener(log, gate, 0);
    SlowChecksum slow(gate);
    RunOptions options;
    options.observers = {&opener, &slow};
    RecordingHost host;
    EXPECT_TRUE(RepairFiles(host, dir.file("out"), 3, names.data(), options).clean());
    EXPECT_FALSE(gate.gave_up);
    const Bytes& original = copies[1];
    std::vector<std::uint64_t> expected;
    for (std::size_t at = 0; at < length; at += kBlockSize)
        expected.push_back(SlowChecksum::checksum(original.data() + at, std::min(kBlockSize, length - at)));
    EXPECT_EQ(slow.sums, expected) << "a block was reused before the observer apart was done with it";
    EXPECT_EQ(read_file(dir.file("out")), original);
}

// The cores the writer may use and whether an observer is apart decide which threads
// take part (more than two cores, which a test cannot force, give each its own).
struct ModeCase {
    const char* name;
    bool spare_core;
    bool apart;
    WriterMode mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class WriterModes : public testing::TestWithParam<ModeCase> {};

TEST_P(WriterModes, FollowTheCoresAndTheObserversApart)
{
    struct Apart : RunObserver {
        bool apart() const override { return true; }
    };
    ScopedSpareCore cores(GetParam().spare_core);
    RunObserver here;
    Apart apart;
    RunObserver* const observers[] = {&here, &apart};
    OutputFile out;
    out.discard();
    const Buffer buffer = allocate_buffer(kBlockSize);
    ASSERT_TRUE(buffer);
    BlockWriter writer(out, buffer.get(), kBlockSize, RunObservers(observers, GetParam().apart ? 2 : 1));
    EXPECT_EQ(writer.mode(), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cores, WriterModes,
    testing::Values(ModeCase{"one_core", false, false, WriterMode::InPlace},
                    ModeCase{"one_core_an_observer_apart", false, true, WriterMode::InPlace},
                    ModeCase{"two_cores", true, false, WriterMode::WriterThread},
                    ModeCase{"two_cores_an_observer_apart", true, true, WriterMode::ObserversApart}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
