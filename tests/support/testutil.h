// SPDX-License-Identifier: MIT
// Helpers shared by the engine tests: a scratch folder, file fixtures with damage at
// stated offsets, and a RunHost that records what a run showed and answers from a script.
#pragma once

#include "base/stretch.h"
#include "evidence/damage.h"
#include "evidence/report.h"
#include "faulty_disk.h"
#include "hash/digest.h"
#include "run/repair.h"

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Stretches print readably in failure messages.
void PrintTo(const Stretch& s, std::ostream* os);

// A folder removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The copies written as in1, in2 ... into dir; their names, in order.
std::vector<std::string> write_copies(const ScratchDir& dir, const std::vector<Bytes>& copies);

// Deterministic pseudo-random bytes.
Bytes random_bytes(std::size_t len, std::uint32_t seed);
// A fixture written whole; throws when it cannot be.
void write_file(const std::string& path, const Bytes& data);
void write_text(const std::string& path, std::string_view text);
// The whole file, read to its end (so a FIFO or a device too); empty when it cannot
// be opened.
Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
// XORs data[offset] with mask (non-zero), so it no longer agrees with an intact copy;
// give two copies damaged at one offset different masks to make the position undecided.
void damage(Bytes& data, std::size_t offset, unsigned char mask = 0xFF);
// Sets data[from, to) to value, or XORs it with mask.
void fill(Bytes& data, std::size_t from, std::size_t to, unsigned char value);
void flip(Bytes& data, std::size_t from, std::size_t to, unsigned char mask = 0x5A);

// Writes that reach the disk until it holds room more bytes, then fail with ENOSPC
// as on a full disk; the calls of a FaultyDisk.
FaultyDisk::Calls disk_with_room(std::size_t room);

// The SHA-256 of len bytes at data, and the same published for a run's output.
HashValue sha256_of(const void* data, std::size_t len);
PublishedHash published_sha256(const void* data, std::size_t len);

// Closes that close the descriptor, then fail with error where which(fd) said so before
// the close (a late write error reported at the close, as NFS or a full disk under
// delayed allocation do); the calls of a FaultyDisk.
FaultyDisk::Calls closes_that_fail(std::function<bool(int fd)> which, int error);

// Reads of the file with inode file hand back its first at bytes, then fail with
// error, after before_failing is called (when given); other files read as usual. The
// calls of a FaultyDisk.
FaultyDisk::Calls reads_that_fail(ino_t file, std::uint64_t at, int error, std::function<void()> before_failing = {});

// A run host that records labels and boxes and answers questions from a script
// (IDYES once the script is used up).
class RecordingHost : public RunHost {
public:
    explicit RecordingHost(std::vector<int> answers = {}) : answers_(std::move(answers)) {}

    int message_box(const std::string& text, unsigned flags) override;
    void set_progress(const std::string& text) override { progress.push_back(text); }
    void set_total(const std::string& text) override { total.push_back(text); }
    void update() override { ++updates; }
    void process_messages() override { ++processed; }
    void undecided_at(std::uint64_t offset) override { undecided.push_back(offset); }

    struct Box {
        std::string text;
        unsigned flags;
    };
    std::vector<Box> boxes;
    std::vector<std::string> progress, total;
    std::vector<std::uint64_t> undecided;
    int updates = 0, processed = 0;

    std::vector<std::string> texts() const;

private:
    std::vector<int> answers_;
    std::size_t next_ = 0;
};

// A recording host whose runs have their damage counted, as trivot-cli's are.
class CountingHost : public RecordingHost {
public:
    CountingHost(DamageCount& d, std::vector<int> answers) : RecordingHost(std::move(answers)), damage(d) {}
    // RepairFiles with the count as the run's observer; true when the run was clean.
    bool run(const std::string& output, const std::vector<std::string>& inputs);

    DamageCount& damage;
    Disk* disk = nullptr;  // what the runs' files are opened on; null: the system's
    std::optional<std::vector<unsigned char>> stop_values;  // at the undecided position of a stop
};

// Copies written as in1, in2 ... into a scratch folder and repaired into its "out",
// with their damage counted.
class CountedRun {
public:
    // Runs RepairFiles with the answers given; returns its result. The count is
    // finished afterwards.
    bool run(const std::vector<Bytes>& copies, std::vector<int> answers = {}, ReportLimits limits = {});
    std::uint64_t output_size() const { return read_file(dir.file("out")).size(); }
    // Facts of the run for the writers, the inputs shown under these names; input 2
    // has no size, as a pipe.
    RunFacts facts(const std::vector<std::string>& shown_names, RunEnd end) const;

    ScratchDir dir;
    std::vector<std::string> names;
    std::unique_ptr<DamageCount> damage;
    std::unique_ptr<CountingHost> host;
};
