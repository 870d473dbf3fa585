#!/usr/bin/env bash
# Builds the .deb from a built build folder (default: build) and tries it:
#   - its metadata and declared dependencies;
#   - unpacked into a scratch root: every file in its place, trivot-cli --version runs;
#   - installed on this machine with apt-get (so the dependencies must resolve), run
#     from /usr/bin (the window program through tests/e2e/window.sh), then purged
#     again. Skipped when not root, or when a trivot package is installed already
#     (it is not ours to remove).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ $installed = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq trivot >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "package-test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb=$(find "$scratch/out" -maxdepth 1 -name 'trivot_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no trivot_*.deb: $(cat "$scratch/cpack.log")"
echo "package-test: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trivot ] || fail "package name is $(field Package)"
[ "$(field Section)" = utils ] || fail "section is $(field Section)"
version=$(sed -n 's/^project(trivot VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), project version $version"
# A build folder configured without the window program packs the command line alone.
gui=1
grep -q '^TRIVOT_GUI:BOOL=OFF' "$build/CMakeCache.txt" && gui=0
depends=$(field Depends)
needed=(libc6)
[ $gui = 0 ] || needed+=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 fonts-ipafont-gothic)
for dep in "${needed[@]}"; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[[ $(field Description) == *破損ファイル修復* ]] || fail "the description lacks 破損ファイル修復"

# Unpacked: the layout, and the command line runs from it.
dpkg-deb -x "$deb" "$scratch/root"
packaging/check-install.sh --root "$scratch/root" /usr $gui || fail "unpacked layout is wrong"
[[ $("$scratch/root/usr/bin/trivot-cli" --version) == *1.01* ]] ||
  fail "the unpacked trivot-cli --version does not say 1.01"

# Installed for real.
if [ "$(id -u)" != 0 ]; then
  echo "package-test: not root, installing skipped"
elif [[ $(dpkg-query -W -f='${Status}' trivot 2>/dev/null) == *"ok installed"* ]]; then
  echo "package-test: a trivot package is installed already, installing skipped"
else
  installed=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >"$scratch/apt.log" 2>&1 || fail "apt-get install failed: $(cat "$scratch/apt.log")"
  [ "$(command -v trivot-cli)" = /usr/bin/trivot-cli ] || fail "trivot-cli is not /usr/bin/trivot-cli"
  [[ $(trivot-cli --version) == *1.01* ]] || fail "the installed trivot-cli --version does not say 1.01"
  if [ -e /usr/bin/trivot ]; then
    missing=$(ldd /usr/bin/trivot | grep 'not found' || true)
    [ -z "$missing" ] || fail "the installed trivot lacks libraries: $missing"
    desktop-file-validate /usr/share/applications/org.orvo.trivot.desktop ||
      fail "the installed desktop entry does not validate"
    # The installed window program, driven like the one in the build folder.
    tests/e2e/window.sh /usr/bin/trivot "$build/xpeer" || fail "the installed trivot fails the end-to-end test"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq trivot >/dev/null
  installed=0
  [ ! -e /usr/bin/trivot-cli ] || fail "purging the package left /usr/bin/trivot-cli"
fi
echo "package-test: passed"
