#!/usr/bin/env bash
# Measures speed and memory; nothing here passes or fails.
#   tools/bench.sh [SIZE_MIB] [ROUNDS]
# 1. the vote alone against memcpy (Google Benchmark);
# 2. the whole run of trivot-cli on three damaged copies held in memory (/dev/shm)
#    against the I/O floor `cat B C > /dev/null; cat A > OUT`, best CPU time (user +
#    system) of several alternating rounds, and trivot-cli's peak memory; then the same
#    run writing its damage report and map, against the run without them;
#    the same run checking the output against its published SHA-256 (--sha256), whose
#    cost on top of the run is set against sha256sum of one copy; and the settling by
#    the hash on an undecided 4 KiB stretch 16 MiB before the end, whose tries are set
#    against one full hash;
# 3. the run on an emulated hard disk and USB 2 stick with a cold cache
#    (../shared/tools/slowdisk, root only), against reading 8 MiB of each copy in
#    turn and against cat: wall time and switches of the head between the copies.
#    TRIVOT_SLOWDISK_MIB sets the size of each copy there (default 512); 0 skips it.
# 4. paired rounds: the run and its reference run alternately, each without its output,
#    and the medians of the per-round ratios, which hold better than single figures on a
#    busy machine: wall time against the floor, --sha256 against `openssl dgst -sha256`
#    of one copy, five and nine copies of 256 MiB against their floor, 1 % of 256 MiB
#    undecided under --undecided=ff against its floor and 32 MiB where no two copies
#    agree (MB/s). With
#    TRIVOT_PREVIOUS naming another trivot-cli (the build before), the run's wall and CPU
#    time against it too, on both cores and on one (taskset -c 0), and on the emulated
#    hard disk its wall time and head switches. TRIVOT_PAIRS sets the rounds (default 11).
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-5}
tools/deps.sh
command -v /usr/bin/time >/dev/null || { apt-get install -y -qq time >/dev/null; }
cmake --preset release -DTRIVOT_BENCH=ON >/dev/null
cmake --build build --target trivot-cli vote_bench read_in_turn >/dev/null

echo "== vote alone, three 8 MiB blocks, against memcpy of one"
build/bench/vote_bench --benchmark_min_time=0.5

work=$(mktemp -d /dev/shm/trivot-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "== whole run on three ${size_mib} MiB copies in $work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/A"
cp "$work/A" "$work/B"; cp "$work/A" "$work/C"
original=$(sha1sum < "$work/A")
published=$(sha256sum < "$work/A" | cut -c1-64)
# Damage 0.01 % of the bytes, each position in one copy only, spread over the file.
python3 - "$work" "$size_mib" <<'PY'
import mmap, os, random, sys
work, size = sys.argv[1], int(sys.argv[2]) << 20
rnd = random.Random(7)
maps = []
for name in "ABC":
    f = open(os.path.join(work, name), "r+b")
    maps.append(mmap.mmap(f.fileno(), 0))
# Distinct positions: two copies damaged alike at one position would outvote the third.
for k in rnd.sample(range(size), size // 10000):
    m = maps[rnd.randrange(3)]
    m[k] = m[k] ^ 0x5A
for m in maps:
    m.flush()
PY

cpu() {  # prints user+system seconds of the command
  /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" >/dev/null
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/t"
}
best_run=999999; best_floor=999999; best_report=999999; peak=0; peak_report=0
best_hash=999999; best_sha256sum=999999
for r in $(seq "$rounds"); do
  # Every command starts without its output, as the floor's cat does: emptying an
  # existing 1 GiB file would add the kernel's freeing of it (some 40 ms) to one side.
  rm -f "$work/OUT"
  read -r t m < <(cpu build/trivot-cli -q --overwrite "$work/A" "$work/B" "$work/C" -o "$work/OUT")
  [ "$(sha1sum < "$work/OUT")" = "$original" ] || { echo "output differs from the original"; exit 1; }
  best_run=$(awk -v a="$best_run" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  [ "$m" -gt "$peak" ] && peak=$m
  rm -f "$work/OUT"
  read -r t m < <(cpu build/trivot-cli -q --overwrite --report "$work/R.json" --report-svg "$work/R.svg" \
                    "$work/A" "$work/B" "$work/C" -o "$work/OUT")
  best_report=$(awk -v a="$best_report" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  [ "$m" -gt "$peak_report" ] && peak_report=$m
  read -r t m < <(cpu sh -c 'cat "$1/B" "$1/C" > /dev/null; cat "$1/A" > "$1/OUT2"' sh "$work")
  best_floor=$(awk -v a="$best_floor" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  rm -f "$work/OUT2" "$work/OUT"
  read -r t m < <(cpu build/trivot-cli -q --overwrite --sha256 "$published" "$work/A" "$work/B" "$work/C" \
                    -o "$work/OUT")
  best_hash=$(awk -v a="$best_hash" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  read -r t m < <(cpu sha256sum "$work/A")
  best_sha256sum=$(awk -v a="$best_sha256sum" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
done
echo "trivot-cli   best CPU ${best_run} s   peak memory $((peak / 1024)) MiB"
echo "cat floor    best CPU ${best_floor} s"
awk -v a="$best_run" -v b="$best_floor" 'BEGIN { printf "ratio        %.2fx\n", a / b }'
echo "with report  best CPU ${best_report} s   peak memory $((peak_report / 1024)) MiB"
awk -v a="$best_report" -v b="$best_run" 'BEGIN { printf "report/run   %.3fx\n", a / b }'
echo "with sha256  best CPU ${best_hash} s"
echo "sha256sum    best CPU ${best_sha256sum} s (one copy)"
awk -v a="$best_hash" -v b="$best_run" -v c="$best_sha256sum" \
  'BEGIN { printf "sha256 cost  %.3f s on top of the run, %.2fx of sha256sum of one copy\n", a - b, (a - b) / c }'

# The settling: the original's copies, no two agreeing over 4 KiB 16 MiB before the
# end, input 3 right there. The tries vary that stretch only: vote, input 1, input 2,
# input 3, each hashing from the stretch to the end.
echo "== settling by the hash, one undecided 4 KiB stretch 16 MiB before the end"
rm -f "$work/B" "$work/C" "$work/R.json" "$work/R.svg"
for n in 1 2 3; do cp "$work/OUT" "$work/S$n"; done
python3 - "$work" <<'PY'
import mmap, os, sys
work = sys.argv[1]
for name, mask in (("S1", 0x01), ("S2", 0x02)):
    with open(os.path.join(work, name), "r+b") as f, mmap.mmap(f.fileno(), 0) as m:
        at = len(m) - (16 << 20)
        m[at:at + 4096] = bytes(b ^ mask for b in m[at:at + 4096])
PY
best_settle=999999
for r in $(seq "$rounds"); do
  build/trivot-cli -q --overwrite --sha256 "$published" --report "$work/S.json" 2>/dev/null \
    "$work/S1" "$work/S2" "$work/S3" -o "$work/SOUT" || { echo "settling failed"; exit 1; }
  [ "$(sha1sum < "$work/SOUT")" = "$original" ] || { echo "settled output differs from the original"; exit 1; }
  read -r t tries hashed < <(python3 -c 'import json, sys; s = json.load(open(sys.argv[1]))["settle"]
print(s["seconds"], s["tries"], s["bytes_hashed"])' "$work/S.json")
  best_settle=$(awk -v a="$best_settle" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
done
echo "settling     ${tries} tries, $((hashed / 1048576)) MiB hashed of a ${size_mib} MiB file, best ${best_settle} s"
awk -v a="$best_settle" -v b="$best_hash" -v r="$best_run" -v c="$best_sha256sum" \
  'BEGIN { printf "tries/hash   %.3fx of one full hash by sha256sum, %.3fx of the one in the run\n", a / c, a / (b - r) }'
rm -f "$work"/S*

slowdisk=$(realpath -m ../shared/tools/slowdisk/run.sh)
previous=${TRIVOT_PREVIOUS:+$(realpath "$TRIVOT_PREVIOUS")}
pairs=${TRIVOT_PAIRS:-11}

# Runs the commands (bash -c texts) in turn, the order turned round every other round,
# each without its output; prints the median wall of each and the medians of the
# per-round ratios: each one's wall to the last's, the first's wall and CPU to the
# second's.
paired() {
  local label=$1; shift
  local log="$work/pairs"; : > "$log"
  for r in $(seq "$pairs"); do
    local args=("$@") got=() line="" order
    if [ $((r % 2)) = 1 ]; then order=$(seq 0 $(($# - 1))); else order=$(seq $(($# - 1)) -1 0); fi
    for i in $order; do
      rm -f "$work/OUT"
      /usr/bin/time -f "%e %U %S %M" -o "$work/t" bash -c "${args[$i]}" >/dev/null 2>&1
      got[$i]=$(awk '{ printf "%s %.3f %d", $1, $2 + $3, $4 }' "$work/t")
    done
    for i in $(seq 0 $(($# - 1))); do line+="${got[$i]} "; done
    echo "$line" >> "$log"
  done
  rm -f "$work/OUT"
  python3 - "$log" "$label" "$#" <<'PY'
import statistics as st, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
n = int(sys.argv[3])
wall = lambda i: [r[3 * i] for r in rows]
cpu = lambda i: [r[3 * i + 1] for r in rows]
ratio = lambda a, b: st.median(x / max(y, 0.001) for x, y in zip(a, b))
print(f"{sys.argv[2]}: median wall " + ", ".join(f"{st.median(wall(i)):.3f} s" for i in range(n)) +
      f"; ratio to the last " + ", ".join(f"{ratio(wall(i), wall(n - 1)):.2f}x" for i in range(n - 1)) +
      (f"; first/second wall {ratio(wall(0), wall(1)):.2f}x" if n > 2 else "") +
      f"; first/second CPU {ratio(cpu(0), cpu(1)):.2f}x" +
      f"; peak memory {max(r[2] for r in rows) / 1024:.0f} MiB")
PY
}

echo "== paired rounds (${pairs}), load: $(cut -d' ' -f1-3 /proc/loadavg)"
cp "$work/OUT" "$work/A"
for name in B C; do cp "$work/A" "$work/$name"; done
python3 - "$work" "$size_mib" <<'PY'
import mmap, os, random, sys
work, size = sys.argv[1], int(sys.argv[2]) << 20
rnd = random.Random(7)
files = [open(os.path.join(work, n), "r+b") for n in "ABC"]  # open while mapped
maps = [mmap.mmap(f.fileno(), 0) for f in files]
for k in rnd.sample(range(size), size // 10000):
    m = maps[rnd.randrange(3)]
    m[k] = m[k] ^ 0x5A
for m in maps:
    m.flush()
PY
run="build/trivot-cli -q --overwrite $work/A $work/B $work/C -o $work/OUT"
floor="cat $work/B $work/C > /dev/null; cat $work/A > $work/OUT"
if [ -n "$previous" ]; then
  paired "three copies, this build / previous / floor" "$run" "${run/build\/trivot-cli/$previous}" "$floor"
  paired "three copies, one core, this build / previous" "taskset -c 0 $run" "taskset -c 0 ${run/build\/trivot-cli/$previous}"
else
  paired "three copies, this build / floor" "$run" "$floor"
fi
paired "--sha256, this build / openssl dgst -sha256 of one copy" \
  "build/trivot-cli -q --overwrite --sha256 $published $work/A $work/B $work/C -o $work/OUT" \
  "openssl dgst -sha256 $work/A"
rm -f "$work"/[ABC]
head -c $((256 << 20)) /dev/urandom > "$work/N1"
for n in 9 5; do
  for i in $(seq 2 "$n"); do cp "$work/N1" "$work/N$i"; done
  copies=$(for i in $(seq 1 "$n"); do printf '%s ' "$work/N$i"; done)
  rest=$(for i in $(seq 2 "$n"); do printf '%s ' "$work/N$i"; done)
  paired "$n copies of 256 MiB, this build / floor" "build/trivot-cli -q --overwrite $copies -o $work/OUT" \
    "cat $rest > /dev/null; cat $work/N1 > $work/OUT"
  rm -f "$work"/N[2-9]
done
rm -f "$work/N1"

# Undecided positions under --undecided=ff: 1 % of 256 MiB, no two copies agreeing
# there, against the floor; then 32 MiB where no two copies agree anywhere.
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
flip = lambda mask: bytes.maketrans(bytes(range(256)), bytes(b ^ mask for b in range(256)))
size = 256 << 20
a = os.urandom(size)
b, c = bytearray(a), bytearray(a)
for k in random.Random(11).sample(range(size), size // 100):
    b[k] ^= 0x5A
    c[k] ^= 0xA5
for name, data in (("U1", a), ("U2", b), ("U3", c)):
    open(os.path.join(work, name), "wb").write(data)
x = os.urandom(32 << 20)
for name, data in (("X1", x), ("X2", x.translate(flip(0x5A))), ("X3", x.translate(flip(0xA5)))):
    open(os.path.join(work, name), "wb").write(data)
PY
# The runs end in status 1 (not clean), which is theirs to tell.
ff="build/trivot-cli -q --overwrite --undecided=ff"
if [ -n "$previous" ]; then
  paired "1 % undecided of 256 MiB, --undecided=ff, this build / previous / floor" \
    "$ff $work/U1 $work/U2 $work/U3 -o $work/OUT || true" "${ff/build\/trivot-cli/$previous} $work/U1 $work/U2 $work/U3 -o $work/OUT || true" \
    "cat $work/U2 $work/U3 > /dev/null; cat $work/U1 > $work/OUT"
else
  paired "1 % undecided of 256 MiB, --undecided=ff, this build / floor" "$ff $work/U1 $work/U2 $work/U3 -o $work/OUT || true" \
    "cat $work/U2 $work/U3 > /dev/null; cat $work/U1 > $work/OUT"
fi
paired "32 MiB every byte undecided, --undecided=ff, this build / floor" "$ff $work/X1 $work/X2 $work/X3 -o $work/OUT || true" \
  "cat $work/X2 $work/X3 > /dev/null; cat $work/X1 > $work/OUT"
python3 -c 'import statistics as st, sys
print(f"every byte undecided: {32 * 1.048576 / st.median(float(l.split()[0]) for l in open(sys.argv[1])):.0f} MB/s")' "$work/pairs"
rm -f "$work"/U[123] "$work"/X[123]

slow_mib=${TRIVOT_SLOWDISK_MIB:-512}
if [ "$slow_mib" = 0 ]; then
  exit 0
elif [ "$(id -u)" != 0 ] || [ ! -x "$slowdisk" ]; then
  echo "== slow disks skipped: they need root and $slowdisk"
  exit 0
fi
if [ -n "$previous" ]; then
  echo "== emulated hdd, three 256 MiB copies, cold cache: this build and the previous, in turn"
  for r in 1 2 3; do
    for b in "$(realpath build/trivot-cli)" "$previous"; do
      "$slowdisk" --profile hdd --size-mib 256 -- "$b" -q {a} {b} {c} -o /dev/null --overwrite 2>&1 |
        sed -n "s|^run 1: \([0-9.]*\) s wall.* \([0-9]*\) switches between files.*|$(basename "$(dirname "$b")")/$(basename "$b") \1 s wall, \2 switches|p"
    done
  done
fi
cli=$(realpath build/trivot-cli)
in_turn=$(realpath build/bench/read_in_turn)
for profile in hdd usb; do
  echo "== emulated ${profile}, three ${slow_mib} MiB copies, cold cache"
  for what in trivot-cli in-turn cat; do
    case $what in
      trivot-cli) cmd=("$cli" -q {a} {b} {c} -o /dev/null --overwrite) ;;
      in-turn) cmd=("$in_turn" {a} {b} {c}) ;;
      cat) cmd=(cat {a} {b} {c}) ;;
    esac
    line=$("$slowdisk" --profile "$profile" --size-mib "$slow_mib" -- "${cmd[@]}" 2>&1 | grep '^run 1:') ||
      { echo "slowdisk failed for $what"; continue; }
    wall=$(sed -n 's/^run 1: \([0-9.]*\) s wall.*/\1/p' <<<"$line")
    switches=$(sed -n 's/.* \([0-9]*\) switches between files.*/\1/p' <<<"$line")
    printf '%-12s %7s s wall   %6s switches between the copies\n' "$what" "$wall" "$switches"
    eval "wall_${what//-/_}=$wall"
  done
  awk -v a="$wall_trivot_cli" -v b="$wall_in_turn" -v c="$wall_cat" \
    'BEGIN { printf "ratio        %.2fx of in-turn, %.2fx of cat\n", a / b, a / c }'
done
