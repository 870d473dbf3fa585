#!/usr/bin/env bash
# Configures and builds the fuzz targets with the fuzz preset (clang, libFuzzer and the
# sanitizers, in the main tree) in build-libfuzzer/ or the folder given. Installs nothing.
#   tools/fuzz-build.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-libfuzzer}
# A folder the fuzz targets' former project of their own configured (fuzz/ as its
# source) is configured anew; what the fuzzers found there (work/, crashes/) stays.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"
