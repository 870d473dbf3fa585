// SPDX-License-Identifier: MIT
// The vote of three 8 MiB blocks on each path, beside two yardsticks measured in the
// same run: memcpy of one 8 MiB block, and read3_write1, the least work any vote of
// three blocks can do (read three, write one: a bytewise OR). Five and nine copies
// are voted in pieces too, on each path and through vote_block.
//   .../block   one call over 8 MiB, mostly from main memory;
//   .../pieces  the same 8 MiB in 128 KiB calls, as the repair loop makes them, to
//               show what a call costs;
//   .../piece   one 128 KiB piece again and again, held in the cache as the repair
//               loop's freshly read pieces are, against the yardsticks on 128 KiB.
//
//   vote_bench --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//              --benchmark_report_aggregates_only=true
//
// Throughput counts output bytes throughout; the summary at the end sets each vote
// against both yardsticks. The machine is often shared, so interleaved repetitions
// and the CPU-time figures are the ones to trust.
#include "vote/vote.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 8 * 1024 * 1024;
constexpr std::size_t kPiece = 128 * 1024;

struct Freer {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Freer>;

Buffer page_buffer()
{
    auto* p = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
    if (p == nullptr) {
        std::fprintf(stderr, "vote_bench: out of memory\n");
        std::exit(1);
    }
    std::memset(p, 0, kBlock);  // fault the pages in before anything is timed
    return Buffer(p);
}

// count copies of one random block, about one byte in 64 damaged in one copy or
// another and no undecided position: the ordinary case of a repair.
struct Blocks {
    std::vector<Buffer> copies;
    Buffer out = page_buffer();

    explicit Blocks(int count)
    {
        for (int i = 0; i < count; ++i)
            copies.push_back(page_buffer());
        std::mt19937_64 rng(7);
        for (std::size_t k = 0; k < kBlock; k += 8) {
            const std::uint64_t v = rng();
            std::memcpy(copies[0].get() + k, &v, 8);
        }
        for (int i = 1; i < count; ++i)
            std::memcpy(copies[i].get(), copies[0].get(), kBlock);
        for (std::size_t k = 0; k < kBlock; k += 1 + rng() % 127)
            copies[rng() % copies.size()].get()[k] ^= 0x5A;
    }

    const unsigned char* a() const { return copies[0].get(); }
    const unsigned char* b() const { return copies[1].get(); }
    const unsigned char* c() const { return copies[2].get(); }

    // The inputs from position k on, as the repair loop hands a piece to the vote.
    std::vector<const unsigned char*> from(std::size_t k) const
    {
        std::vector<const unsigned char*> in;
        for (const Buffer& copy : copies)
            in.push_back(copy.get() + k);
        return in;
    }
};

// Made when a benchmark first asks, so a filtered run holds only the copies it votes.
Blocks& blocks(int count = 3)
{
    static std::map<int, Blocks> made;
    return made.try_emplace(count, count).first->second;
}

void finish(benchmark::State& state, std::size_t len)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(len));
}

template <std::size_t len>
void bm_memcpy(benchmark::State& state)
{
    Blocks& b = blocks();
    for (auto _ : state) {
        std::memcpy(b.out.get(), b.a(), len);
        benchmark::ClobberMemory();
    }
    finish(state, len);
}

// A constant length and unaliased pointers let the compiler vectorise this plainly,
// with the widest instructions the processor has, as the vote uses.
template <std::size_t len>
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void read3_write1(const unsigned char* __restrict a, const unsigned char* __restrict b,
                  const unsigned char* __restrict c, unsigned char* __restrict out)
{
    for (std::size_t k = 0; k < len; ++k)
        out[k] = static_cast<unsigned char>(a[k] | b[k] | c[k]);
}

template <std::size_t len>
void bm_read3_write1(benchmark::State& state)
{
    Blocks& b = blocks();
    for (auto _ : state) {
        read3_write1<len>(b.a(), b.b(), b.c(), b.out.get());
        benchmark::ClobberMemory();
    }
    finish(state, len);
}

// Votes [0, len) in calls of piece bytes.
void bm_vote(benchmark::State& state, VotePath path, std::size_t len, std::size_t piece)
{
    Blocks& b = blocks();
    for (auto _ : state) {
        for (std::size_t k = 0; k < len; k += piece) {
            const std::size_t first = path.vote3(b.a() + k, b.b() + k, b.c() + k, piece, b.out.get() + k);
            benchmark::DoNotOptimize(first);
        }
        benchmark::ClobberMemory();
    }
    finish(state, len);
}

// Votes count inputs over [0, len) in calls of kPiece bytes with path's vote of any count.
void bm_vote_any(benchmark::State& state, VotePath path, int count, std::size_t len)
{
    Blocks& b = blocks(count);
    for (auto _ : state) {
        for (std::size_t k = 0; k < len; k += kPiece)
            benchmark::DoNotOptimize(path.vote_any(b.from(k).data(), count, kPiece, b.out.get() + k));
        benchmark::ClobberMemory();
    }
    finish(state, len);
}

// Through vote_block and its dispatch, as the repair loop calls it.
void bm_vote_block(benchmark::State& state, int count)
{
    Blocks& b = blocks(count);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kBlock; k += kPiece)
            benchmark::DoNotOptimize(vote_block(b.from(k).data(), count, kPiece, b.out.get() + k));
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

// Prints as usual, then each vote's speed as a share of the yardsticks'.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for the name; without, the single run.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!single && run.aggregate_name != "median")
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                speed_[run.run_name.function_name] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* scale : {"/block", "/piece"}) {
            const double memcpy_speed = speed(std::string("memcpy") + scale);
            const double floor_speed = speed(std::string("read3_write1") + scale);
            if (memcpy_speed <= 0 || floor_speed <= 0)
                continue;
            std::printf("\n%-24s %7.2f GiB/s\n%-24s %7.2f GiB/s\n", ("memcpy" + std::string(scale)).c_str(),
                        memcpy_speed / kGiB, ("read3_write1" + std::string(scale)).c_str(), floor_speed / kGiB);
            // The pieces of a block are set against the block's yardsticks.
            for (const auto& [name, s] : speed_) {
                const bool mine = name.ends_with(scale) || (scale == std::string("/block") && name.ends_with("/pieces"));
                if (mine && name.starts_with("vote"))
                    std::printf("%-24s %7.2f GiB/s  %.2fx memcpy  %.2fx read3_write1\n", name.c_str(),
                                s / kGiB, s / memcpy_speed, s / floor_speed);
            }
        }
    }

private:
    static constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

    double speed(const std::string& name) const
    {
        const auto it = speed_.find(name);
        return it == speed_.end() ? 0 : it->second;
    }

    std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("memcpy/block", bm_memcpy<kBlock>);
    benchmark::RegisterBenchmark("read3_write1/block", bm_read3_write1<kBlock>);
    for (const VotePath& path : vote_paths()) {
        const std::string name = "vote/" + std::string(path.name);
        benchmark::RegisterBenchmark((name + "/block").c_str(), bm_vote, path, kBlock, kBlock);
        benchmark::RegisterBenchmark((name + "/pieces").c_str(), bm_vote, path, kBlock, kPiece);
    }
    benchmark::RegisterBenchmark("vote_block/pieces", bm_vote_block, 3);
    // More copies than three: the vote of any count on each path.
    for (const int count : {5, 9}) {
        const std::string copies = std::to_string(count) + "_copies";
        for (const VotePath& path : vote_paths()) {
            const std::string name = "vote_any/" + copies + "/" + path.name;
            benchmark::RegisterBenchmark((name + "/pieces").c_str(), bm_vote_any, path, count, kBlock);
            benchmark::RegisterBenchmark((name + "/piece").c_str(), bm_vote_any, path, count, kPiece);
        }
        benchmark::RegisterBenchmark(("vote_block/" + copies + "/pieces").c_str(), bm_vote_block, count);
    }

    benchmark::RegisterBenchmark("memcpy/piece", bm_memcpy<kPiece>);
    benchmark::RegisterBenchmark("read3_write1/piece", bm_read3_write1<kPiece>);
    for (const VotePath& path : vote_paths())
        benchmark::RegisterBenchmark(("vote/" + std::string(path.name) + "/piece").c_str(), bm_vote, path,
                                     kPiece, kPiece);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("vote_block takes the %s path\n", vote_chosen_path().name);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
