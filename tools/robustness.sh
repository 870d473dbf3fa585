#!/usr/bin/env bash
# Runs every robustness test and the fuzz targets, and rewrites docs/robustness.md,
# the table of every case tried and its outcome, from what they observed.
#   tools/robustness.sh
# Exit status: 0 when every case passed, 1 otherwise (the table is written either way).
# Builds in build/ and build-libfuzzer/ unless TRIVOT_BUILD_DIR and TRIVOT_FUZZ_BUILD_DIR
# name other folders.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh

rows=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$rows" "$logs"' EXIT
status=0

build=${TRIVOT_BUILD_DIR:-build}
fuzz_build=${TRIVOT_FUZZ_BUILD_DIR:-build-libfuzzer}

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j 2 >/dev/null
# Every test that records rows has "Robustness" or "robustness" in its CTest name
# (the gtest suites, and the window's settings test program gui.option_robustness).
TRIVOT_ROBUSTNESS_ROWS=$rows ctest --test-dir "$build" -R '[Rr]obustness' -j 2 --output-on-failure \
  >"$logs/ctest.log" 2>&1 || { status=1; tail -n 40 "$logs/ctest.log"; }

# The fuzz targets as the test command runs them: a fixed number of runs over the
# committed corpus. Their rows are written here, from libFuzzer's own report.
tools/fuzz-build.sh "$fuzz_build" >/dev/null
declare -A against=(
  [format_number]="a plain reference (64-bit decimal text, commas from the right, padding): every int64 and its low int32, every width 0 to 31, grouping on and off; every int32 and int64 edge at start-up"
  [vote]="the rule spelt out (earliest input whose byte recurs later): 1 to 15 inputs, any length and alignment, vote_byte, vote_block and each vectorised path (three inputs and any count)"
  [directory_of]="a plain reference of the folder rule, and the result is always a prefix of the path"
  [drop_targets]="the rule as choices in order of preference, over any sequence of drops and emptied fields: one field per name, in the fields' order, more than three names refused"
  [hash_file]="the invariants of every form a hash file may take (sum lines, BSD and OpenSSL tags, SFV, DAT XML, clearsigned): reading never fails, every hash has its kind's length and a name, its line lies within the text, a DAT that is not well-formed yields nothing, the entry picked for a few names is one hash per algorithm, the strongest first"
  [sha256_lines]="the SHA-256 lines the hash-file reader takes from a SHA256SUMS, against a plain reference of a hash file's lines written with regular expressions: sha256sum's \"HEX  NAME\" and \"HEX *NAME\", its --tag form, OpenSSL's form, sha256sum's escapes, every other line passed over; choosing the line for a few names never fails"
)
for t in $(ctest --test-dir "$fuzz_build" -N | sed -n 's/.*Test *#[0-9]*: fuzz\.\([a-z_0-9]*\)$/\1/p'); do
  log=$logs/fuzz-$t.log
  passed=true
  ctest --test-dir "$fuzz_build" -R "^fuzz\.$t\$" -V >"$log" 2>&1 || { passed=false; status=1; }
  runs=$(sed -n 's/.*Done \([0-9]*\) runs in .*/\1/p' "$log" | tail -1)
  files=$(find "fuzz/corpus/$t" -type f | wc -l)
  crashes=$(find "fuzz/corpus/$t" -type f -name 'crash-*' | wc -l)
  if $passed; then outcome="no crash, no mismatch, no leak"; else outcome="FAILED: see ctest --test-dir $fuzz_build -R fuzz.$t -V"; fi
  python3 - "$rows" "$t" "$passed" "${against[$t]:-}" "${runs:-none}" "$files ($crashes kept from crashes)" "$outcome" <<'PY'
import json, sys
path, target, passed, against, runs, corpus, outcome = sys.argv[1:]
row = {"section": "Fuzzing", "case": target, "passed": passed == "true",
       "columns": [["Checked against", against], ["Runs (test command)", runs],
                   ["Corpus files", corpus], ["Outcome", outcome]]}
with open(path, "a", encoding="utf-8") as f:
    f.write(json.dumps(row, ensure_ascii=False) + "\n")
PY
done

python3 tools/robustness_table.py "$rows" >docs/robustness.md || status=1
echo "docs/robustness.md: $(grep -cE '[|] (✓|FAILED) [|]$' docs/robustness.md) cases;" \
  "$([ $status -eq 0 ] && echo 'every case passed' || echo 'SOME CASES FAILED')"
exit $status
