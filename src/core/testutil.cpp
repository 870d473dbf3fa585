/*
 * Gives the tests their fixtures: scratch folders, repeatable random bytes, ways to damage them,
 * hosts that record or answer message boxes, and a disk that fills up. CountedRun ties these
 * together: it writes the copies to files, runs RepairFiles through a CountingHost and leaves the
 * counted damage for the test to look at. Failures to set up a folder or a fixture throw, so a
 * test does not go on with half of it.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

ScratchDir::ScratchDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "trivot-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable string.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // A folder without write or search permission for its owner could not be emptied, so these
    // come back first. The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform.
Bytes random_bytes(std::size_t len, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(len);
    for (auto& x : b)
        x = static_cast<unsigned char>(gen());
    return b;
}

void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write fixture " + path);
}

// A file that cannot be opened gives empty bytes, just as an empty file does; a test that must
// tell them apart has to look for the file itself.
Bytes read_file(const std::string& path)
{
    // One read of the whole file: byte-wise stream iterators take seconds per fixture
    // under the sanitizers.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {};
    Bytes b(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // Keeps only what was really read if the file gave less than its size promised.
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
}

// XOR with the same mask twice restores the byte. As in fill and flip, at() throws for an offset
// outside the data instead of writing past it.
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
    if ((flags & MB_YESNO) == 0)
        return IDOK;
    // Answers are used up by yes/no questions only, in order, and then every question gets yes.
    // With the one answer IDNO, the first question gets no and the second yes.
    return next_ < answers_.size() ? answers_[next_++] : IDYES;
}

std::vector<std::string> RecordingHost::texts() const
{
    std::vector<std::string> t;
    for (const auto& b : boxes)
        t.push_back(b.text);
    return t;
}

bool is_utf8(const std::string& s)
{
    for (std::size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        // The lead byte's top bits give the sequence length: 0xE3 >> 4 is 14, so 3 bytes. A
        // continuation byte in lead position, such as 0x80, matches none and gives 0, which is
        // refused.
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

bool CountingHost::run(const std::string& output, const std::vector<std::string>& inputs)
{
    RunOptions options;
    options.observers = {&damage};
    const RunOutcome outcome = RepairFiles(*this, output, static_cast<int>(inputs.size()), inputs.data(), options);
    if (outcome.end == RunEnd::Stopped)
        stop_values = outcome.stop_values;
    return outcome.clean();
}

bool CountedRun::run(const std::vector<Bytes>& copies, std::vector<int> answers, ReportLimits limits)
{
    names.clear();
    for (std::size_t i = 0; i < copies.size(); ++i) {
        names.push_back(dir.file("in" + std::to_string(i + 1)));
        write_file(names.back(), copies[i]);
    }
    // The count comes before the host, which is built around it. Both are new for each run, so
    // pointers into an earlier run's count do not survive.
    damage = std::make_unique<DamageCount>(static_cast<int>(copies.size()), limits);
    host = std::make_unique<CountingHost>(*damage, std::move(answers));
    const bool ok = host->run(dir.file("out"), names);
    damage->finish();
    return ok;
}

RunFacts CountedRun::facts(const std::vector<std::string>& shown_names, RunEnd end) const
{
    RunFacts f;
    f.program = "trivot-cli 1.01";
    // Call run() first, as the length comes from its count. The second input has no length, so
    // that a report also meets an input of unknown size.
    for (std::size_t i = 0; i < shown_names.size(); ++i)
        f.inputs.push_back({shown_names[i], i == 1 ? std::nullopt : std::optional<std::uint64_t>(damage->length())});
    f.output = "out \"fixed\".bin";
    f.outcome.end = end;
    f.clean = false;
    f.exit_status = 1;
    return f;
}

IoHooks disk_with_room(std::size_t room)
{
    // Shared, so that copies of the hook, and all descriptors written through it, draw on the same
    // room. With room 10, two writes of 8 bytes return 8 and then 2, and the next fails with
    // ENOSPC.
    auto left = std::make_shared<std::size_t>(room);
    return IoHooks{.write = [left](int fd, const void* buf, std::size_t len) -> ssize_t {
        if (*left == 0) {
            errno = ENOSPC;
            return -1;
        }
        const ssize_t n = ::write(fd, buf, std::min(len, *left));
        *left -= n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }};
}
