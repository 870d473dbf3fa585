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

main_title='trivot Ver\.1\.01'
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
is_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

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
echo "e2e.desktop: passed"
