#!/usr/bin/env bash
# Takes the README's pictures from the real window program: the main window with four
# names typed in, and the confirmation for copies of different sizes and an output
# that exists. Runs in its own Xvfb with openbox, so the windows have their frames.
#
#   tools/screenshots.sh BUILD/trivot DIR    ->  DIR/main-window.png, DIR/confirm-dialog.png
set -euo pipefail

trivot=$(realpath "$1")
out=$(realpath "$2")
scratch=$(mktemp -d /tmp/trivot-shots.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "screenshots: $*" >&2; exit 1; }

wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

window_titled() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
  [ -n "$id" ] || fail "no window titled \"$1\""
  echo "$id"
}

# Window $1 with its frame, as $out/$2.
shoot() {
  local x y l r t b w h
  read -r x y w h <<<"$(xwininfo -id "$1" | sed -n 's/^ *\(Absolute upper-left [XY]\|Width\|Height\): *//p' | paste -sd ' ')"
  read -r l r t b <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,//g')"
  sleep 0.3  # let the last keystroke's repaint land
  import -display "$DISPLAY" -window root -crop "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))" \
    +repage "$out/$2.png"
}

exec 5>"$scratch/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
wait_until 20 test -s "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$scratch/display")
home=$scratch/home
mkdir -p "$home/.config"
HOME=$home XDG_CONFIG_HOME=$home/.config openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]; }
wait_until 20 wm_ready || fail "openbox did not start"

# Three downloads of one 1.5 GB image, the third cut short, and an output left from
# an earlier try. Sparse: they take no room.
# Names in ASCII: xdotool's typing of other characters is not reliable.
data=$scratch/downloads
mkdir -p "$data"
truncate -s 1500000000 "$data/disc1.iso" "$data/disc2.iso"
truncate -s 1499951104 "$data/disc3.iso"
echo earlier >"$data/repaired.iso"

env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 "$trivot" \
  >"$scratch/trivot.log" 2>&1 &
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
confirm=$(window_titled 'trivot 実行確認')
shoot "$confirm" confirm-dialog
xdotool key Escape
