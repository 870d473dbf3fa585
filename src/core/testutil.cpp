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
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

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
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
}

void damage(Bytes& data, std::size_t offset, unsigned char mask) { data.at(offset) ^= mask; }

int RecordingHost::message_box(const std::string& text, unsigned flags)
{
    boxes.push_back({text, flags});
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

IoHooks disk_with_room(std::size_t room)
{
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
