#!/usr/bin/env bash
# The window program while the user works in another program: the question at an
# undecided byte comes up while another X client (xpeer focus) has the keyboard.
#
#   background.sh TRIVOT XPEER
#
# The three copies are named pipes, fed only once the other program has the focus, so
# the question comes up while the user types elsewhere, never before. The box must not
# take the keyboard: a Return sent at once reaches the other program, and the box
# stays up with the run waiting on it.
set -euo pipefail

trivot=$(realpath "$1")
xpeer=$(realpath "$2")

who=e2e.background
# shellcheck source=xsession.sh
. "$(dirname "$0")/xsession.sh"

start_x_session

data=$scratch/data
mkdir -p "$data"
head -c 300000 /dev/urandom >"$data/original"
# Three values at offset 1000, one per copy: no two agree there.
for i in 1 2 3; do
  cp "$data/original" "$data/copy$i"
  printf "\\$(printf '%03o' $((i * 40)))" | dd of="$data/copy$i" bs=1 seek=1000 conv=notrunc status=none
  mkfifo "$data/disc$i"
done

start_run_on_pipes "$data/repaired.iso"

# The run now waits for its first copy; the user goes to another program meanwhile.
focus_elsewhere
feed_pipes "$data/copy1" "$data/copy2" "$data/copy3"

box=$(window_titled "$box_title" "no question at the undecided byte: $(cat "$scratch/trivot.log")")
# At once, well within the box's first second: meant for the other program.
xdotool key Return
peer_got_return() { grep -qx Return "$scratch/peer.out"; }
wait_until 10 peer_got_return || fail "the Return typed for the other program did not reach it (active $(xdotool getactivewindow), focus $(xdotool getwindowfocus), box $box, peer $peer)"
is_active "$peer" || fail "the question took the focus from the other program"
[ -z "$(xdotool search --onlyvisible --name "^$box_title\$" 2>/dev/null | head -n 1)" ] &&
  fail "the Return typed for the other program answered the question"

# Whatever the box says later, the run is still waiting for an answer: nothing was
# written past the block before the undecided byte (here: nothing at all).
[ "$(stat -c %s "$data/repaired.iso")" = 0 ] ||
  fail "the output holds $(stat -c %s "$data/repaired.iso") bytes while the question is open"
kill -0 "$trivot_pid" 2>/dev/null || fail "the program ended: $(cat "$scratch/trivot.log")"
echo "e2e.background: passed"
