#!/usr/bin/env bash
# Runs the test command as CI does, on a fresh machine: a minimal Debian 12 root made
# with debootstrap, a clean clone of HEAD inside it, and `.ci/run` there as root. A
# package missing from tools/deps.sh, or a test that only passes on a developer's
# machine, fails here. Then it installs the trivot-cli package built there, alone,
# into a second untouched copy of that minimal root, as on a server, and shows which
# packages came with it: none may be of Qt. Needs root and Debian's mirror; takes
# about 10 minutes.
#
#   tools/fresh-test.sh [ROOT]      ROOT defaults to /tmp/trivot-fresh-debian;
#                                   the second root is ROOT-cli
#
# The roots are made anew at every call, so nothing installed by an earlier run helps.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/tmp/trivot-fresh-debian}
cli_root=$root-cli

# Unmounts everything under the roots, deepest first: /dev/pts before /dev.
unmount_all() {
  local r m
  for r in "$root" "$cli_root"; do
    for m in $(awk -v r="$r" 'index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r); do
      umount -l "$m" 2>/dev/null || true
    done
  done
}
mounted_under() { awk -v r="$1" 'index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; }
# The mounts a chroot needs to run apt, compilers and tests.
enter_mounts() {
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"
  mount --rbind /dev "$1/dev"
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}
in_root() {
  local r=$1
  shift
  chroot "$r" /usr/bin/env -i HOME=/root TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$*"
}

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi
unmount_all
# rm must never reach the machine's own /dev or /sys through a mount left behind.
for r in "$root" "$cli_root"; do
  if mounted_under "$r"; then
    echo "fresh-test: something is still mounted under $r; not removing it" >&2
    exit 1
  fi
done
rm -rf "$root" "$cli_root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log"
# The server for trivot-cli: the same minimal system, before anything is added to it.
cp -a "$root" "$cli_root"
trap unmount_all EXIT
enter_mounts "$root"
git clone -q . "$root/root/trivot"

in_root "$root" 'cd /root/trivot && bash .ci/run'
echo "fresh-test: the test command passed"

# trivot-cli alone on the minimal system.
in_root "$root" 'cd /root/trivot && cpack --config build/CPackConfig.cmake -G DEB -B /root/debs >/dev/null'
deb=$(find "$root/root/debs" -maxdepth 1 -name 'trivot-cli_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "fresh-test: no trivot-cli package was built" >&2; exit 1; }
cp "$deb" "$cli_root/root/"
enter_mounts "$cli_root"
in_root "$cli_root" "dpkg-query -W -f '\${Package}\n' | sort >/root/before"
in_root "$cli_root" "apt-get update -qq && apt-get install -y -qq /root/$(basename "$deb") >/root/apt.log 2>&1 ||
  { cat /root/apt.log; exit 1; }"
in_root "$cli_root" "dpkg-query -W -f '\${Package}\n' | sort >/root/after"
came=$(comm -13 "$cli_root/root/before" "$cli_root/root/after")
echo "fresh-test: installing trivot-cli alone installed: $(paste -sd ' ' <<<"$came")"
qt=$(grep -Ei '^(lib)?qt|qt[0-9]' <<<"$came" || true)
if [ -n "$qt" ]; then
  echo "fresh-test: Qt came with trivot-cli: $qt" >&2
  exit 1
fi
echo "fresh-test: no libqt6 package came with trivot-cli"
in_root "$cli_root" 'trivot-cli --version'
echo "fresh-test: passed"
