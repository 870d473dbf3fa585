#!/usr/bin/env bash
# The real window program on a slow medium, driven as a user would (Xvfb, openbox,
# xdotool), with the copies and the output on an ext4 image on a direct-I/O loop
# device and the program in a cgroup that limits its reads and writes on that device.
#
#   slow_medium.sh TRIVOT XPEER
#
# 1. A run of three 64 MiB copies from a cold cache, and its final flush: the event
#    loop's round trip, measured every 20 ms from another client that asks the
#    program for the clipboard it holds (field 1's text copied), stays under 250 ms
#    throughout; the figures are printed.
# 2. Ending runs with real keys and the close box (the window manager asked to close
#    the window, as its frame's button does): each asks "中止しますか？"; Yes leaves an output of whole blocks,
#    the start of the original, and instead of a success box one that says how many
#    bytes it holds; the close box and Alt+X then end
#    the program, Esc leaves the window. No, asked by each of them, lets the run go to
#    its end, with the success box and the whole output, and the window stays.
#
# Needs root (a loop device, a mount, a cgroup); exits 77 (skipped) without it.
set -euo pipefail

trivot=$(realpath "$1")
xpeer=$(realpath "$2")
who=e2e.slow_medium

skip() {
  echo "$who: skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "not root"
if ! command -v losetup >/dev/null || ! command -v mkfs.ext4 >/dev/null; then
  skip "no losetup or mkfs.ext4"
fi

# shellcheck source=xsession.sh
. "$(dirname "$0")/xsession.sh"

medium=$scratch/medium
loop=
cgroup=
release_medium() {
  if [ -n "$cgroup" ]; then
    rmdir "$cgroup" 2>/dev/null || true
  fi
  umount "$medium" 2>/dev/null || true
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
}
# Before the scratch folder goes, the image under it must be let go.
trap 'cleanup_medium_then_session' EXIT
cleanup_medium_then_session() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  release_medium
  rm -rf "$scratch"
}

read_bps=$((32 * 1000 * 1000))
write_bps=$((8 * 1000 * 1000))
mib=64

mkdir -p "$medium"
truncate -s 512M "$scratch/medium.img"
mkfs.ext4 -q -F "$scratch/medium.img"
loop=$(losetup --find --show --direct-io=on "$scratch/medium.img" 2>/dev/null) || skip "no loop device"
mount "$loop" "$medium" || skip "cannot mount $loop"
devno=$(printf '%d:%d' "0x$(stat -c %t "$loop")" "0x$(stat -c %T "$loop")")

# The program's own cgroup with the limits on the loop device: cgroup v2's io.max, or
# v1's blkio throttle where the io controller is there.
if [ -w /sys/fs/cgroup/cgroup.subtree_control ] && grep -qw io /sys/fs/cgroup/cgroup.controllers; then
  echo +io >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
  cgroup=/sys/fs/cgroup/trivot-e2e-$$
  mkdir "$cgroup"
  echo "$devno rbps=$read_bps wbps=$write_bps" >"$cgroup/io.max" || skip "io.max refused"
elif [ -d /sys/fs/cgroup/blkio ] && [ -e /sys/fs/cgroup/blkio/blkio.throttle.read_bps_device ]; then
  cgroup=/sys/fs/cgroup/blkio/trivot-e2e-$$
  mkdir "$cgroup"
  echo "$devno $read_bps" >"$cgroup/blkio.throttle.read_bps_device"
  echo "$devno $write_bps" >"$cgroup/blkio.throttle.write_bps_device"
else
  skip "no cgroup I/O controller"
fi

# Three copies of one file, each damaged somewhere else; then the medium is mounted
# again, so that nothing of them is left in the cache.
head -c $((mib * 1024 * 1024)) /dev/urandom >"$scratch/original"
for i in 1 2 3; do
  cp "$scratch/original" "$medium/disc$i.iso"
  printf 'X' | dd of="$medium/disc$i.iso" bs=1 seek=$((i * 5000000)) conv=notrunc status=none
done
cold_cache() {
  sync
  umount "$medium"
  mount "$loop" "$medium"
}

start_x_session

trivot_pid=

start_trivot() {
  # In the cgroup from its first instruction, so that every read and write of the run counts.
  env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
    sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$cgroup" "$trivot" >>"$scratch/trivot.log" 2>&1 &
  trivot_pid=$!
  pids+=("$trivot_pid")
  main=$(window_titled "$main_title")
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  wait_until 10 is_active "$main" || fail "the main window did not get the focus"
}
has_ended() { ! kill -0 "$trivot_pid" 2>/dev/null; }

# Puts the three copies and output $1 into the fields, each clicked and its text
# replaced.
field_y=(34 62 90 150)  # the centres of the four fields, at x 214 in the client
start_run() {
  local name i=0 x y
  for name in "$medium/disc1.iso" "$medium/disc2.iso" "$medium/disc3.iso" "$1"; do
    read -r x y <<<"$(position "$main")"
    xdotool mousemove $((x + 214)) $((y + ${field_y[$i]})) click 1
    xdotool key ctrl+a
    xdotool type --delay 5 "$name"
    i=$((i + 1))
  done
}
# Starts the run and confirms.
confirm_run() {
  xdotool key alt+s
  window_titled "$confirm_title" >/dev/null
  # The output may exist from an earlier run: both boxes ticked, then OK.
  xdotool key Return
}

# Fails unless $1 holds only whole 8 MiB blocks, each the original's.
whole_blocks() {
  local size
  size=$(stat -c %s "$1")
  [ $((size % (8 * 1024 * 1024))) -eq 0 ] || fail "$2: the output holds $size bytes, not whole blocks"
  [ "$size" -lt $((mib * 1024 * 1024)) ] || fail "$2: the run was not stopped (the output is whole)"
  cmp -n "$size" "$scratch/original" "$1" || fail "$2: the output's blocks differ from the original"
  echo "$who: $2: stopped after $((size / 8388608)) whole blocks"
}

# 1. A whole run, pinged throughout.
cold_cache
start_trivot
start_run "$medium/repaired.iso"
read -r x y <<<"$(position "$main")"
xdotool mousemove $((x + 214)) $((y + field_y[0])) click 1
xdotool key ctrl+a ctrl+c
confirm_run
"$xpeer" roundtrip >"$scratch/ping.out" 2>"$scratch/ping.err" &
ping_pid=$!
pids+=("$ping_pid")
started=$SECONDS
box=$(window_titled "$box_title" "no box after the run: $(cat "$scratch/trivot.log")")
took=$((SECONDS - started))
wait_until 10 is_active "$box" || fail "the success box did not get the focus"
kill -TERM "$ping_pid"
wait "$ping_pid" || fail "the round trips were not measured: $(cat "$scratch/ping.err")"
read -r count median max <"$scratch/ping.out"
echo "$who: round trip during a run of 3 x $mib MiB at $((read_bps / 1000000)) MB/s read, $((write_bps / 1000000)) MB/s write (${took} s): $count round trips, median $median ms, max $max ms"
[ "$count" -gt 10 ] || fail "only $count round trips were measured"
awk -v m="$max" 'BEGIN { exit !(m < 250) }' || fail "the window answered only after $max ms"
xdotool key Return
wait_until 10 is_gone "$box_title" || fail "Enter did not close the success box"
cmp "$scratch/original" "$medium/repaired.iso" || fail "the output differs from the original"

# 2. Ending runs. $1: close, Escape or alt+x; $2: the answer (Return for Yes, alt+n
# for No); the window is still up for escape and for No.
stop_run() {
  local how=$1 answer=$2 what="$1 answered $3"
  rm -f "$medium/stopped.iso"
  cold_cache
  if has_ended; then
    start_trivot
  fi
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  start_run "$medium/stopped.iso"
  confirm_run
  wait_until 10 is_gone "$confirm_title" || fail "$what: the confirmation stayed"
  # Some blocks in: a stop leaves more than nothing to check.
  has_blocks() { [ "$(stat -c %s "$medium/stopped.iso" 2>/dev/null || echo 0)" -ge $((16 * 1024 * 1024)) ]; }
  wait_until 30 has_blocks || fail "$what: the run wrote nothing"
  case $how in
  # The close box as the window manager sends it (_NET_CLOSE_WINDOW to openbox, which
  # asks the window with a time of its own). WM_DELETE_WINDOW sent straight to the
  # window with no time was now and then lost before any close event reached the
  # program; openbox's request never was, in the same runs.
  close) wmctrl -i -c "$main" ;;
  *) xdotool key "$how" ;;
  esac
  local box
  box=$(window_titled "$box_title" "$what: no question")
  wait_until 10 is_active "$box" || fail "$what: the question did not get the focus"
  local written
  written=$(stat -c %s "$medium/stopped.iso")
  if [ "$written" -ge $((mib * 1024 * 1024)) ]; then
    # The medium was faster than its limit this time (the throttle does not always
    # hold on a cache that was not dropped): nothing is left to stop. The round is
    # told and made again; the caller gives up after a few.
    echo "$who: $what: the run had written everything before the question came; once more"
    xdotool key Return
    wait_until 10 is_gone "$box_title" || true
    kill -TERM "$trivot_pid" 2>/dev/null || true
    wait_until 30 has_ended || fail "$what: the program did not end"
    wait "$trivot_pid" 2>/dev/null || true
    return 2
  fi
  xdotool key "$answer"
  if [ "$3" = No ]; then
    wait_until 10 is_gone "$box_title" || fail "$what: the question stayed"
    box=$(window_titled "$box_title" "$what: no success box after the run went on")
    wait_until 10 is_active "$box" || fail "$what: the success box did not get the focus"
    xdotool key Return
    wait_until 10 is_gone "$box_title" || fail "$what: Enter did not close the success box"
    cmp "$scratch/original" "$medium/stopped.iso" || fail "$what: the run that went on differs from the original"
    # A request that was kept would close the window as soon as the box is gone.
    ended_or_gone() { has_ended || is_gone "$main_title"; }
    if wait_until 3 ended_or_gone; then
      has_ended && fail "$what: the program ended"
      fail "$what: the main window went"
    fi
    # 終了 now ends the program without a question; each run starts a program of its own.
    xdotool key alt+x
    wait_until 20 has_ended || fail "$what: Alt+X after the run did not end the program"
    return 0
  fi
  # The run ends once what it wrote is on the medium (it lets the output go), with a
  # box that says how much the output holds; then the window stays after Esc (終了
  # ends the program at once), and closes after the close box or Alt+X.
  question_gone() { [ "$(xdotool search --onlyvisible --name "^$box_title\$" 2>/dev/null | grep -cx "$box")" = 0 ]; }
  wait_until 10 question_gone || fail "$what: the question stayed"
  local told
  other_box() { told=$(xdotool search --onlyvisible --name "^$box_title\$" 2>/dev/null | head -n 1); [ -n "$told" ]; }
  wait_until 60 other_box || fail "$what: no box with what the output holds"
  wait_until 10 is_active "$told" || fail "$what: the box after the stop did not get the focus"
  run_over() { ! ls -l "/proc/$trivot_pid/fd" 2>/dev/null | grep -q stopped.iso; }
  run_over || fail "$what: the box came before the run let go of the output"
  xdotool key Return
  wait_until 10 is_gone "$box_title" || fail "$what: Enter did not close the box after the stop"
  if [ "$how" = Escape ]; then
    has_ended && fail "$what: the program ended"
    xdotool key alt+x
  fi
  wait_until 30 has_ended || fail "$what: the program did not end"
  local status=0
  wait "$trivot_pid" || status=$?
  [ $status -eq 0 ] || fail "$what: the program ended with status $status: $(cat "$scratch/trivot.log")"
  whole_blocks "$medium/stopped.iso" "$what"
}
# A round the medium outran is made again, at most three times.
stop_round() {
  local try status
  for try in 1 2 3; do
    status=0
    stop_run "$@" || status=$?
    [ $status -eq 2 ] || return $status
  done
  # The limit did not hold on this machine (the throttle is the kernel's, not ours):
  # the stop flows cannot be shown on it; the window tests show them on the offscreen
  # platform.
  echo "$who: $1 answered $3: the run outran the throttled medium three times; the stop rounds are skipped"
  exit 77
}
stop_round close Return Yes
stop_round Escape Return Yes
stop_round alt+x Return Yes
stop_round close alt+n No
stop_round Escape alt+n No
stop_round alt+x alt+n No

echo "$who: passed"
