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
confirm_title='trivot 実行確認'
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
is_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

data=$scratch/data
mkdir -p "$data"
head -c 300000 /dev/urandom >"$data/original"
for i in 1 2 3; do
  mkfifo "$data/disc$i"
done

# A writer holds each pipe open from before the run, so that the run's reads wait
# for the data instead of meeting the end of an empty pipe.
exec 7<>"$data/disc1" 8<>"$data/disc2" 9<>"$data/disc3"

env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
  "$trivot" >>"$scratch/trivot.log" 2>&1 7>&- 8>&- 9>&- &
trivot_pid=$!
pids+=("$trivot_pid")
main=$(window_titled "$main_title")
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
wait_until 10 is_active "$main" || fail "the main window did not get the focus"
for name in "$data/disc1" "$data/disc2" "$data/disc3"; do
  xdotool type --delay 5 "$name"
  xdotool key Tab Tab
done
xdotool type --delay 5 "$data/repaired.iso"
xdotool key alt+s
confirm=$(window_titled "$confirm_title")
wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
xdotool key Return
started=$SECONDS
wait_until 10 is_gone "$confirm_title" || fail "Enter did not start the run"

held() { [[ $(inhibitors) == *'"trivot"'* ]]; }
wait_until 20 held || fail "no sleep inhibitor held during the run: $(inhibitors)"
list=$(inhibitors)
[[ $list == *'"sleep"'* && $list == *'"block"'* ]] ||
  fail "the inhibitor is not a block on sleep: $list"
shown() { grep -q 'progress-visible' "$scratch/monitor.log"; }
wait_until 20 shown || fail "no taskbar progress: $(cat "$scratch/monitor.log")"
grep -q 'application://org.orvo.trivot.desktop' "$scratch/monitor.log" ||
  fail "the taskbar progress is not for trivot's entry: $(cat "$scratch/monitor.log")"

"$xpeer" focus >"$scratch/peer.out" 2>"$scratch/peer.err" 7>&- 8>&- 9>&- &
pids+=($!)
peer=$(window_titled 'xpeer focus' "$(cat "$scratch/peer.err")")
xdotool windowactivate --sync "$peer" >/dev/null 2>&1 || true
wait_until 10 is_active "$peer" || fail "the other program did not get the focus"
# A long run: more than 10 seconds from its start to its end.
long_enough() { [ $SECONDS -gt $((started + 11)) ]; }
wait_until 30 long_enough
cat "$data/original" >&7 8>&- 9>&- &
pids+=($!)
cat "$data/original" >&8 7>&- 9>&- &
pids+=($!)
cat "$data/original" >&9 7>&- 8>&- &
pids+=($!)
exec 7>&- 8>&- 9>&-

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
