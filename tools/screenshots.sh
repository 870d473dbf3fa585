#!/usr/bin/env bash
# Takes the README's pictures from the real window program: the main window with four
# names typed in, the confirmation for disc images of different sizes and an output
# that exists, the confirmation for copies deep in folders whose names differ only at
# the end, the file dialog, an edit field's context menu, the question at an
# undecided byte, the box after a run that filled undecided bytes with 0xFF and a run
# under way with its progress bar. Runs in
# its own Xvfb with openbox, so the windows have their frames.
#
#   tools/screenshots.sh BUILD/trivot DIR    ->  DIR/main-window.png, DIR/confirm-dialog.png,
#       DIR/confirm-long-names.png, DIR/file-dialog.png, DIR/context-menu.png, DIR/undecided-question.png,
#       DIR/undecided-filled.png, DIR/run-progress.png, DIR/stop-question.png
set -euo pipefail

trivot=$(realpath "$1")
out=$(realpath "$2")
who=screenshots
# shellcheck source=../tests/e2e/xsession.sh
. "$(dirname "$0")/../tests/e2e/xsession.sh"

# Window $1 with its frame, as $out/$2.png.
shoot() {
  sleep 0.3  # let the last keystroke's repaint land
  shoot_window "$1" "$out/$2.png"
}

# Every window of the program that is up, frames included, in one picture $out/$1.png.
shoot_all() {
  local left=99999 top=99999 right=0 bottom=0 w wx wy l r t b WIDTH HEIGHT
  sleep 0.3
  for w in $(xdotool search --onlyvisible --class trivot); do
    read -r wx wy <<<"$(position "$w")"
    l=0 r=0 t=0 b=0  # a menu has no frame
    read -r l r t b <<<"$(frame_extents "$w" | grep -E '^[0-9]+ [0-9]+ [0-9]+ [0-9]+$' || echo 0 0 0 0)"
    eval "$(xdotool getwindowgeometry --shell "$w" | grep -E '^(WIDTH|HEIGHT)=')"
    left=$((wx - l < left ? wx - l : left))
    top=$((wy - t < top ? wy - t : top))
    right=$((wx + WIDTH + r > right ? wx + WIDTH + r : right))
    bottom=$((wy + HEIGHT + b > bottom ? wy + HEIGHT + b : bottom))
  done
  import -display "$DISPLAY" -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
    "$out/$1.png"
}

# Clicks button $1 at the main window's client point $2,$3.
click_at() {
  local x y
  read -r x y <<<"$(position "$main")"
  xdotool mousemove $((x + $2)) $((y + $3)) click "$1"
}
field_y=(0 34 62 90 150)  # the centres of the four fields, from the client's top

# Replaces the text of the four fields, clicked one by one, with $1 ... $4.
retype() {
  local i
  for i in 1 2 3 4; do
    click_at 1 120 "${field_y[$i]}"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 5 "${!i}"
  done
}

start_x_session

# Three downloads of one dual-layer DVD image, the third cut short, and an output
# left from an earlier try. Sparse: they take no room.
# Names in ASCII: xdotool's typing of other characters is not reliable.
data=$scratch/downloads
mkdir -p "$data"
truncate -s 8543666176 "$data/disc1.iso" "$data/disc2.iso"
truncate -s 8541569024 "$data/disc3.iso"
echo earlier >"$data/repaired.iso"

# Started in the downloads folder, so that names without a folder are found there.
(cd "$data" && exec env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
  "$trivot") >"$scratch/trivot.log" 2>&1 &
pids+=($!)
main=$(window_titled 'trivot Ver\.1\.01')
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
first=1
for name in disc1.iso disc2.iso disc3.iso repaired.iso; do
  [ $first = 1 ] || xdotool key Tab Tab
  first=0
  xdotool type --delay 5 "$data/$name"
done
xdotool key Tab  # the focus frame off the last field's text
shoot "$main" main-window

xdotool key alt+s
confirm=$(active_titled 'trivot 実行確認')
shoot "$confirm" confirm-dialog
xdotool key Escape
active_titled 'trivot Ver.1.01' >/dev/null

# Copies kept deep in folders, wider together than the screen: the dialog grows to the
# screen's width and each name keeps its start and its own name.
deep="$scratch/backups of the family/2019 photos and videos/DVD images burned at the shop/holiday in Kyoto and Nara, spring/second set of copies from the old laptop"
mkdir -p "$deep"
truncate -s 4700372992 "$deep/disc1.iso" "$deep/disc2.iso" "$deep/disc3.iso"
retype "$deep/disc1.iso" "$deep/disc2.iso" "$deep/disc3.iso" "$deep/repaired.iso"
xdotool key alt+s
confirm=$(active_titled 'trivot 実行確認')
shoot "$confirm" confirm-long-names
xdotool key Escape
active_titled 'trivot Ver.1.01' >/dev/null
# The short names back, for the pictures that follow.
retype "$data/disc1.iso" "$data/disc2.iso" "$data/disc3.iso" "$data/repaired.iso"

# The file dialog of the first browse button, opened in the first copy's folder.
click_at 1 120 "${field_y[1]}"
xdotool key Tab Return
files=$(active_titled 'ファイル' "$main")
shoot "$files" file-dialog
xdotool key Escape
active_titled 'trivot Ver.1.01' >/dev/null

# A field's context menu over its selected text, with the main window around it: the
# picture takes in every window of the program that is up.
click_at 1 120 "${field_y[2]}"
xdotool key ctrl+a
click_at 3 120 "${field_y[2]}"
sleep 0.5
shoot_all context-menu
xdotool key Escape

# Three copies of a 16 MiB file whose 4 KiB from 12,345,678 no two copies agree on,
# and a few bytes of their own wrong in the second and third.
for i in 1 2 3; do
  head -c 16777216 /dev/zero | tr '\0' 'a' >"$data/copy$i.bin"
  head -c 4096 /dev/zero | tr '\0' "$i" | dd of="$data/copy$i.bin" bs=1 seek=12345678 conv=notrunc status=none
done
printf 'b' | dd of="$data/copy2.bin" bs=1 seek=100 conv=notrunc status=none
printf 'bb' | dd of="$data/copy3.bin" bs=1 seek=5000000 conv=notrunc status=none
retype copy1.bin copy2.bin copy3.bin fixed.bin
xdotool key alt+s
active_titled 'trivot 実行確認' >/dev/null
xdotool key Return
question=$(active_titled 'trivot' "$main")
shoot "$question" undecided-question
# "The same for the later positions" ticked, then No.
xdotool key Tab Tab space
sleep 0.2
xdotool key alt+n
filled=$(active_titled 'trivot' "$question")
shoot "$filled" undecided-filled
xdotool key Return

# Esc during a run of three sparse 4 GiB copies: the question whether to end it, over
# the main window with the run's figures; the run waits for the answer. Yes ends it.
active_titled 'trivot Ver.1.01' >/dev/null
truncate -s 4294967296 "$data/big1.iso" "$data/big2.iso" "$data/big3.iso"
retype big1.iso big2.iso big3.iso big-repaired.iso
xdotool key alt+s
active_titled 'trivot 実行確認' >/dev/null
xdotool key Return
# The run under way: the bar with its percentage, the time left and the speed, which
# it tells after two seconds.
sleep 3
shoot "$(active_titled 'trivot Ver.1.01')" run-progress
xdotool key Escape
question=$(active_titled 'trivot' "$main")
shoot_all stop-question
xdotool key Return
# What the stopped output holds.
told=$(active_titled 'trivot' "$question")
xdotool key Return
