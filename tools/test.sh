#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build, then the engine and the
# window tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
tools/package-test.sh build  # the .deb: built, unpacked, installed, run and purged

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRIVOT_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The fuzz targets (fuzz/, clang and libFuzzer): a fixed number of runs of each over
# its committed corpus, crash inputs kept there included; tools/fuzz.sh fuzzes longer.
cmake -S fuzz -B build-libfuzzer -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-libfuzzer -j "$jobs"
ctest --test-dir build-libfuzzer --output-on-failure -j "$jobs"
