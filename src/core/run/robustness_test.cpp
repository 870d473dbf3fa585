// SPDX-License-Identifier: MIT
// Faults during a repair run, made through the file layer's seam and, where the
// machine allows, for real: for each, what the user is shown, the result, what the
// output holds and that the run wrote nothing into an input. Each case also goes
// into the robustness table (docs/robustness.md, tools/robustness.sh).

#include "run/repair.h"


#include "testutil.h"

#include "describe.h"
#include "mounts.h"
#include "row.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

namespace {

using texts::Access;

constexpr std::size_t MiB = 1024 * 1024;
using Strings = std::vector<std::string>;
const char* const kSection = "Faults during a run";

// Three copies of a file of two and a half blocks, each damaged at a few positions
// of its own, so that only a real vote gives the original back.
class RobustnessFault : public testing::Test {
protected:
    ScratchDir dir;
    RecordingHost host;
    const Bytes original = random_bytes(2 * kBlockSize + kBlockSize / 2, 61);
    std::vector<Bytes> copies;
    Strings names;
    std::string out = dir.file("out");
    Disk* disk = nullptr;  // what the run's files are opened on; null: the system's

    void SetUp() override
    {
        copies.assign(3, original);
        const std::size_t at[] = {5, 100, 4000};
        for (int i = 0; i < 3; ++i)
            damage(copies[i], at[i] + static_cast<std::size_t>(i) * kBlockSize / 2, 0x40);
        names = write_copies(dir, copies);
    }

    bool repair(RunOptions options = {})
    {
        options.disk = disk;
        return RepairFiles(host, out, 3, names.data(), options).clean();
    }
    // Reading as --read-errors=stop asks: the first read error ends the run.
    static RunOptions stop_at_read_errors()
    {
        RunOptions options;
        options.reading.stop_at_errors = true;
        return options;
    }

    // The input a descriptor reads, by the file it is open on; -1 for anything else.
    int input_of(int fd) const
    {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return -1;
        for (int i = 0; i < 3; ++i) {
            struct stat in;
            if (::stat(names[i].c_str(), &in) == 0 && in.st_ino == st.st_ino && in.st_dev == st.st_dev)
                return i;
        }
        return -1;
    }

    bool is_output(int fd) const
    {
        struct stat st, o;
        return ::fstat(fd, &st) == 0 && ::stat(out.c_str(), &o) == 0 && st.st_ino == o.st_ino &&
               st.st_dev == o.st_dev;
    }

    std::vector<std::pair<std::string, std::string>> labels() const
    {
        return {{names[0], "…/in1"}, {names[1], "…/in2"}, {names[2], "…/in3"}, {out, "…/out"}};
    }

    // Fills the row from what the run left behind.
    void describe(Row& row, const std::string& how, bool result, const std::optional<Bytes>& before = std::nullopt)
    {
        row.set("How", how);
        row.set("Shown", boxes_text(host.texts(), labels()));
        row.set("Result", result_text(result));
        row.set("Output holds", output_holds(out, original, before));
        row.set("Inputs", inputs_state(names, copies));
    }
};

// A read that fails in the middle of a block, in each input in turn: the piece read
// before the failure arrives, the next read reports EIO.
class RobustnessReadError : public RobustnessFault, public testing::WithParamInterface<int> {};

TEST_P(RobustnessReadError, IsReportedAndOnlyWholeBlocksBeforeItRemain)
{
    const int victim = GetParam();
    const std::size_t fail_at = kBlockSize + 3 * MiB + 12345;  // inside block 2, inside a piece
    std::size_t delivered = 0;
    FaultyDisk faults({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        if (input_of(fd) != victim)
            return ::read(fd, buf, len);
        if (delivered >= fail_at) {
            errno = EIO;
            return -1;
        }
        const ssize_t n = ::read(fd, buf, std::min(len, fail_at - delivered));
        delivered += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }});
    disk = &faults;
    Row row(kSection, "read error (EIO) in the middle of block 2 of input " + std::to_string(victim + 1) +
                          ", stopping at read errors");
    const bool result = repair(stop_at_read_errors());
    describe(row, "seam", result);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::input_read_failed(names[victim]), EIO, Access::Read)});
    EXPECT_EQ(read_file(out), Bytes(original.begin(), original.begin() + kBlockSize));
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
    EXPECT_EQ(host.progress.back(), "") << "labels cleared";
}

INSTANTIATE_TEST_SUITE_P(EachInput, RobustnessReadError, testing::Values(0, 1, 2),
                         [](const auto& info) { return "input" + std::to_string(info.param + 1); });

TEST_F(RobustnessFault, ReadErrorInTheFirstBlockLeavesAnEmptyOutput)
{
    FaultyDisk faults({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        if (input_of(fd) == 0) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buf, len);
    }});
    disk = &faults;
    Row row(kSection, "read error (EIO) at the very first read of input 1, stopping at read errors");
    const bool result = repair(stop_at_read_errors());
    describe(row, "seam", result);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::input_read_failed(names[0]), EIO, Access::Read)});
    EXPECT_TRUE(read_file(out).empty());
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
}

// Reads and writes that the system cuts short or interrupts without failing: the
// layer goes on until it has the whole piece, so the run is clean.
struct Hiccup {
    const char* name;
    const char* row;
    FaultyDisk::Calls (*faults)(std::map<int, int>& calls);
};

void PrintTo(const Hiccup& h, std::ostream* os) { *os << h.name; }

class RobustnessHiccup : public RobustnessFault, public testing::WithParamInterface<Hiccup> {};

TEST_P(RobustnessHiccup, IsRetriedAndTheRunIsClean)
{
    std::map<int, int> calls;  // per descriptor
    FaultyDisk faults(GetParam().faults(calls));
    disk = &faults;
    Row row(kSection, GetParam().row);
    const bool result = repair();
    describe(row, "seam", result);

    EXPECT_TRUE(result);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(read_file(out), original);
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RobustnessHiccup,
    testing::Values(
        Hiccup{"interrupted_reads", "every other read interrupted (EINTR)",
               [](std::map<int, int>& calls) {
                   return FaultyDisk::Calls{.read = [&calls](int fd, void* buf, std::size_t len) -> ssize_t {
                       if (calls[fd]++ % 2 == 0) {
                           errno = EINTR;
                           return -1;
                       }
                       return ::read(fd, buf, len);
                   }};
               }},
        Hiccup{"short_reads", "reads that return at most 4,093 bytes at a time, as from a pipe",
               [](std::map<int, int>&) {
                   return FaultyDisk::Calls{.read = [](int fd, void* buf, std::size_t len) -> ssize_t {
                       return ::read(fd, buf, std::min<std::size_t>(len, 4093));
                   }};
               }},
        Hiccup{"interrupted_and_short_writes", "writes interrupted (EINTR) or cut to 1,000 bytes",
               [](std::map<int, int>& calls) {
                   return FaultyDisk::Calls{.write = [&calls](int fd, const void* buf, std::size_t len) -> ssize_t {
                       if (calls[fd]++ % 3 == 0) {
                           errno = EINTR;
                           return -1;
                       }
                       return ::write(fd, buf, std::min<std::size_t>(len, 1000));
                   }};
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RobustnessFault, DiskFullInTheSecondBlockIsReported)
{
    // Room for a block and a half; then every write fails.
    FaultyDisk faults(disk_with_room(kBlockSize + kBlockSize / 2));
    disk = &faults;
    Row row(kSection, "short write, then no space (ENOSPC), in block 2");
    const bool result = repair();
    describe(row, "seam", result);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::kWriteFailed, ENOSPC, Access::Write)});
    // Whatever reached the disk stays: the whole first block and half the second.
    EXPECT_EQ(read_file(out), Bytes(original.begin(), original.begin() + kBlockSize + kBlockSize / 2));
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
    EXPECT_EQ(host.progress, (Strings{texts::kStart, "     8MB", ""}));
}

TEST_F(RobustnessFault, FailedFinalFlushIsAFailureNotASuccess)
{
    // The file system takes every write and reports the lost data only when the
    // output is closed, as NFS or a disk full under delayed allocation do.
    FaultyDisk faults(closes_that_fail([&](int fd) { return is_output(fd); }, ENOSPC));
    disk = &faults;
    Row row(kSection, "no space (ENOSPC) reported by the last flush, when the output is closed");
    const bool result = repair();
    describe(row, "seam", result);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::kWriteFailed, ENOSPC, Access::Write)});
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
}

TEST_F(RobustnessFault, FailedFlushToTheDeviceIsAFailureNotASuccess)
{
    // Every write was taken into the cache, but the device does not take the data
    // (a USB disk pulled, a failing sector): the result may be lost.
    FaultyDisk faults({.fdatasync = [](int) {
        errno = EIO;
        return -1;
    }});
    disk = &faults;
    Row row(kSection, "the flush to the device fails (EIO) after the last write");
    const bool result = repair();
    describe(row, "seam", result);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::kWriteFailed, EIO, Access::Write)});
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
}

TEST_F(RobustnessFault, OutputThatAppearsBetweenTheCheckAndTheOpen)
{
    // The user was told the output is new; somebody else's file appears under its
    // name just before the run opens it.
    const Bytes theirs = random_bytes(70, 64);
    FaultyDisk race({.open = [&](const char* p, int flags, mode_t mode) -> int {
        if (out == p)
            write_file(out, theirs);
        return ::open(p, flags, mode);
    }});
    disk = &race;
    Row row(kSection, "a file appears at the output's name between the check and the open (not agreed to overwrite)");
    RunOptions options;
    options.exclusive = true;
    const bool result = repair(options);
    describe(row, "seam", result, theirs);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::output_create_failed(out), EEXIST, Access::Write)});
    EXPECT_EQ(read_file(out), theirs);
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
}

TEST_F(RobustnessFault, FailedCloseOfAnInputChangesNothing)
{
    FaultyDisk faults(closes_that_fail([&](int fd) { return input_of(fd) >= 0; }, EIO));
    disk = &faults;
    Row row(kSection, "closing each input fails (EIO) after the run");
    const bool result = repair();
    describe(row, "seam", result);

    // Everything was read and written: a failed close of a file only read loses nothing.
    EXPECT_TRUE(result);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(read_file(out), original);
}

TEST_F(RobustnessFault, DiskFullForReal)
{
    const std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    PrivateTmpfs fs(small, "size=1m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.why_not();
    out = small + "/out";
    Row row(kSection, "the output's file system fills up (a 1 MiB tmpfs)");
    const bool result = repair();
    describe(row, "real", result);

    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::with_reason(texts::kWriteFailed, ENOSPC, Access::Write)});
    const Bytes written = read_file(out);
    EXPECT_LE(written.size(), MiB);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), original.begin())) << "a prefix of the repair";
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
}

// The copy that input 2 is truncated to while the run reads it: its old bytes up to
// the cut, which lies inside block 2.
TEST_F(RobustnessFault, InputThatShrinksWhileReadEndsTheOutputThere)
{
    const std::size_t cut = kBlockSize + MiB;
    bool truncated = false;
    std::size_t delivered = 0;
    FaultyDisk faults({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        if (input_of(fd) == 1) {
            if (!truncated && delivered >= kBlockSize) {
                truncated = ::truncate(names[1].c_str(), static_cast<off_t>(cut)) == 0;
                copies[1].resize(cut);  // what the file now holds, not written by the run
            }
            const ssize_t n = ::read(fd, buf, len);
            delivered += n > 0 ? static_cast<std::size_t>(n) : 0;
            return n;
        }
        return ::read(fd, buf, len);
    }});
    disk = &faults;
    Row row(kSection, "input 2 truncated to 9 MiB by someone else while block 2 is read");
    const bool result = repair();
    describe(row, "seam", result);
    row.set("Inputs", inputs_state(names, copies) + " (input 2 as the truncation left it)");
    ASSERT_TRUE(truncated);

    // The file now ends there, so the run ends there; every byte up to the cut is the
    // vote of three copies, and the output keeps it. A copy that changed as it was read
    // is no clean run: the run names it.
    EXPECT_EQ(read_file(out), Bytes(original.begin(), original.begin() + cut));
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::input_changed(1, names[1])});
}

TEST_F(RobustnessFault, InputOverwrittenByAnotherProcessIsOutvoted)
{
    // When the run starts reading block 2, another process writes noise over the
    // whole of input 3 (same length) and ends. The damage of inputs 1 and 2 lies in
    // block 1, so they agree everywhere the noise is read.
    const Bytes noise = random_bytes(original.size(), 62);
    bool overwritten = false;
    std::size_t delivered = 0;
    FaultyDisk faults({.read = [&](int fd, void* buf, std::size_t len) -> ssize_t {
        if (input_of(fd) == 2 && !overwritten && delivered >= kBlockSize) {
            const pid_t child = ::fork();
            if (child == 0) {
                const int w = ::open(names[2].c_str(), O_WRONLY);
                const bool ok = w >= 0 && ::pwrite(w, noise.data(), noise.size(), 0) == ssize_t(noise.size());
                ::_exit(ok && ::close(w) == 0 ? 0 : 1);
            }
            int status = 0;
            overwritten = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                          WEXITSTATUS(status) == 0;
            copies[2] = noise;
        }
        const ssize_t n = ::read(fd, buf, len);
        if (input_of(fd) == 2)
            delivered += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }});
    disk = &faults;
    Row row(kSection, "input 3 overwritten with noise by another process while block 2 is read");
    const bool result = repair();
    describe(row, "real process", result);
    row.set("Inputs", inputs_state(names, copies) + " (input 3 as the other process left it)");
    ASSERT_TRUE(overwritten);

    // Outvoted, the noise leaves the output right; still, a copy changed as it was
    // read, and the run says which instead of claiming success.
    EXPECT_FALSE(result);
    EXPECT_EQ(host.texts(), Strings{texts::input_changed(2, names[2])});
    EXPECT_EQ(read_file(out), original);
    EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged") << "input 3 holds the other process's noise";
}

// Files the run cannot open: an input it may not read, an output in a folder it may
// not write. Tests run as root, whom permissions do not stop, so the refusal comes
// from the seam; the read-only folder is also made for real with a read-only mount.
class RobustnessRefused : public RobustnessFault {
protected:
    const Bytes old_output = random_bytes(50, 63);

    void SetUp() override
    {
        RobustnessFault::SetUp();
        write_file(out, old_output);
    }

    FaultyDisk seam;

    // Makes opening path for reading (or for writing) fail with error.
    void refuse(const std::string& path, bool writing, int error)
    {
        seam.calls.open = [path, writing, error](const char* p, int flags, mode_t mode) -> int {
            if (path == p && ((flags & O_ACCMODE) != O_RDONLY) == writing) {
                errno = error;
                return -1;
            }
            return ::open(p, flags, mode);
        };
        disk = &seam;
    }

    void check_nothing_ran(bool result, const std::string& message)
    {
        EXPECT_FALSE(result);
        EXPECT_EQ(host.texts(), Strings{message});
        EXPECT_EQ(host.boxes.at(0).flags, unsigned(MB_ICONERROR));
        EXPECT_TRUE(host.progress.empty()) << "no run started";
        EXPECT_EQ(inputs_state(names, copies), "byte for byte unchanged");
    }
};

TEST_F(RobustnessRefused, UnreadableInput)
{
    refuse(names[1], false, EACCES);
    Row row(kSection, "input 2 not readable (open fails with EACCES)");
    const bool result = repair();
    describe(row, "seam", result, old_output);

    check_nothing_ran(result, texts::with_reason(texts::input_open_failed(names[1]), EACCES, Access::Read));
    EXPECT_EQ(read_file(out), old_output) << "the existing output is not touched";
}

TEST_F(RobustnessRefused, OutputInReadOnlyFolderThroughTheSeam)
{
    refuse(out, true, EROFS);
    Row row(kSection, "existing output in a read-only folder (open fails with EROFS)");
    const bool result = repair();
    describe(row, "seam", result, old_output);

    check_nothing_ran(result, texts::with_reason(texts::output_create_failed(out), EROFS, Access::Write));
    EXPECT_EQ(read_file(out), old_output);
}

TEST_F(RobustnessRefused, OutputInReadOnlyFolderForReal)
{
    const std::string folder = dir.file("readonly");
    std::filesystem::create_directory(folder);
    PrivateTmpfs fs(folder, "size=1m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.why_not();
    out = folder + "/out";
    write_file(out, old_output);
    ASSERT_TRUE(fs.remount_read_only());

    {
        Row row(kSection, "existing output on a read-only mount");
        const bool result = repair();
        describe(row, "real", result, old_output);
        check_nothing_ran(result, texts::with_reason(texts::output_create_failed(out), EROFS, Access::Write));
        EXPECT_EQ(read_file(out), old_output);
    }
    host = RecordingHost();
    out = folder + "/new";
    Row row(kSection, "new output on a read-only mount");
    const bool result = repair();
    describe(row, "real", result);
    check_nothing_ran(result, texts::with_reason(texts::output_create_failed(out), EROFS, Access::Write));
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
