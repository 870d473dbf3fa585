#!/usr/bin/env bash
# Drives the real window program in a real X server, as a user would: Xvfb with the
# openbox window manager (so windows have frames and can be moved), keys, clicks and
# window moves from xdotool, drags from another X client (xpeer, built beside the
# tests: tests/e2e/xpeer.cpp).
#
#   window.sh TRIVOT XPEER [--shots DIR]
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
# 4. Files dragged from another program onto the edit fields follow the window's drop
#    rules: one name onto the third field fills the first, two onto the output field
#    fill the second and third, four are refused with the message and change nothing.
# 5. The keyboard alone: Enter on the focused browse button opens the file dialog,
#    which refuses a name in a missing folder; after it, Enter on the focused 開始
#    runs the repair. The confirmation is first centred over the main window, frame
#    over frame, and opens again where it was moved to.
# 6. The options dialog is centred likewise and later opens where it was left; Enter
#    on its focused キャンセル cancels. Qt's own texts come from its Japanese catalogue,
#    and the file dialog left no state of Qt's behind.
# 7. Three copies whose names are not UTF-8 (Shift_JIS, as old archives carry them),
#    dragged from another program: the fields show U+FFFD for their bytes, and the run
#    opens exactly those files.
# With --shots DIR, pictures of the main window and of both confirmations are left in DIR
# (this needs ImageMagick's import).
set -euo pipefail

trivot=$(realpath "$1")
xpeer=$(realpath "$2")
shots=
if [ "${3:-}" = --shots ]; then
  shots=$(realpath "$4")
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

# The centre of window $1's frame, as "x y".
frame_centre() {
  local x y l r t b WIDTH HEIGHT
  read -r x y <<<"$(position "$1")"
  read -r l r t b <<<"$(frame_extents "$1")"
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  echo "$((x - l + (WIDTH + l + r) / 2)) $((y - t + (HEIGHT + t + b) / 2))"
}

# Fails unless dialog $1's frame is centred over the main window's, within 3 pixels
# (Qt cannot know the dialog's own frame before it is on the screen).
centred_over_main() {
  local mx my dx dy
  read -r mx my <<<"$(frame_centre "$main")"
  read -r dx dy <<<"$(frame_centre "$1")"
  if [ $((dx > mx ? dx - mx : mx - dx)) -gt 3 ] || [ $((dy > my ? dy - my : my - dy)) -gt 3 ]; then
    fail "$2 is centred at $dx,$dy, the main window at $mx,$my"
  fi
}

# Screen point of the centre of the main window's control at client x $1, y $2.
at_control() {
  local x y
  read -r x y <<<"$(position "$main")"
  echo "$((x + $1)) $((y + $2))"
}
# Moves the pointer to $1,$2 and waits until it is there. (xdotool's own --sync waits
# for a motion, and there is none when the pointer is there already.)
move_pointer() {
  pointer_at() { [ "$(xdotool getmouselocation --shell | grep -E '^[XY]=' | paste -sd ' ')" = "X=$1 Y=$2" ]; }
  xdotool mousemove "$1" "$2"
  wait_until 5 pointer_at "$1" "$2" || fail "the pointer did not get to $1,$2"
}

# Centres of the controls, as designed.
field_y=(34 62 90 150)  # filename1, filename2, filename3, fileoutname at x 214

# The text of edit field $1 (1-4) as the user would copy it: clicked, a marker typed at
# its end (so that an empty field copies something), all selected and copied, the
# marker taken away again; the clipboard read by another client.
field_text() {
  local text x y
  read -r x y <<<"$(at_control 214 "${field_y[$1 - 1]}")"
  move_pointer "$x" "$y"
  xdotool click 1
  xdotool key End
  xdotool type '|'
  xdotool key ctrl+a ctrl+c End BackSpace
  text=$("$xpeer" clipboard 2>/dev/null)
  [[ $text == *"|" ]] || fail "field $1 did not copy its text (got \"$text\")"
  echo "${text%|}"
}

# Drags the files $2... from another program and drops them on field $1 (1-4) of the
# main window through XDND. Sets `taken` to what the drag source was told ("copy" when
# the drop was taken).
drag_onto_field() {
  local field=$1 sx sy tx ty
  shift
  "$xpeer" drag "$@" >"$scratch/drag.out" 2>"$scratch/drag.err" &
  local peer=$!
  pids+=("$peer")
  local source
  source=$(window_titled 'xpeer drag' "$(cat "$scratch/drag.err")")
  # Beside the main window, clear of it, and in front: the window manager may map a
  # new window behind the active one.
  local mx my
  read -r mx my <<<"$(position "$main")"
  if [ $((mx + 472 + 200)) -lt 1280 ]; then sx=$((mx + 472 + 30)); else sx=$((mx - 200)); fi
  xdotool windowmove --sync "$source" "$sx" "$my"
  xdotool windowactivate --sync "$source" >/dev/null 2>&1 || true
  # A press before the window is drawn would miss it.
  sleep 0.3
  read -r sx sy <<<"$(position "$source")"
  read -r tx ty <<<"$(at_control 214 "${field_y[$field - 1]}")"
  move_pointer $((sx + 60)) $((sy + 50))
  xdotool mousedown 1
  sleep 0.1
  move_pointer $((sx + 80)) $((sy + 70))
  sleep 0.1
  # Over the target in two moves, so that it is told a position inside the field.
  move_pointer $((tx - 20)) "$ty"
  sleep 0.1
  move_pointer "$tx" "$ty"
  sleep 0.1
  xdotool mouseup 1
  wait_until 10 test -s "$scratch/drag.out" || fail "the drag did not end: $(cat "$scratch/drag.err")"
  taken=$(cat "$scratch/drag.out")
  rm -f "$scratch/drag.out"
}

# Fails unless the four fields hold $1 ... $4.
fields_hold() {
  local i got
  for i in 1 2 3 4; do
    got=$(field_text "$i")
    [ "$got" = "${!i}" ] || fail "field $i holds \"$got\", not \"${!i}\" ($5)"
  done
}

# Leaves a picture of window $1 (frame included) as $shots/$2.png.
shoot() {
  [ -n "$shots" ] || return 0
  shoot_window "$1" "$shots/$2.png"
}

start_x_session

# --- the program ---------------------------------------------------------------------

settings=$home/.config/Orvo/trivot.conf
options_title='trivotのオプション設定'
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
# Qt's Japanese catalogue is loaded whatever the locale (this runs in C.UTF-8).
grep -q '/qtbase_ja\.qm$' "/proc/$trivot_pid/maps" ||
  fail "the program did not load Qt's Japanese texts (qtbase_ja.qm)"
xdotool key alt+s
confirm=$(window_titled "$confirm_title")
wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
has_icon "$confirm" "$confirm_title"
centred_over_main "$confirm" "the confirmation"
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

# 4. Drops onto the fields, from another program.
start_trivot
drag_onto_field 3 "$data/disc1.iso"
[ "$taken" = copy ] || fail "a file dropped on the third field was not taken ($taken)"
drag_onto_field 4 "$data/disc2.iso" "$data/disc3.iso"
[ "$taken" = copy ] || fail "two files dropped on the output field were not taken ($taken)"
fields_hold "$data/disc1.iso" "$data/disc2.iso" "$data/disc3.iso" "" "after the drops"
drag_onto_field 1 "$data/disc3.iso" "$data/disc2.iso" "$data/disc1.iso" "$data/original"
box=$(window_titled "$box_title" "four files dropped at once")
wait_until 10 is_active "$box" || fail "the message about four files did not get the focus"
xdotool key Return
wait_until 10 is_gone "$box_title" || fail "Enter did not close the message about four files"
fields_hold "$data/disc1.iso" "$data/disc2.iso" "$data/disc3.iso" "" "after four files were refused"

# 5. The keyboard alone: the output's browse button, then the start button, by Enter.
read -r x y <<<"$(at_control 214 "${field_y[3]}")"
move_pointer "$x" "$y"
xdotool click 1
xdotool key Tab Return  # the focus on 参照... beside the output field
files=$(active_titled ファイル "$main" "Enter on the focused browse button")
xdotool type --delay 5 "$data/no such folder/repaired3.iso"
xdotool key Return
active_titled ファイル "$files" "the dialog took a name in a missing folder" >/dev/null
xdotool key Return
wait_until 10 is_active "$files" || fail "the file dialog did not stay after its warning"
xdotool key ctrl+a
xdotool type --delay 5 "$data/repaired3.iso"
xdotool key Return
wait_until 10 is_active "$main" || fail "the file dialog did not close on a name in an existing folder"
xdotool key Return  # the focus is on 開始 now
confirm=$(window_titled "$confirm_title" "Enter on 開始 after browsing")
wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
centred_over_main "$confirm" "the confirmation"
xdotool windowmove --sync "$confirm" 60 80
moved=$(position "$confirm")
xdotool key Return
accept_success_box
cmp "$data/original" "$data/repaired3.iso" || fail "the third run's output differs from the original"
xdotool key Return  # the focus went back to 開始: the next start
confirm=$(window_titled "$confirm_title" "Enter on 開始 after a run")
[ "$(position "$confirm")" = "$moved" ] ||
  fail "the confirmation came back at $(position "$confirm"), not where it was left ($moved)"
xdotool key Escape
wait_until 10 is_gone "$confirm_title" || fail "Escape did not close the confirmation"

# 6. The options dialog, and Enter on its Cancel button.
wait_until 10 is_active "$main" || fail "the main window is not active before Alt+O"
xdotool key alt+o
options=$(window_titled "$options_title")
wait_until 10 is_active "$options" || fail "the options dialog did not get the focus"
centred_over_main "$options" "the options dialog"
xdotool key space Tab Tab  # untick the box, then to キャンセル past OK
xdotool key Return
wait_until 10 is_gone "$options_title" || fail "Enter on キャンセル did not close the options dialog"
xdotool key alt+o
options=$(window_titled "$options_title")
xdotool windowmove --sync "$options" 700 500
moved=$(position "$options")
xdotool key Escape
wait_until 10 is_gone "$options_title" || fail "Escape did not close the options dialog"
xdotool key alt+o
options=$(window_titled "$options_title")
[ "$(position "$options")" = "$moved" ] ||
  fail "the options dialog came back at $(position "$options"), not where it was left ($moved)"
xdotool key Escape
wait_until 10 is_gone "$options_title" || fail "Escape did not close the options dialog"
quit_trivot
[ "$(sed -n 's/^SaveWindowPos=//p' "$settings")" = 1 ] ||
  fail "Enter on キャンセル changed the preference: $(cat "$settings")"
left=$(find "$home" -name 'QtProject*')
[ -z "$left" ] || fail "Qt's dialogs left state behind: $left"

# 7. Names that are not UTF-8, dropped and repaired.
sjis=$'\x83\x65\x83\x58\x83\x67'  # テスト in Shift_JIS
shown=$'\xEF\xBF\xBDe\xEF\xBF\xBDX\xEF\xBF\xBDg'  # as the fields show it
damaged_copy "$data/original" "$data/${sjis}1.bin" 7 200000
damaged_copy "$data/original" "$data/${sjis}2.bin" 8 200001
damaged_copy "$data/original" "$data/${sjis}3.bin" 9 299998
start_trivot
drag_onto_field 1 "$data/${sjis}1.bin" "$data/${sjis}2.bin" "$data/${sjis}3.bin"
[ "$taken" = copy ] || fail "three files with Shift_JIS names were not taken ($taken)"
fields_hold "$data/${shown}1.bin" "$data/${shown}2.bin" "$data/${shown}3.bin" "" "after the Shift_JIS drop"
read -r x y <<<"$(at_control 214 "${field_y[3]}")"
move_pointer "$x" "$y"
xdotool click 1
xdotool type --delay 5 "$data/repaired-sjis.iso"
xdotool key alt+s
confirm=$(window_titled "$confirm_title" "開始 with Shift_JIS names")
wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
xdotool key Return
accept_success_box "none after the run on Shift_JIS names: $(cat "$scratch/trivot.log")"
cmp "$data/original" "$data/repaired-sjis.iso" || fail "the run on Shift_JIS names differs from the original"
quit_trivot

echo "e2e.window: passed"
