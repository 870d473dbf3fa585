#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build, then the engine and the
# window tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzz targets over their corpus. Each step is a preset of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
tools/package-test.sh build  # the .deb: built, unpacked, installed, run and purged

# Leaks too; the suppressions and ASAN_OPTIONS are the preset's.
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j "$jobs"
ctest --preset sanitizers -j "$jobs"

# The fuzz targets (fuzz/, clang and libFuzzer): a fixed number of runs of each over
# its committed corpus, crash inputs kept there included; tools/fuzz.sh fuzzes longer.
tools/fuzz-build.sh build-libfuzzer
ctest --preset fuzz -j "$jobs"
