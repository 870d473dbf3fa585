#!/usr/bin/env bash
# Runs the test command as CI does, on a fresh machine: a minimal Debian 12 root made
# with debootstrap, a clean clone of HEAD inside it, and `.ci/run` there as root. A
# package missing from tools/deps.sh, or a test that only passes on a developer's
# machine, fails here. Needs root and Debian's mirror; takes about 10 minutes.
#
#   tools/fresh-test.sh [ROOT]      ROOT defaults to /tmp/trivot-fresh-debian
#
# The root is made anew at every call, so nothing installed by an earlier run helps.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/tmp/trivot-fresh-debian}

unmount_all() {
  local m
  # Deepest first: /dev/pts before /dev.
  for m in $(awk -v r="$root" 'index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi
unmount_all
# rm must never reach the machine's own /dev or /sys through a mount left behind.
if awk -v r="$root" 'index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
  echo "fresh-test: something is still mounted under $root; not removing it" >&2
  exit 1
fi
rm -rf "$root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log"
trap unmount_all EXIT
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q . "$root/root/trivot"

chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/trivot && bash .ci/run'
echo "fresh-test: passed"
