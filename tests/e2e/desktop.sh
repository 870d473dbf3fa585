#!/usr/bin/env bash
# What a long run tells the desktop over D-Bus, with the desktop's services mocked
# (python3-dbusmock: a notification daemon on the session bus, logind on a system bus
# of the test's own), the window program in a real X server.
#
#   desktop.sh TRIVOT XPEER
#
# The three copies are named pipes, fed once the run is older than 10 seconds and
# another program (xpeer focus) has the keyboard. During the run a sleep inhibitor
# "trivot" is held and the taskbar entry shows progress; after it the inhibitor is
# gone, the taskbar entry cleared, and a notification carries the end's own text.
# The inhibitor is also let go after a run stopped with Esc and one whose output
# could not be written (on a tiny tmpfs; that case needs root and is skipped without).
# Skipped (77) without dbus-run-session or python3-dbusmock.
set -euo pipefail

py=/usr/bin/python3
if [ -z "${TRIVOT_DESKTOP_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "e2e.desktop: skipped: dbus-run-session is missing"; exit 77; }
  command -v dbus-daemon >/dev/null || { echo "e2e.desktop: skipped: dbus-daemon is missing"; exit 77; }
  "$py" -c 'import dbusmock' 2>/dev/null ||
    { echo "e2e.desktop: skipped: python3-dbusmock is not installed"; exit 77; }
  TRIVOT_DESKTOP_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

trivot=$(realpath "$1")
xpeer=$(realpath "$2")

who=e2e.desktop
# shellcheck source=xsession.sh
. "$(dirname "$0")/xsession.sh"

# A system bus of our own, for logind's mock.
dbus-daemon --session --nofork --print-address=3 3>"$scratch/system-bus" &
pids+=($!)
bus_told() { test -s "$scratch/system-bus"; }
wait_until 20 bus_told || fail "no system bus of our own"
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$scratch/system-bus")
export DBUS_SYSTEM_BUS_ADDRESS
"$py" -m dbusmock --template notification_daemon >"$scratch/notify.log" 2>&1 &
pids+=($!)
"$py" -m dbusmock --system --template logind >"$scratch/logind.log" 2>&1 &
pids+=($!)
owned() {
  [[ $(dbus-send "--$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null) == *"boolean true"* ]]
}
wait_until 20 owned session org.freedesktop.Notifications || fail "no mock notification daemon: $(cat "$scratch/notify.log")"
wait_until 20 owned system org.freedesktop.login1 || fail "no mock logind: $(cat "$scratch/logind.log")"
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" \
  "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" >"$scratch/monitor.log" 2>&1 &
pids+=($!)
monitoring() { grep -q NameAcquired "$scratch/monitor.log" 2>/dev/null || [ -s "$scratch/monitor.log" ]; }
wait_until 20 monitoring || fail "dbus-monitor did not start"
inhibitors() {
  dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager.ListInhibitors 2>/dev/null || true
}

start_x_session

data=$scratch/data
mkdir -p "$data"
head -c 300000 /dev/urandom >"$data/original"
for i in 1 2 3; do
  mkfifo "$data/disc$i"
done

start_run_on_pipes "$data/repaired.iso"
started=$SECONDS

held() { [[ $(inhibitors) == *'"trivot"'* ]]; }
wait_until 20 held || fail "no sleep inhibitor held during the run: $(inhibitors)"
list=$(inhibitors)
[[ $list == *'"sleep"'* && $list == *'"block"'* ]] ||
  fail "the inhibitor is not a block on sleep: $list"
shown() { grep -q 'progress-visible' "$scratch/monitor.log"; }
wait_until 20 shown || fail "no taskbar progress: $(cat "$scratch/monitor.log")"
grep -q 'application://org.orvo.trivot.desktop' "$scratch/monitor.log" ||
  fail "the taskbar progress is not for trivot's entry: $(cat "$scratch/monitor.log")"

focus_elsewhere
# A long run: more than 10 seconds from its start to its end.
long_enough() { [ $SECONDS -gt $((started + 11)) ]; }
wait_until 30 long_enough
feed_pipes "$data/original" "$data/original" "$data/original"

notified() { grep -q '修復作業は異常無く終了しました。' "$scratch/monitor.log"; }
wait_until 30 notified || fail "no notification of the end: $(cat "$scratch/monitor.log")"
grep -A3 'member=Notify' "$scratch/monitor.log" | grep -q '"trivot"' ||
  fail "the notification does not come from trivot: $(cat "$scratch/monitor.log")"
released() { ! held; }
wait_until 20 released || fail "the sleep inhibitor was not let go after the run: $(inhibitors)"
cleared() { [[ $(grep -A12 'member=Update' "$scratch/monitor.log" | tail -n 13) == *'boolean false'* ]]; }
wait_until 20 cleared || fail "the taskbar progress was not cleared: $(cat "$scratch/monitor.log")"
cmp "$data/original" "$data/repaired.iso" || fail "the output differs from the original"
original=$data/original

# Each of the runs below is a program of its own on pipes of its own, so that no
# writer of a run before feeds it.
end_program() {
  kill "$trivot_pid" 2>/dev/null || true
  wait "$trivot_pid" 2>/dev/null || true
  wait_until 20 is_gone "$main_title" || fail "the main window of the run before stayed"
}
# A new folder for the run named $1 with its three pipes; sets data.
fresh_pipes() {
  data=$scratch/$1
  mkdir -p "$data"
  for i in 1 2 3; do
    mkfifo "$data/disc$i"
  done
}
# The box titled trivot that is not window $1, and active; sets box; $2 says which.
other_box() {
  box=
  another() {
    box=$(xdotool search --onlyvisible --name "^trivot\$" 2>/dev/null | grep -vx "${1:-none}" | head -n 1) || true
    [ -n "$box" ]
  }
  wait_until 30 another "$1" || fail "no $2"
  wait_until 10 is_active "$box" || fail "the $2 did not get the focus"
}

# A run the user stops (Esc, then Yes on "中止しますか？") lets the inhibitor go. The
# pipes are fed only after the answer: until then the run waits for its first read.
end_program
fresh_pipes stopped
start_run_on_pipes "$data/stopped.iso"
wait_until 20 held || fail "stopped run: no sleep inhibitor held during the run: $(inhibitors)"
wait_until 10 is_active "$main" || fail "stopped run: the main window lost the focus"
xdotool key Escape
other_box none "question whether to stop"
question=$box
xdotool key Return
feed_pipes "$original" "$original" "$original"
other_box "$question" "box with what the stopped run's output holds"
wait_until 20 released || fail "stopped run: the sleep inhibitor was not let go: $(inhibitors)"
xdotool key Return
wait_until 10 is_gone trivot || fail "stopped run: Enter did not close the box after the stop"

# A run whose output cannot be written (a file system too small for it) lets the
# inhibitor go once its failure is told. Needs a mount of our own: root.
small=$scratch/small
if [ "$(id -u)" != 0 ]; then
  echo "e2e.desktop: a write failure: skipped: not root (a small tmpfs is mounted for it)"
elif ! { mkdir -p "$small" && mount -t tmpfs -o size=128k tmpfs "$small"; } 2>"$scratch/mount.err"; then
  echo "e2e.desktop: a write failure: skipped: no tmpfs could be mounted: $(cat "$scratch/mount.err")"
else
  # Lazily: the program may still hold the output when the script ends.
  trap 'umount -l "$small" 2>/dev/null || true; cleanup' EXIT
  end_program
  fresh_pipes unwritable
  start_run_on_pipes "$small/repaired.iso"
  wait_until 20 held || fail "write failure: no sleep inhibitor held during the run: $(inhibitors)"
  feed_pipes "$original" "$original" "$original"
  other_box none "box that tells the write failure"
  [ "$(stat -c %s "$small/repaired.iso")" -lt "$(stat -c %s "$original")" ] ||
    fail "write failure: the output was written whole on a file system too small for it"
  xdotool key Return
  wait_until 10 is_gone trivot || fail "write failure: Enter did not close the failure box"
  wait_until 20 released || fail "write failure: the sleep inhibitor was not let go: $(inhibitors)"
fi
echo "e2e.desktop: passed"
