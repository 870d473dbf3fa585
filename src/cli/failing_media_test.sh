#!/bin/bash
# failing_media_test.sh TRIVOT_CLI BADSECTORS_RUN: trivot-cli over copies on block
# devices with unreadable sectors, made by badsectors, as a user runs it: the other
# copies decide where one cannot be read, the lines and the report say what is absent,
# and --read-errors=stop stops as always. Skipped (77) without root, loop devices, FUSE
# or the badsectors tool.
set -u
cli=$1 run=$2
# shellcheck source=SCRIPTDIR/../../tests/support/badsectors.sh
. "$(dirname "$0")/../../tests/support/badsectors.sh"
cd "$dir" || exit 1
head -c 48M /dev/urandom >a.img
cp a.img b.img && cp a.img c.img
failures=0
fail() { echo "FAILED: $*"; cat err; failures=$((failures + 1)); }
# json FILE PYTHON-EXPRESSION: the expression over the report r
json() { python3 -c "import json, sys; r = json.load(open('$1')); print($2)"; }

echo "== one bad 4 KiB sector at 44M+12K in input 1"
"$run" --sector-size 4096 --image a.img --bad $(( (44 << 20) + 12288 ))+4K -- "$cli" --overwrite --report=r.json \
  {dev} b.img c.img -o out.img >/dev/null 2>err
status=$?
((status == 0)) || fail "status $status"
cmp -s out.img b.img || fail "output differs from the original"
grep -q '入力ファイル\[1\] /dev/loop[0-9]*: オフセット 46,149,632 付近が読み込めません。セクタごとに読み直します。' err ||
  fail "no first-error line"
grep -q '入力ファイル\[1\] /dev/loop[0-9]*: 読み込めないバイト 4,096（1 か所、多数決では無いものとしました）' err ||
  fail "no unreadable line"
grep -q '  オフセット 46,149,632 から 4,096 バイト' err || fail "no range line"
[[ $(json r.json 'r["inputs"][0]["unreadable"]') == "{'bytes': 4096, 'range_count': 1, 'ranges': [{'offset': 46149632, 'length': 4096}]}" ]] ||
  fail "report: $(json r.json 'r["inputs"][0]')"
[[ $(json r.json 'r["inputs"][1]["unreadable"]["bytes"], r["inputs"][0]["lost"], r["result"]["clean"]') == "0 0 True" ]] ||
  fail "report: $(json r.json 'r["inputs"], r["result"]')"

echo "== the same under -q: only the lines about what is absent"
"$run" --sector-size 4096 --image a.img --bad 44M+4K -- "$cli" -q --overwrite {dev} b.img c.img -o out.img >/dev/null 2>err
grep -q 'セクタごとに読み直します' err && fail "first-error line under -q"
grep -q '読み込めないバイト 4,096' err || fail "no unreadable line under -q"

echo "== inputs 1 and 2 unreadable at one place: undecided there, their values null"
"$run" --sector-size 4096 --image a.img --bad 20M+4K --image b.img --bad 20M+4K -- \
  "$cli" --overwrite --undecided=ff --report=r.json {dev1} {dev2} c.img -o out.img >/dev/null 2>err
status=$?
((status == 1)) || fail "status $status"
[[ $(json r.json 'r["undecided"]["count"], r["undecided"]["positions"][0]["values"][:2]') == "4096 [None, None]" ]] ||
  fail "report: $(json r.json 'r["undecided"]["count"]')"

echo "== input 2 entirely unreadable: inputs 1 and 3 decide every byte"
"$run" --sector-size 4096 --image b.img --bad 0+48M -- "$cli" --overwrite --report=r.json a.img {dev} c.img -o out.img \
  >/dev/null 2>err
status=$?
((status == 0)) || fail "status $status"
cmp -s out.img a.img || fail "output differs from the original"
[[ $(json r.json 'r["inputs"][1]["unreadable"]["bytes"] + r["inputs"][1]["not_read"]["bytes"]') == $((48 << 20)) ]] ||
  fail "report: $(json r.json 'r["inputs"][1]')"
grep -E 'requests=' err

echo "== --check --sha256: the vote made again from the inputs leaves input 1 out at its bad sector"
# Inputs 1 and 2 lost the same 100 bytes at 19 MiB and outvote input 3; the hash takes
# input 3's there. The check has no output to read its vote back from: it votes again
# from 19 MiB to the end, past input 1's bad sector at 20 MiB.
cp a.img sa.img && cp a.img sb.img
dd if=/dev/zero of=sa.img bs=1 seek=$((19 << 20)) count=100 conv=notrunc status=none
dd if=/dev/zero of=sb.img bs=1 seek=$((19 << 20)) count=100 conv=notrunc status=none
sum=$(sha256sum a.img | cut -d' ' -f1)
"$run" --image sa.img --bad 20M+4K -- "$cli" --check --sha256="$sum" --report=r.json {dev} sb.img c.img >/dev/null 2>err
status=$?
((status == 0)) || fail "status $status"
[[ $(json r.json 'r["settle"]["result"], r["settle"]["changed"][0]["inputs"]') == "matched [3]" ]] ||
  fail "report: $(json r.json 'r.get("settle")')"

echo "== --sha256: input 1's bytes where it is absent are no way, and are not read"
# Inputs 2 and 3 differ over 10 bytes inside input 1's bad sector: only the vote's
# bytes and theirs are tried, and nothing reads input 1 there.
cp a.img sb.img && cp a.img sc.img
printf '\x01%.0s' {1..10} | dd of=sb.img bs=1 seek=$(( (20 << 20) + 10 )) conv=notrunc status=none
printf '\x02%.0s' {1..10} | dd of=sc.img bs=1 seek=$(( (20 << 20) + 10 )) conv=notrunc status=none
"$run" --image a.img --bad 20M+4K -- "$cli" --overwrite --undecided=ff --sha256="$sum" --report=r.json \
  {dev} sb.img sc.img -o out.img >/dev/null 2>err
status=$?
((status == 1)) || fail "status $status"
[[ $(json r.json 'r["settle"]["result"], r["settle"]["tries"]') == "all_tried 2" ]] ||
  fail "report: $(json r.json 'r.get("settle")')"
grep -q 'の読み込みに失敗しました' err && fail "input 1 was read where it is absent"
rm -f sa.img sb.img sc.img

echo "== --read-errors=stop: the first read error ends the run, with its offset"
"$run" --sector-size 4096 --image a.img --bad 44M+4K -- "$cli" --overwrite --read-errors=stop --report=r.json {dev} b.img c.img -o out.img \
  >/dev/null 2>err
status=$?
((status == 1)) || fail "status $status"
[[ $(json r.json 'r["end"]["reason"], r["end"]["input"], r["end"]["offset"] <= 44 << 20') == "read_error 1 True" ]] ||
  fail "report: $(json r.json 'r["end"]')"

((failures == 0)) && echo "all passed"
exit $((failures != 0))
