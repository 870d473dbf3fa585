#!/bin/bash
# rescue_device_test.sh RESCUE_SCAN BADSECTORS_RUN: real block devices with bad sectors,
# made by badsectors, read through RescueReader as the run reads an input. Every
# readable byte must come back as the image holds it and exactly the bad units must be
# unreadable: on 4096-byte sectors, and on 512-byte sectors where one bad sector is 512
# bytes. Skipped (77) without root, loop devices, FUSE or the badsectors tool.
set -u
scan=$1 run=$2
# shellcheck source=SCRIPTDIR/../../tests/support/badsectors.sh
. "$(dirname "$0")/../../tests/support/badsectors.sh"
head -c 24M /dev/urandom >"$dir/a.img"

K=1024 M=$((1024 * 1024))
failures=0
# sector size, bad ranges, then the unreadable ranges expected ("OFFSET LENGTH", joined)
check() {
  local sector=$1 bad=$2 expected=$3 args=() range
  for range in $bad; do args+=(--bad "$range"); done
  "$run" --sector-size "$sector" --image "$dir/a.img" "${args[@]}" -- "$scan" {dev} "$dir/a.img" \
    >"$dir/out" 2>"$dir/err"
  local status=$?
  # the ranges as the report lists them: adjacent ones joined
  local got
  got=$(awk '$1 == "unreadable" { if (n && $2 == o + l) l += $3; else { if (n) print o, l; o = $2; l = $3; n = 1 } }
             END { if (n) print o, l }' "$dir/out")
  echo "== sector $sector, bad: $bad"
  grep -E '^total|requests=' "$dir/out" "$dir/err" | sed 's/^[^:]*://'
  if ((status != 0)) || [[ $got != "$expected" ]] || grep -q '^not-read' "$dir/out"; then
    echo "FAILED: status $status; unreadable:"; echo "$got"; echo "expected:"; echo "$expected"
    cat "$dir/err"
    failures=$((failures + 1))
  fi
}

# the first unit, both sides of the first block's end, one inside a piece, the last unit
check 4096 "0+4K $((8 * M - 4 * K))+8K $((13 * M + 20 * K))+4K $((24 * M - 4 * K))+4K" \
  "$(printf '%s\n' "0 4096" "$((8 * M - 4 * K)) 8192" "$((13 * M + 20 * K)) 4096" "$((24 * M - 4 * K)) 4096")"
# a whole block of 4096-byte sectors
check 4096 "$((8 * M))+8M" "$((8 * M)) $((8 * M))"
# 512-byte sectors: a single sector, two apart in one piece, and one at a block's end
check 512 "$((3 * M + 512))+512 $((20 * M))+512 $((20 * M + 64 * K))+512 $((16 * M - 512))+512" \
  "$(printf '%s\n' "$((3 * M + 512)) 512" "$((16 * M - 512)) 512" "$((20 * M)) 512" "$((20 * M + 64 * K)) 512")"
# ENODATA from the device: a medium error all the same
"$run" --errno ENODATA --image "$dir/a.img" --bad $((5 * M))+512 -- "$scan" {dev} "$dir/a.img" >"$dir/out" 2>"$dir/err" &&
  grep -q "^unreadable $((5 * M)) 512$" "$dir/out" || { echo "FAILED: ENODATA"; cat "$dir/out" "$dir/err"; failures=$((failures + 1)); }
((failures == 0))
