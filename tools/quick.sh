#!/usr/bin/env bash
# The developer's loop: builds the engine, trivot-cli and their tests with the dev
# preset (build-dev/, no window, ccache when it is there) and runs those tests but the
# robustness cases, which tools/test.sh runs. Installs nothing: what tools/deps.sh
# installs must be there already. About a minute once ccache is warm. Arguments go to
# ctest:
#   tools/quick.sh                 the engine's and the command line's tests
#   tools/quick.sh -R Vote         those whose names match
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset dev "${launcher[@]}" >/dev/null
cmake --build --preset dev -j "$(nproc)"
# Twice as many tests as cores: most of their time is spent waiting on the disk.
ctest --preset dev -j "$(( 2 * $(nproc) ))" "$@"
