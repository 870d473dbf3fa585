#!/usr/bin/env bash
# Checks the install layout: that the programs, desktop entry, metainfo and icons are
# in their XDG places and nothing else is installed.
#   check-install.sh BUILD GUI             installs BUILD into a scratch prefix first
#   check-install.sh --root DIR PREFIX GUI looks at a tree installed already under DIR
# GUI is 1 when the window program is built, 0 when only the command line is.
set -euo pipefail
if [ "$1" = --root ]; then
  root=$2 prefix=$3 gui=${4:-1}
else
  build=$1 gui=${2:-1}
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  prefix=/usr/local
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
fi
p=$root$prefix

expected=(bin/trivot-cli)
if [ "$gui" = 1 ]; then
  expected+=(
    bin/trivot
    share/applications/org.orvo.trivot.desktop
    share/metainfo/org.orvo.trivot.metainfo.xml
    share/icons/hicolor/scalable/apps/trivot.svg
  )
  for size in 16 32 48 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/trivot.png")
  done
fi

failed=0
for f in "${expected[@]}"; do
  if [ ! -f "$p/$f" ]; then
    echo "missing: $prefix/$f" >&2
    failed=1
  fi
done
for f in bin/trivot bin/trivot-cli; do
  if [ -f "$p/$f" ] && [ ! -x "$p/$f" ]; then
    echo "not executable: $prefix/$f" >&2
    failed=1
  fi
done
# Each PNG must really be of the size its folder promises.
if [ "$gui" = 1 ]; then
  for size in 16 32 48 256; do
    png=$p/share/icons/hicolor/${size}x${size}/apps/trivot.png
    [ -f "$png" ] || continue
    got=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    if [ "$got" != "${size}x${size}" ]; then
      echo "$png is $got, not ${size}x${size}" >&2
      failed=1
    fi
  done
fi
# Nothing else may land outside the XDG places.
while IFS= read -r f; do
  case "${f#"$p/"}" in
    bin/trivot | bin/trivot-cli | share/applications/* | share/metainfo/* | share/icons/hicolor/*) ;;
    share/doc/trivot/*) ;;
    *) echo "unexpected file: $f" >&2; failed=1 ;;
  esac
done < <(find "$root" -type f)
exit $failed
