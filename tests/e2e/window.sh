#!/usr/bin/env bash
# Drives the real window program in a real X server, as a user would: Xvfb with the
# openbox window manager (so windows have frames and can be moved), keys and window
# moves from xdotool.
#
#   window.sh TRIVOT [--shots DIR]
#
# 1. Three copies of one file, each damaged somewhere else, and a new output name are
#    typed into the four fields; Alt+S, Enter on the confirmation, Enter on the success
#    box; the output must equal the original. The main window and the confirmation
#    must carry the program's icon.
# 2. The window is moved and closed with Alt+X; the settings file must hold the new
#    place, and the next start must put the window back there.
# 3. Copies of different sizes: Enter alone must not start the run (OK stays disabled);
#    Space ticks the size box, then Enter runs it; the output is the original cut to
#    the shortest copy.
# With --shots DIR, pictures of the main window and of both confirmations are left in DIR
# (this needs ImageMagick's import).
set -euo pipefail

trivot=$(realpath "$1")
shots=
if [ "${2:-}" = --shots ]; then
  shots=$(realpath "$3")
fi

who=e2e.window
# shellcheck source=xsession.sh
. "$(dirname "$0")/xsession.sh"

# Fails unless window $1 carries an icon for the window manager (the program's own).
# Outputs are taken whole before grep -q looks at them: grep stops at its first match,
# and a writer still writing would die of SIGPIPE and fail the pipeline.
has_icon() {
  local icons
  icons=$(xprop -id "$1" _NET_WM_ICON)
  grep -q 'Icon (16 x 16)' <<<"$icons" || fail "window \"$2\" has no 16 x 16 icon"
}

is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
is_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# Leaves a picture of window $1 (frame included) as $shots/$2.png.
shoot() {
  [ -n "$shots" ] || return 0
  shoot_window "$1" "$shots/$2.png"
}

start_x_session

# --- the program ---------------------------------------------------------------------

settings=$home/.config/Orvo/trivot.conf
main_title='trivot Ver\.1\.01'
confirm_title='trivot 実行確認'
box_title='trivot'
trivot_pid=

start_trivot() {
  env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
    "$trivot" >>"$scratch/trivot.log" 2>&1 &
  trivot_pid=$!
  pids+=("$trivot_pid")
  main=$(window_titled "$main_title")
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  wait_until 10 is_active "$main" || fail "the main window did not get the focus"
}

quit_trivot() {
  wait_until 10 is_active "$main" || fail "the main window is not active before Alt+X"
  xdotool key alt+x
  has_ended() { ! kill -0 "$trivot_pid" 2>/dev/null; }
  wait_until 20 has_ended || fail "Alt+X did not end the program"
  local status=0
  wait "$trivot_pid" || status=$?
  [ $status -eq 0 ] || fail "the program ended with status $status: $(cat "$scratch/trivot.log")"
}

# Fills the four fields: focus starts in filename1, and Tab twice goes from one field
# past its browse button to the next one.
type_names() {
  local name first=1
  for name in "$@"; do
    [ $first = 1 ] || xdotool key Tab Tab
    first=0
    xdotool type --delay 5 "$name"
  done
}

# Waits for the success box, answers it with Enter and waits for it to go.
accept_success_box() {
  local box
  box=$(window_titled "$box_title" "${1:-}")
  wait_until 10 is_active "$box" || fail "the success box did not get the focus"
  xdotool key Return
  wait_until 10 is_gone "$box_title" || fail "Enter did not close the success box"
}

# Copies $1 to $2 with the byte at each further offset inverted.
damaged_copy() {
  local from=$1 to=$2 offset byte
  shift 2
  cp "$from" "$to"
  for offset in "$@"; do
    byte=$(od -An -tu1 -j "$offset" -N1 "$from" | tr -d ' ')
    # shellcheck disable=SC2059 # the format is the byte itself
    printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$to" bs=1 seek="$offset" conv=notrunc status=none
  done
}

data=$scratch/download
mkdir -p "$data"
head -c 300000 /dev/urandom >"$data/original"
damaged_copy "$data/original" "$data/disc1.iso" 0 150000
damaged_copy "$data/original" "$data/disc2.iso" 1 150001 299999
damaged_copy "$data/original" "$data/disc3.iso" 2 150002

# 1. A clean run from the keyboard.
start_trivot
has_icon "$main" "$main_title"
type_names "$data/disc1.iso" "$data/disc2.iso" "$data/disc3.iso" "$data/repaired.iso"
shoot "$main" main
xdotool key alt+s
confirm=$(window_titled "$confirm_title")
wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
has_icon "$confirm" "$confirm_title"
shoot "$confirm" confirm
xdotool key Return
accept_success_box
cmp "$data/original" "$data/repaired.iso" || fail "the first run's output differs from the original"

# 2. The window comes back where it was closed.
read -r x0 y0 <<<"$(position "$main")"
target_x=$((x0 < 400 ? x0 + 211 : x0 - 211))
target_y=$((y0 < 300 ? y0 + 137 : y0 - 137))
xdotool windowmove --sync "$main" "$target_x" "$target_y"
read -r x1 y1 <<<"$(position "$main")"
[ "$x1 $y1" != "$x0 $y0" ] || fail "the window did not move from $x0,$y0"
read -r left _ top _ <<<"$(frame_extents "$main")"
[ -n "$left" ] || fail "the window manager gave the main window no frame"
quit_trivot

[ -f "$settings" ] || fail "no settings file at $settings"
saved_left=$(sed -n 's/^MainLeft=//p' "$settings")
saved_top=$(sed -n 's/^MainTop=//p' "$settings")
[ "$saved_left $saved_top" = "$((x1 - left)) $((y1 - top))" ] ||
  fail "settings hold MainLeft=$saved_left MainTop=$saved_top, the frame was at $((x1 - left)),$((y1 - top))"

start_trivot
at_saved_place() { [ "$(position "$main")" = "$x1 $y1" ]; }
wait_until 10 at_saved_place || fail "the window came back at $(position "$main"), not at $x1 $y1"

# 3. Sizes differ: the size box must be ticked before OK does anything.
head -c 299000 "$data/disc3.iso" >"$data/disc3-short.iso"
head -c 299000 "$data/original" >"$data/expected2"
type_names "$data/disc1.iso" "$data/disc2.iso" "$data/disc3-short.iso" "$data/repaired2.iso"
xdotool key alt+s
confirm=$(window_titled "$confirm_title")
wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
shoot "$confirm" confirm-sizes
# Were OK enabled, this Enter would run the repair and the Space below would close its
# success box, so none would be left to wait for.
xdotool key Return
xdotool key space
xdotool key Return
accept_success_box "none after ticking the size box and Enter; was OK enabled before the tick?"
cmp "$data/expected2" "$data/repaired2.iso" || fail "the second run's output differs from the shortened original"
quit_trivot

echo "e2e.window: passed"
