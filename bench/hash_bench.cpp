// SPDX-License-Identifier: MIT
// Each algorithm a published hash may use, one core, over 256 MiB in memory in 1 MiB
// updates as the run's hash thread feeds it.
#include "hash/digest.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times complete hashes, from constructing the hasher to taking its digest, for each kind
// registered at the end. All cases read one shared buffer, filled on first use, so their speeds
// compare over identical bytes.
constexpr std::size_t kTotal = 256u << 20, kUpdate = 1u << 20;

const std::vector<unsigned char>& data()
{
    static const std::vector<unsigned char> d = [] {
        std::vector<unsigned char> v(kTotal);
        std::uint32_t x = 1;
        for (auto& b : v) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same bytes
            // every run. The first x is 1103527590, whose bits 16 to 23 give 198.
            x = x * 1103515245 + 12345;
            b = static_cast<unsigned char>(x >> 16);
        }
        return v;
    }();
    return d;
}

void hash_kind(benchmark::State& state, HashKind kind)
{
    // Fetched before the loop so that filling the buffer is not timed.
    const auto& d = data();
    for (auto _ : state) {
        Hasher h(kind);
        // kTotal must stay a multiple of kUpdate: these 256 updates end exactly at the buffer's
        // end.
        for (std::size_t at = 0; at < kTotal; at += kUpdate)
            h.update(d.data() + at, kUpdate);
        // Keeps the compiler from discarding the digest as unused.
        benchmark::DoNotOptimize(h.digest());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK_CAPTURE(hash_kind, crc32, HashKind::of(HashAlgorithm::Crc32))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, md5, HashKind::of(HashAlgorithm::Md5))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, sha1, HashKind::of(HashAlgorithm::Sha1))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, sha224, HashKind::of(HashAlgorithm::Sha224))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, sha256, HashKind::of(HashAlgorithm::Sha256))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, sha384, HashKind::of(HashAlgorithm::Sha384))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, sha512, HashKind::of(HashAlgorithm::Sha512))->Unit(benchmark::kMillisecond);
// The argument counts bytes: 64 for 512 bits.
BENCHMARK_CAPTURE(hash_kind, blake2b_512, HashKind::blake2b(64))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hash_kind, blake2b_256, HashKind::blake2b(32))->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
