#!/usr/bin/env bash
# The window program asked to close while the undecided question is up: the window
# manager's request (WM_DELETE_WINDOW, sent by xpeer as a window manager sends it)
# reaches a window a modal box blocks, which Qt drops. The request is kept until the
# question is answered:
#
#   close_question.sh TRIVOT XPEER
#
# 1. Answered No (go on): the stop question comes up; Yes ends the run with the whole
#    block before the undecided byte in the output, a box says how many bytes that
#    is, and once it is answered the program ends.
# 2. Answered Yes (stop here): the run ends there, and the program ends without
#    another question.
set -euo pipefail

trivot=$(realpath "$1")
xpeer=$(realpath "$2")

who=e2e.close_question
# shellcheck source=xsession.sh
. "$(dirname "$0")/xsession.sh"

start_x_session

block=$((8 * 1024 * 1024))
has_ended() { ! kill -0 "$trivot_pid" 2>/dev/null; }

data=$scratch/data
mkdir -p "$data"
# Two blocks and a little: three values at one offset of the second block, one per
# copy, so that no two agree there.
head -c $((2 * block + 4096)) /dev/urandom >"$data/original"
for i in 1 2 3; do
  cp "$data/original" "$data/copy$i"
  printf "\\$(printf '%03o' $((i * 40)))" | dd of="$data/copy$i" bs=1 seek=$((block + 100)) conv=notrunc status=none
done

# A box titled trivot other than window $1, active; $2 says what it should be.
next_box() {
  local id
  other_active() {
    id=$(xdotool getactivewindow 2>/dev/null) || return 1
    [ "$id" != "$1" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$box_title" ]
  }
  wait_until 20 other_active "$1" || fail "$round: no $2; the program said: $(cat "$scratch/trivot.log")"
  echo "$id"
}

# Starts the program on the three copies with output $data/repaired.iso, waits for the
# question at the undecided byte, asks to close the window and answers $1 (alt+n for
# No, Return for Yes). Sets trivot_pid, main and question.
close_under_question() {
  rm -f "$data/repaired.iso"
  env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
    "$trivot" >>"$scratch/trivot.log" 2>&1 &
  trivot_pid=$!
  pids+=("$trivot_pid")
  main=$(window_titled "$main_title")
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  wait_until 10 is_active "$main" || fail "$round: the main window did not get the focus"
  local name first=1
  for name in "$data/copy1" "$data/copy2" "$data/copy3" "$data/repaired.iso"; do
    [ $first = 1 ] || xdotool key Tab Tab
    first=0
    xdotool type --delay 5 "$name"
  done
  xdotool key alt+s
  local confirm
  confirm=$(window_titled "$confirm_title")
  wait_until 10 is_active "$confirm" || fail "$round: the confirmation did not get the focus"
  xdotool key Return
  question=$(next_box "$main" "question at the undecided byte: $(cat "$scratch/trivot.log")")
  # The run waits on the answer: the first block is all it has written.
  "$xpeer" close "$main" || fail "$round: xpeer could not ask the window to close"
  kill -0 "$trivot_pid" 2>/dev/null || fail "$round: the program ended under the question"
  is_active "$question" || fail "$round: the close took the question away"
  xdotool key "$1"
}

# 1. No to the question, then Yes to the stop question.
round="answered No"
close_under_question alt+n
stop=$(next_box "$question" "stop question after the question was answered (the close was forgotten)")
xdotool key Return
told=$(next_box "$stop" "box with what the output holds")
xdotool key Return
wait_until 20 has_ended || fail "$round: the program did not end after the stop"
status=0
wait "$trivot_pid" || status=$?
[ $status -eq 0 ] || fail "$round: the program ended with status $status: $(cat "$scratch/trivot.log")"
[ "$(stat -c %s "$data/repaired.iso")" = "$block" ] ||
  fail "$round: the output holds $(stat -c %s "$data/repaired.iso") bytes, not the whole block before the stop"
cmp -n "$block" "$data/original" "$data/repaired.iso" || fail "$round: the output's block differs from the original"
echo "$who: $round: the stop question came, the output holds the block before (told in $told)"

# 2. Yes to the question: the run ended there, and so does the program.
round="answered Yes"
close_under_question Return
wait_until 20 has_ended || fail "$round: the program did not end"
status=0
wait "$trivot_pid" || status=$?
[ $status -eq 0 ] || fail "$round: the program ended with status $status: $(cat "$scratch/trivot.log")"
[ "$(stat -c %s "$data/repaired.iso")" = "$block" ] ||
  fail "$round: the output holds $(stat -c %s "$data/repaired.iso") bytes, not the whole block before the question"
echo "$who: passed"
