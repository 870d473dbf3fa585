#!/usr/bin/env bash
# Checks the install layout: every file of the programs in its place (programs, manual
# pages, completion, copyright and changelog, desktop entry, metainfo, icons), and
# nothing else installed.
#   check-install.sh BUILD GUI                installs BUILD into a scratch prefix first;
#                                             GUI is 1 when the window program is built
#   check-install.sh --root DIR PREFIX PART...
#                                             looks at a tree installed already under DIR
#                                             (an unpacked package): PART is cli for the
#                                             files of trivot-cli, window for those of trivot
set -euo pipefail
app_id=org.orvo.trivot
if [ "$1" = --root ]; then
  root=$2 prefix=$3
  shift 3
  parts=("$@")
else
  build=$1
  parts=(cli)
  [ "${2:-1}" = 0 ] || parts+=(window)
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  prefix=/usr/local
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
fi
p=$root$prefix

# The files each package carries beside its program: manual pages and its doc folder.
package_files() {
  echo "bin/$1"
  echo "share/man/man1/$1.1.gz"
  echo "share/man/ja/man1/$1.1.gz"
  echo "share/doc/$1/copyright"
  echo "share/doc/$1/changelog.gz"
}
expected=()
for part in "${parts[@]}"; do
  case $part in
    cli)
      mapfile -t -O ${#expected[@]} expected < <(package_files trivot-cli)
      expected+=(share/bash-completion/completions/trivot-cli)
      ;;
    window)
      mapfile -t -O ${#expected[@]} expected < <(package_files trivot)
      expected+=(
        "share/applications/$app_id.desktop"
        "share/metainfo/$app_id.metainfo.xml"
        "share/icons/hicolor/scalable/apps/$app_id.svg"
      )
      for size in 16 32 48 256; do
        expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
      done
      ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done

failed=0
for f in "${expected[@]}"; do
  [ -f "$p/$f" ] || { echo "missing: $prefix/$f" >&2; failed=1; }
done
for f in bin/trivot bin/trivot-cli; do
  if [ -f "$p/$f" ] && [ ! -x "$p/$f" ]; then
    echo "not executable: $prefix/$f" >&2
    failed=1
  fi
done
# Each PNG must really be of the size its folder promises.
for size in 16 32 48 256; do
  png=$p/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$png" ] || continue
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  if [ "$got" != "${size}x${size}" ]; then
    echo "$png is $got, not ${size}x${size}" >&2
    failed=1
  fi
done
# Compressed files must be gzip's, as man and Debian's tools expect.
for f in "${expected[@]}"; do
  if [[ $f == *.gz ]] && [ -f "$p/$f" ] && ! gzip -t "$p/$f" 2>/dev/null; then
    echo "not gzip: $prefix/$f" >&2
    failed=1
  fi
done
# Nothing else may be installed.
while IFS= read -r f; do
  f=${f#"$p/"}
  printf '%s\n' "${expected[@]}" | grep -qxF -- "$f" || { echo "unexpected file: $prefix/$f" >&2; failed=1; }
done < <(find "$root" -type f)
exit $failed
