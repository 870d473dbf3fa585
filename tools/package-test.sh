#!/usr/bin/env bash
# Builds the .debs from a built build folder (default: build) and tries them:
#   - lintian on both: no error and no warning; every info tag it still shows must be
#     listed, with its reason, in the README;
#   - their control data: names, versions, maintainer; trivot-cli depends on nothing
#     of Qt, not even through its dependencies; trivot depends on what it loads;
#   - the programs are hardened (PIE, relro, bind-now, stack protector, fortify);
#   - each unpacked into a scratch root: its files in their places and nothing else;
#   - installed on this machine with apt-get (so the dependencies must resolve):
#     trivot-cli alone first, which repairs a file and has its manual pages and
#     completion; then trivot beside it, run from /usr/bin (through tests/e2e); then
#     both purged. Skipped when not root, or when a trivot package is installed
#     already (it is not ours to remove).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

scratch=$(mktemp -d)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >/dev/null || true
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
# A build folder configured without the window program packs the command line alone.
gui=1
grep -q '^TRIVOT_GUI:BOOL=OFF' "$build/CMakeCache.txt" && gui=0
version=$(sed -n 's/^project(trivot VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
cli_deb=$scratch/out/trivot-cli_${version}_$arch.deb
window_deb=$scratch/out/trivot_${version}_$arch.deb
debs=("$cli_deb")
[ $gui = 0 ] || debs+=("$window_deb")
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$scratch/out")"
done
made=$(find "$scratch/out" -maxdepth 1 -name '*.deb' | wc -l)
[ "$made" = ${#debs[@]} ] || fail "cpack made $made packages, not ${#debs[@]}: $(ls "$scratch/out")"
for deb in "${debs[@]}"; do
  echo "package-test: $(basename "$deb"), $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
done

# --- lintian ----------------------------------------------------------------------
lintian --display-info "${debs[@]}" >"$scratch/lintian.log" 2>&1 || true
grep -v "running with root privileges" "$scratch/lintian.log" >"$scratch/lintian.tags" || true
if [ -s "$scratch/lintian.tags" ]; then
  sed 's/^/lintian: /' "$scratch/lintian.tags"
else
  echo "package-test: lintian --display-info has nothing to say"
fi
if grep -E '^[EW]: ' "$scratch/lintian.log" >/dev/null; then
  fail "lintian reports errors or warnings (above)"
fi
# Each info tag left needs its reason in the README.
for tag in $(sed -n 's/^I: [^ ]*: \([^ ]*\).*/\1/p' "$scratch/lintian.log" | sort -u); do
  grep -q -- "\`$tag\`" README.md || fail "lintian's info tag $tag is not explained in the README"
done

# --- control data -----------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
# The package names of a dependency field, alternatives included, one a line.
names() { field "$1" "$2" | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d'; }
maintainer=$(sed -n 's/^TRIVOT_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
for deb in "${debs[@]}"; do
  name=$(basename "$deb" | cut -d_ -f1)
  [ "$(field "$deb" Package)" = "$name" ] || fail "$(basename "$deb") holds the package $(field "$deb" Package)"
  [ "$(field "$deb" Version)" = "$version" ] || fail "$name: version $(field "$deb" Version), project version $version"
  [ "$(field "$deb" Section)" = utils ] || fail "$name: section is $(field "$deb" Section)"
  [ "$(field "$deb" Source)" = trivot ] || fail "$name: source is $(field "$deb" Source)"
  [ "$(field "$deb" Maintainer)" = "$maintainer" ] || fail "$name: maintainer is $(field "$deb" Maintainer)"
  [[ $(field "$deb" Description) == *破損ファイル修復* ]] || fail "$name: the description lacks 破損ファイル修復"
  names "$deb" Depends | grep -qx libc6 || fail "$name: Depends lacks libc6"
done
# trivot-cli: nothing of Qt in what it depends on, recommends or pre-depends on ...
cli_needs=$( (names "$cli_deb" Depends; names "$cli_deb" Pre-Depends; names "$cli_deb" Recommends) | sort -u)
qt=$(grep -Ei '^(lib)?qt|qt[0-9]' <<<"$cli_needs" || true)
[ -z "$qt" ] || fail "trivot-cli depends on Qt: $qt"
# ... nor anywhere below that, as far as this machine's package lists know.
if command -v apt-cache >/dev/null && apt-cache show libc6 >/dev/null 2>&1; then
  # shellcheck disable=SC2086
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $cli_needs 2>/dev/null | grep -v '^ ' | sort -u)
  qt=$(grep -Ei '^(lib)?qt|qt[0-9]' <<<"$closure" || true)
  [ -z "$qt" ] || fail "trivot-cli's dependencies bring Qt: $qt"
  echo "package-test: trivot-cli needs $(wc -l <<<"$closure") packages at most, none of Qt"
fi
if [ $gui = 1 ]; then
  window_needs=$(names "$window_deb" Depends)
  for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 qt6-translations-l10n \
    fonts-ipafont-gothic fonts-japanese-gothic; do
    grep -qx "$dep" <<<"$window_needs" || fail "trivot: Depends lacks $dep: $(field "$window_deb" Depends)"
  done
  # It runs no trivot-cli, so it does not need the package.
  ! grep -qx trivot-cli <<<"$window_needs" || fail "trivot depends on trivot-cli"
fi

# --- unpacked ---------------------------------------------------------------------
# Hardening as Debian builds every program: position independent, relocations read-only
# and bound at start, the stack protector and fortified functions in use.
hardened() {
  local program=$1 what
  what=$(readelf -hdlW --dyn-syms "$program")
  grep -q 'Type:.*DYN' <<<"$what" || fail "$program is not position independent"
  grep -q 'GNU_RELRO' <<<"$what" || fail "$program has no read-only relocations (relro)"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$what" || fail "$program is not bound at start (bind-now)"
  grep -q '__stack_chk_fail' <<<"$what" || fail "$program is built without the stack protector"
  grep -Eq '__[a-z0-9_]+_chk\b' <<<"$what" || fail "$program uses no fortified function"
}
parts=(cli window)
for i in "${!debs[@]}"; do
  root=$scratch/root-${parts[i]}
  dpkg-deb -x "${debs[i]}" "$root"
  packaging/check-install.sh --root "$root" /usr "${parts[i]}" ||
    fail "the layout of $(basename "${debs[i]}") is wrong"
  for program in "$root"/usr/bin/*; do
    hardened "$program"
  done
done
[[ $("$scratch/root-cli/usr/bin/trivot-cli" --version) == *1.01* ]] ||
  fail "the unpacked trivot-cli --version does not say 1.01"

# --- installed --------------------------------------------------------------------
if [ "$(id -u)" != 0 ]; then
  echo "package-test: not root, installing skipped"
  echo "package-test: passed"
  exit 0
fi
for package in trivot trivot-cli; do
  if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"ok installed"* ]]; then
    echo "package-test: the package $package is installed already, installing skipped"
    echo "package-test: passed"
    exit 0
  fi
done
install_deb() {
  installed+=("$(dpkg-deb -f "$1" Package)")
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$1" \
    >"$scratch/apt.log" 2>&1 || fail "apt-get install $(basename "$1") failed: $(cat "$scratch/apt.log")"
}

# Whether the manual pages of package $1 are on the disk. A machine whose dpkg is told
# to leave manual pages out (path-exclude, as in some container images) has none.
pages_installed() {
  [ -e "/usr/share/man/man1/$1.1.gz" ] && return 0
  grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d ||
    fail "the manual page of $1 was not installed"
  echo "package-test: dpkg leaves manual pages out here; $1's pages not checked installed"
  return 1
}

# The command line alone.
install_deb "$cli_deb"
[ ! -e /usr/bin/trivot ] || fail "installing trivot-cli brought /usr/bin/trivot"
[ "$(command -v trivot-cli)" = /usr/bin/trivot-cli ] || fail "trivot-cli is not /usr/bin/trivot-cli"
[[ $(trivot-cli --version) == *1.01* ]] || fail "the installed trivot-cli --version does not say 1.01"
# A repair from /usr/bin: the middle byte of each copy damaged differently.
work=$scratch/work
mkdir "$work"
printf 'abcdefgh' >"$work/original"
printf 'abcXefgh' >"$work/1"
printf 'abcdeYgh' >"$work/2"
printf 'Zbcdefgh' >"$work/3"
trivot-cli -q "$work/1" "$work/2" "$work/3" -o "$work/out" || fail "the installed trivot-cli failed a repair"
cmp -s "$work/original" "$work/out" || fail "the installed trivot-cli repaired the file wrongly"
# Its manual pages in both languages, found by man, and its completion.
if pages_installed trivot-cli; then
  [ "$(man -w trivot-cli)" = /usr/share/man/man1/trivot-cli.1.gz ] ||
    fail "man does not find trivot-cli's page: $(man -w trivot-cli 2>&1)"
  [ "$(man -L ja -w trivot-cli)" = /usr/share/man/ja/man1/trivot-cli.1.gz ] ||
    fail "man does not find trivot-cli's Japanese page: $(man -L ja -w trivot-cli 2>&1)"
  packaging/check-man.sh /usr/share/man/man1/trivot-cli.1.gz /usr/share/man/ja/man1/trivot-cli.1.gz >/dev/null ||
    fail "the installed manual pages of trivot-cli render with warnings"
fi
packaging/check-completion.sh /usr/share/bash-completion/completions/trivot-cli /usr/bin/trivot-cli >/dev/null ||
  fail "the installed completion of trivot-cli does not complete"

# The window beside it.
if [ $gui = 1 ]; then
  install_deb "$window_deb"
  missing=$(ldd /usr/bin/trivot | grep 'not found' || true)
  [ -z "$missing" ] || fail "the installed trivot lacks libraries: $missing"
  desktop-file-validate /usr/share/applications/org.orvo.trivot.desktop ||
    fail "the installed desktop entry does not validate"
  if pages_installed trivot; then
    [ "$(man -w trivot)" = /usr/share/man/man1/trivot.1.gz ] || fail "man does not find trivot's page"
  fi
  # The installed window program, driven like the one in the build folder.
  tests/e2e/window.sh /usr/bin/trivot "$build/xpeer" || fail "the installed trivot fails the end-to-end test"
  tests/e2e/no_display.sh /usr/bin/trivot >/dev/null || fail "the installed trivot fails without a display"
  trivot-cli -q --overwrite "$work/1" "$work/2" "$work/3" -o "$work/out" ||
    fail "trivot-cli fails beside trivot"
fi

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >/dev/null
installed=()
for left in /usr/bin/trivot-cli /usr/bin/trivot /usr/share/doc/trivot-cli /usr/share/doc/trivot \
  /usr/share/man/man1/trivot-cli.1.gz /usr/share/bash-completion/completions/trivot-cli; do
  [ ! -e "$left" ] || fail "purging the packages left $left"
done
echo "package-test: passed"
