#!/usr/bin/env bash
# Starts the window program where no window can be opened, as from an ssh session or a
# service: it must end with status 1 and our message on standard error, not with Qt's
# abort (status 134, a core file, and advice to reinstall).
#
#   no_display.sh TRIVOT
set -euo pipefail

trivot=$(realpath "$1")
scratch=$(mktemp -d /tmp/trivot-no-display.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"  # holds no Wayland socket

failed=0
fail() {
  echo "no_display: $*" >&2
  failed=1
}

# An X display number nobody serves.
free_display() {
  local n=4711
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
  done
  echo ":$n"
}

# case name | QT_QPA_PLATFORM ("-": unset) | DISPLAY ("-": unset) | reason expected on stderr
cases=(
  "nothing set|-|-|DISPLAY も WAYLAND_DISPLAY も設定されていません。"
  "xcb, no display|xcb|-|DISPLAY も WAYLAND_DISPLAY も設定されていません。"
  "xcb, a display nobody serves|xcb|$(free_display)|could not connect to display"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name platform display reason <<<"$row"
  env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
    HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/runtime"
    LANG=C.UTF-8)
  [ "$platform" = - ] || env+=(QT_QPA_PLATFORM="$platform")
  [ "$display" = - ] || env+=(DISPLAY="$display")
  status=0
  (cd "$scratch" && ulimit -c 0 && timeout 60 "${env[@]}" "$trivot" </dev/null >"$scratch/out" 2>"$scratch/err") ||
    status=$?
  err=$(cat "$scratch/err")
  [ "$status" = 1 ] || fail "$name: status $status, not 1; stderr: $err"
  [[ $err == *"trivot: ウインドウを開けません。ディスプレイに接続できませんでした。"* ]] ||
    fail "$name: no message that the window cannot be opened; stderr: $err"
  [[ $err == *"trivot: 理由: $reason"* ]] || fail "$name: the reason is not \"$reason\"; stderr: $err"
  [[ $err != *einstall* ]] || fail "$name: Qt's advice to reinstall is shown: $err"
  [ ! -s "$scratch/out" ] || fail "$name: wrote to standard output: $(cat "$scratch/out")"
  [ ! -e "$scratch/home/.config/Orvo" ] || fail "$name: a settings file was written"
done
[ $failed = 0 ] && echo "no_display: passed"
exit $failed
