/*
 * Builds the files, damage and failing disks that engine tests feed to a repair, and records what
 * comes back. CountedRun writes the copies, creates the damage count and a host that refers to it,
 * runs RepairFiles through that host, then finishes the count. The fault helpers return FaultyDisk
 * calls that pass through to the system until their condition is met; byte counters sit in shared
 * pointers, so copies of the calls draw on one count.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>

void PrintTo(const Stretch& s, std::ostream* os) { *os << "{" << s.offset << "+" << s.length << "}"; }

ScratchDir::ScratchDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "trivot-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    // The error_code overloads report failure without throwing out of the destructor. Owner rights
    // come back first, because entries of a folder a test made read-only could not be removed.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

Bytes random_bytes(std::size_t len, std::uint32_t seed)
{
    // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere; the cast
    // keeps the low byte of each draw.
    std::mt19937 gen(seed);
    Bytes b(len);
    for (auto& x : b)
        x = static_cast<unsigned char>(gen());
    return b;
}

namespace {

void write_whole(const std::string& path, const void* data, std::size_t len)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
    if (!f)
        throw std::runtime_error("cannot write fixture " + path);
}

// In large pieces: a stream read byte by byte takes seconds per 20 MiB under the
// sanitizers.
template <typename Buffer>
Buffer read_whole(const std::string& path)
{
    Buffer data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    for (;;) {
        const std::size_t at = data.size();
        // Grows by 1 MiB, then shrinks to what arrived: a regular file of 1.5 MiB typically takes
        // reads of 1 MiB, 0.5 MiB and 0. A read error also ends the loop, and the bytes so far are
        // returned.
        data.resize(at + (1 << 20));
        const ssize_t n = ::read(fd, data.data() + at, 1 << 20);
        data.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n <= 0)
            break;
    }
    ::close(fd);
    return data;
}

}  // namespace

void write_file(const std::string& path, const Bytes& data) { write_whole(path, data.data(), data.size()); }
void write_text(const std::string& path, std::string_view text) { write_whole(path, text.data(), text.size()); }
Bytes read_file(const std::string& path) { return read_whole<Bytes>(path); }
std::string read_text(const std::string& path) { return read_whole<std::string>(path); }

// at() throws std::out_of_range for an offset past the end, so a misplaced damage cannot write
// outside the buffer.
void damage(Bytes& data, std::size_t offset, unsigned char mask) { data.at(offset) ^= mask; }

void fill(Bytes& data, std::size_t from, std::size_t to, unsigned char value)
{
    for (std::size_t k = from; k < to; ++k)
        data.at(k) = value;
}

void flip(Bytes& data, std::size_t from, std::size_t to, unsigned char mask)
{
    for (std::size_t k = from; k < to; ++k)
        data.at(k) ^= mask;
}

int RecordingHost::message_box(const std::string& text, unsigned flags)
{
    boxes.push_back({text, flags});
    // Plain notices use up no answer. With answers {IDNO}, the first question gets IDNO and later
    // ones IDYES.
    if ((flags & MB_YESNO) == 0)
        return IDOK;
    return next_ < answers_.size() ? answers_[next_++] : IDYES;
}

std::vector<std::string> RecordingHost::texts() const
{
    std::vector<std::string> t;
    for (const auto& b : boxes)
        t.push_back(b.text);
    return t;
}

FaultyDisk::Calls reads_that_fail(ino_t file, std::uint64_t at, int error, std::function<void()> before_failing)
{
    auto delivered = std::make_shared<std::uint64_t>(0);
    return FaultyDisk::Calls{.read = [=](int fd, void* buf, std::size_t len) -> ssize_t {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_ino != file)
            return ::read(fd, buf, len);
        if (*delivered >= at) {
            if (before_failing)
                before_failing();
            errno = error;
            return -1;
        }
        // Cut so that the failure falls exactly at the limit: with at = 100, reads of 64 return
        // 64, then 36, then fail. Bytes are counted over all descriptors on the file, not by file
        // position.
        const ssize_t n = ::read(fd, buf, std::min<std::uint64_t>(len, at - *delivered));
        *delivered += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        return n;
    }};
}

std::vector<std::string> write_copies(const ScratchDir& dir, const std::vector<Bytes>& copies)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        names.push_back(dir.file("in" + std::to_string(i + 1)));
        write_file(names.back(), copies[i]);
    }
    return names;
}

bool CountingHost::run(const std::string& output, const std::vector<std::string>& inputs)
{
    RunOptions options;
    options.observers = {&damage};
    options.disk = disk;
    const RunOutcome outcome = RepairFiles(*this, output, static_cast<int>(inputs.size()), inputs.data(), options);
    if (outcome.end == RunEnd::Stopped)
        stop_values = outcome.stop_values;
    return outcome.clean();
}

bool CountedRun::run(const std::vector<Bytes>& copies, std::vector<int> answers, ReportLimits limits)
{
    names = write_copies(dir, copies);
    damage = std::make_unique<DamageCount>(static_cast<int>(copies.size()), limits);
    // The host keeps a reference to *damage, so each run makes the count first and then a new host
    // for it.
    host = std::make_unique<CountingHost>(*damage, std::move(answers));
    const bool ok = host->run(dir.file("out"), names);
    damage->finish();
    return ok;
}

// Needs run() first, since the sizes come from the damage count. clean and exit_status are fixed
// and do not follow end.
RunFacts CountedRun::facts(const std::vector<std::string>& shown_names, RunEnd end) const
{
    RunFacts f;
    f.program = "trivot-cli 1.01";
    for (std::size_t i = 0; i < shown_names.size(); ++i)
        f.inputs.push_back({shown_names[i], i == 1 ? std::nullopt : std::optional<std::uint64_t>(damage->length())});
    f.output = "out \"fixed\".bin";
    f.outcome.end = end;
    f.clean = false;
    f.exit_status = 1;
    return f;
}

HashValue sha256_of(const void* data, std::size_t len) { return hash_of(HashKind::of(HashAlgorithm::Sha256), data, len); }

PublishedHash published_sha256(const void* data, std::size_t len)
{
    return {HashKind::of(HashAlgorithm::Sha256), sha256_of(data, len)};
}

FaultyDisk::Calls closes_that_fail(std::function<bool(int fd)> which, int error)
{
    return FaultyDisk::Calls{.close = [which = std::move(which), error](int fd) -> int {
        // Asked while fd is still open, so which can inspect it; errno is set after the close,
        // which may change it.
        const bool fail = which(fd);
        const int r = ::close(fd);
        if (fail) {
            errno = error;
            return -1;
        }
        return r;
    }};
}

FaultyDisk::Calls disk_with_room(std::size_t room)
{
    auto left = std::make_shared<std::size_t>(room);
    return FaultyDisk::Calls{.write = [left](int fd, const void* buf, std::size_t len) -> ssize_t {
        if (*left == 0) {
            errno = ENOSPC;
            return -1;
        }
        // A write that does not fit is cut short first: with room 10, two writes of 8 return 8 and
        // 2, and the third fails.
        const ssize_t n = ::write(fd, buf, std::min(len, *left));
        *left -= n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }};
}
