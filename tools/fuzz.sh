#!/usr/bin/env bash
# Fuzzes each libFuzzer target for a given time.
#   tools/fuzz.sh [SECONDS] [TARGET...]
# SECONDS per target (default 60); TARGETs from: format_number vote sha256_lines directory_of
# drop_targets (default all that are built). Builds them with the fuzz preset (clang) into
# build-libfuzzer/ (or TRIVOT_FUZZ_BUILD_DIR).
#
# Each target starts from its committed corpus (fuzz/corpus/<target>) and keeps what
# it finds in build-libfuzzer/work/<target>, so later runs go on from there. A crash
# input is copied into fuzz/corpus/<target>/ as a regression case, which the test
# command (tools/test.sh) then runs every time; commit it with the fix.
# Exit status: 0 when no target failed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
tools/deps.sh

build=${TRIVOT_FUZZ_BUILD_DIR:-build-libfuzzer}
tools/fuzz-build.sh "$build" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz_*; do
    [ -f "$exe" ] && [ -x "$exe" ] && targets+=("${exe##*/fuzz_}")
  done
fi

failed=0
for t in "${targets[@]}"; do
  exe=$build/fuzz_$t
  [ -x "$exe" ] || { echo "fuzz: no target $t" >&2; failed=1; continue; }
  work=$build/work/$t
  crashes=$build/crashes/$t
  mkdir -p "$work" "$crashes"
  log=$build/fuzz-$t.log
  max_len=4096
  [ "$t" = format_number ] && max_len=64
  [ "$t" = directory_of ] && max_len=512
  status=0
  "$exe" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s (${speed:-?}/s), no failure"
  else
    failed=1
    echo "fuzz $t: FAILED after ${runs:-?} runs (exit $status); log: $log"
    grep -m 5 -E 'ERROR|runtime error|got|want|first undecided' "$log" | sed 's/^/  /' || true
    for c in "$crashes"/crash-* "$crashes"/leak-* "$crashes"/timeout-* "$crashes"/oom-*; do
      [ -f "$c" ] || continue
      cp "$c" "fuzz/corpus/$t/"
      echo "  kept as a regression case: fuzz/corpus/$t/${c##*/}"
      rm -f "$c"
    done
  fi
done
exit $failed
