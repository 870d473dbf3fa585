#!/usr/bin/env bash
# Takes the README's pictures from the real window program: the main window with four
# names typed in, and the confirmation for copies of different sizes and an output
# that exists. Runs in its own Xvfb with openbox, so the windows have their frames.
#
#   tools/screenshots.sh BUILD/trivot DIR    ->  DIR/main-window.png, DIR/confirm-dialog.png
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

start_x_session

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
