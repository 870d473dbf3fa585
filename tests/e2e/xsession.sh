# Sourced by the scripts that drive the real window program: a scratch folder, an X
# server of our own (Xvfb) with the openbox window manager, so windows have frames and
# can be moved, and the helpers to find, wait for and photograph windows.
#
# The sourcing script sets `who` (the name its failures start with) and calls
# start_x_session; afterwards $scratch, $home (HOME with .config) and DISPLAY are set.

scratch=$(mktemp -d "/tmp/trivot-$who.XXXXXX")
home=$scratch/home
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "$who: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    echo "visible windows:" >&2
    xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do
      echo "  $w $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
  fi
  exit 1
}

# Runs the command until it succeeds, for at most $1 seconds.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# The titles of the program's windows, as the window manager shows them.
main_title='trivot Ver\.1\.01'
confirm_title='trivot 実行確認'
box_title='trivot'

# Whether window $1 has the keyboard; whether no visible window is titled exactly $1.
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
is_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# The one visible window whose title is exactly $1, waited for; $2 says more on failure.
# Each look is a search of its own: one that meets a window as it goes away ends with
# an X error and finds nothing, so xdotool's own waiting (--sync) would give up.
window_titled() {
  local id=
  found() {
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ]
  }
  wait_until 20 found "$1" || fail "no window titled \"$1\"${2:+: $2}"
  echo "$id"
}

# The active window, once it is titled $1 and is not window $2; $3 says more on failure.
active_titled() {
  local id
  titled_and_new() {
    id=$(xdotool getactivewindow 2>/dev/null) || return 1
    [ "$id" != "${2:-}" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ]
  }
  wait_until 20 titled_and_new "$1" "${2:-}" || fail "no active window titled \"$1\"${3:+: $3}"
  echo "$id"
}

# Client position of window $1 on the screen, as "x y". Not from xdotool, which adds
# the client's offset inside the frame a second time.
position() {
  xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | paste -sd ' '
}

# The frame's widths around window $1, as "left right top bottom".
frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,//g'
}

# Leaves a picture of window $1, frame included, in the file $2.
shoot_window() {
  local x y l r t b WIDTH HEIGHT
  read -r x y <<<"$(position "$1")"
  read -r l r t b <<<"$(frame_extents "$1")"
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  mkdir -p "$(dirname "$2")"
  import -display "$DISPLAY" -window root \
    -crop "$((WIDTH + l + r))x$((HEIGHT + t + b))+$((x - l))+$((y - t))" +repage "$2"
}

# An X display number no server here claims: neither its lock file, nor its socket,
# nor the abstract socket that X clients try first. That one is shared by everything
# in the network namespace, a container's neighbours too, so a server there could
# answer, and refuse, the clients of ours; Xvfb's own choice (-displayfd) looks only
# at /tmp.
free_display() {
  local n=$((100 + RANDOM % 800))
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] ||
    grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null; do
    n=$((n + 1))
  done
  echo "$n"
}

# For the window tests whose copies are named pipes $data/disc1, disc2 and disc3:
# starts the program (main_title) with this shell holding a writer on each pipe (7,
# 8, 9), so that the run's reads wait for the data instead of meeting the end of an
# empty pipe; types the pipes and the output $1 into the fields and starts the run.
# Sets trivot_pid and main.
start_run_on_pipes() {
  exec 7<>"$data/disc1" 8<>"$data/disc2" 9<>"$data/disc3"
  env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" LANG=C.UTF-8 \
    "$trivot" >>"$scratch/trivot.log" 2>&1 7>&- 8>&- 9>&- &
  trivot_pid=$!
  pids+=("$trivot_pid")
  main=$(window_titled "$main_title")
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  wait_until 10 is_active "$main" || fail "the main window did not get the focus"
  local name
  for name in "$data/disc1" "$data/disc2" "$data/disc3"; do
    xdotool type --delay 5 "$name"
    xdotool key Tab Tab
  done
  xdotool type --delay 5 "$1"
  xdotool key alt+s
  local confirm
  confirm=$(window_titled 'trivot 実行確認')
  wait_until 10 is_active "$confirm" || fail "the confirmation did not get the focus"
  xdotool key Return
  wait_until 10 is_gone 'trivot 実行確認' || fail "Enter did not start the run"
}

# Feeds the pipes the files $1, $2 and $3 and lets go of them: the run reads each to
# its end.
feed_pipes() {
  cat "$1" >&7 8>&- 9>&- &
  pids+=($!)
  cat "$2" >&8 7>&- 9>&- &
  pids+=($!)
  cat "$3" >&9 7>&- 8>&- &
  pids+=($!)
  exec 7>&- 8>&- 9>&-
}

# Starts xpeer focus, another program the user types into, and gives it the focus.
# Sets peer.
focus_elsewhere() {
  "$xpeer" focus >"$scratch/peer.out" 2>"$scratch/peer.err" 7>&- 8>&- 9>&- &
  pids+=($!)
  peer=$(window_titled 'xpeer focus' "$(cat "$scratch/peer.err")")
  xdotool windowactivate --sync "$peer" >/dev/null 2>&1 || true
  wait_until 10 is_active "$peer" || fail "the other program did not get the focus"
}

start_x_session() {
  local try n xvfb
  for try in 1 2 3; do
    n=$(free_display)
    : >"$scratch/display"
    exec 5>"$scratch/display"
    # -r: no autorepeat. The server repeats a key whose release comes late, as it may
    # when xdotool is descheduled on a busy machine; a repeated Return on OK would then
    # also close the success box before the script has seen it.
    Xvfb ":$n" -displayfd 5 -screen 0 1280x800x24 -r -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    xvfb=$!
    pids+=($xvfb)
    exec 5>&-
    DISPLAY=:$n
    export DISPLAY
    # Ready once it has said so and a client is served; another number if it died
    # (a neighbour took the number meanwhile).
    served() { test -s "$scratch/display" && xdpyinfo >/dev/null 2>&1; }
    alive_or_served() { served || ! kill -0 "$xvfb" 2>/dev/null; }
    wait_until 20 alive_or_served && served && break
    kill "$xvfb" 2>/dev/null || true
    echo "$who: Xvfb on :$n did not serve (try $try): $(cat "$scratch/xvfb.log")" >&2
  done
  served || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"

  mkdir -p "$home/.config"
  local wm
  wm_ready() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]; }
  wm_ready_or_gone() { wm_ready || ! kill -0 "$wm" 2>/dev/null; }
  for try in 1 2; do
    HOME=$home XDG_CONFIG_HOME=$home/.config openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
    wm=$!
    pids+=($wm)
    wait_until 20 wm_ready_or_gone && wm_ready && return
    echo "$who: openbox did not start (try $try): $(cat "$scratch/openbox.log")" >&2
  done
  fail "openbox did not start: $(cat "$scratch/openbox.log"); Xvfb on $DISPLAY (alive: $(kill -0 "$xvfb" 2>/dev/null && echo yes || echo no)) said: $(cat "$scratch/xvfb.log")"
}
