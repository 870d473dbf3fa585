// rescue_scan INPUT [REFERENCE] [--reread-seconds=N]: reads INPUT through RescueReader as
// the run reads an input (its next block asked ahead, then piece by piece, each piece's
// missed stretches read again before the next) and prints on standard output what is
// absent, one range a line ("unreadable OFFSET LENGTH", "not-read OFFSET LENGTH"), then
// one line of totals. With REFERENCE, every byte that was read must equal the
// reference's. Exit status 0, 1 when a byte differs or the input failed, 2 for usage.
// A test tool for devices made by badsectors; nothing asks it which bytes a vote needs.
#include "io/rescue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = 128 * 1024;   // as the run's pieces
constexpr std::uint64_t kBlock = 0x800000;  // as the run's blocks

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    double budget = 30;
    bool ahead = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--no-prefetch") == 0)
            ahead = false;
        else if (std::strncmp(argv[k], "--reread-seconds=", 17) == 0)
            budget = std::atof(argv[k] + 17);
        else
            names.push_back(argv[k]);
    }
    if (names.empty() || names.size() > 2) {
        std::fprintf(stderr, "usage: rescue_scan INPUT [REFERENCE] [--reread-seconds=N]\n");
        return 2;
    }
    InputFile in;
    if (!in.open(names[0])) {
        std::fprintf(stderr, "rescue_scan: %s: %s\n", names[0].c_str(), std::strerror(in.error().number()));
        return 1;
    }
    std::ifstream reference;
    if (names.size() == 2)
        reference.open(names[1], std::ios::binary);

    const auto start = std::chrono::steady_clock::now();
    RescueReader reader(in, {.block_size = kBlock, .reread_seconds = budget});
    std::vector<unsigned char> piece(kPiece), expected(kPiece);
    bool failed = false, differs = false;
    if (ahead)
        in.prefetch(0, kBlock);
    for (std::uint64_t block = 0; !failed; ++block) {
        if (ahead)
            in.prefetch((block + 1) * kBlock, kBlock);
        std::size_t n = kPiece;
        for (std::uint64_t off = 0; off < kBlock && n == kPiece && !failed; off += kPiece) {
            const std::uint64_t at = reader.position();
            StretchList missed;
            std::vector<Stretch> absent;
            n = reader.read(piece.data(), kPiece, &missed, &failed);
            if (!missed.empty() && !failed) {
                const RescueReader::Absent a = reader.reread(piece.data(), at, missed, {}, &failed);
                absent.insert(absent.end(), a.unreadable.begin(), a.unreadable.end());
                absent.insert(absent.end(), a.not_read.begin(), a.not_read.end());
                for (const Stretch& e : a.unreadable)
                    std::printf("unreadable %llu %llu\n", (unsigned long long)e.offset, (unsigned long long)e.length);
                for (const Stretch& e : a.not_read)
                    std::printf("not-read %llu %llu\n", (unsigned long long)e.offset, (unsigned long long)e.length);
            }
            if (reference.is_open()) {
                reference.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(n));
                // absent bytes come back as 0
                for (const Stretch& e : absent)
                    std::memset(expected.data() + (e.offset - at), 0, e.length);
                differs = differs || std::memcmp(piece.data(), expected.data(), n) != 0;
            }
        }
        if (n < kPiece)
            break;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const RescueStats& s = reader.stats();
    std::printf("total unit=%zu failed_reads=%llu unreadable_bytes=%llu unreadable_ranges=%llu not_read_bytes=%llu "
                "not_read_ranges=%llu reread_seconds=%.3f failed_seconds=%.3f wall_seconds=%.3f%s%s\n",
                s.unit, (unsigned long long)s.failed_reads, (unsigned long long)s.unreadable.bytes,
                (unsigned long long)s.unreadable.range_count, (unsigned long long)s.not_read.bytes,
                (unsigned long long)s.not_read.range_count, s.seconds, s.failed_seconds, took,
                failed ? " failed" : "", differs ? " differs" : "");
    if (failed)
        std::fprintf(stderr, "rescue_scan: %s: %s\n", names[0].c_str(), std::strerror(reader.error()));
    return failed || differs ? 1 : 0;
}
