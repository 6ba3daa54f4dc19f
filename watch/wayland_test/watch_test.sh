#!/usr/bin/env bash
# `talvenna-saver --watch 0.05` (3 s) in a headless compositor that the
# test starts, sway or KWin, with the demo set on show: the saver shows full
# screen after 3 s without input; a pointer move ends it and the watch goes
# on; the next 3 s without input show it again; while a window holds an
# idle inhibitor it does not show, and 3 s after the release it does. On
# sway a screenshot shows the page ($TALVENNA_SHOTS/watch-sway-*.png); KWin
# takes none, so there its own list of windows shows the saver's full
# screen.
# Usage: watch_test.sh sway|kwin BUILD_DIR VIRTUAL_POINTER INHIBITOR
# It prints "SKIP: ..." and passes when the program has no --watch.
set -euo pipefail
compositor=${1:?usage: watch_test.sh sway|kwin BUILD_DIR VIRTUAL_POINTER INHIBITOR}
build=${2:?} vpointer=${3:?} inhibitor_client=${4:?}
saver=$build/talvenna-saver
here=$(dirname "$0")
. "$here/../../tests/shell_test.sh"
. "$here/../../tests/scratch_settings.sh"
. "$here/../../tests/demo_set.sh"
. "$here/../../tests/wayland_compositor.sh"
if ! "$saver" --help | grep -q -- --watch; then
  echo "SKIP: talvenna-saver has no --watch"
  exit 0
fi
need_tools grim convert gdbus dbus-daemon
shots=${TALVENNA_SHOTS:-$tmp/shots}
mkdir -p "$shots"
start_compositor "$compositor"
# The watch is a client of the session's bus: KWin's own, or for sway one
# of the test's.
if [ "$compositor" = kwin ]; then
  export DBUS_SESSION_BUS_ADDRESS=$compositor_bus
else
  dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus" \
    >"$tmp/bus.log" 2>&1 &
  pids+=("$!")
  wait_for 100 test -s "$tmp/bus" || fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/bus")
  export DBUS_SESSION_BUS_ADDRESS
fi
# No accessibility bus is started on it for the saver's toolkit.
export NO_AT_BRIDGE=1


saver_user "$saver" "$here/../.."
start_client pointer "$vpointer"
tell pointer "abs 400 300 800 600"
# Its window is mapped from the start, so that only the inhibitor differs.
start_client inhibitor "$inhibitor_client"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

"$saver" --watch 0.05 >"$tmp/watch.log" 2>&1 &
watch_pid=$!
pids+=("$watch_pid")
start=$(now_ms)

# The processes that $1 started, and theirs.
descendants() {
  local pid
  for pid in $(pgrep -P "$1"); do
    echo "$pid"
    descendants "$pid"
  done
}

# The pids of the savers that the watch runs, a line each, or nothing.
saver_child() {
  local pid
  for pid in $(descendants "$watch_pid"); do
    { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qx /s &&
      echo "$pid"
  done
  return 0
}
saver_running() { [ -n "$(saver_child)" ]; }
savers_gone() { ! saver_running; }

# A page of the demo set fills the output: its band at the top corners,
# its footer at the bottom ones (the waiting page has none).
band='srgb(102,153,102)' footer='srgb(117,162,111)'
page_corners="800x600 $band $band $footer $footer"

# Whether the saver $1 shows full screen: on sway the page fills the
# screenshot $shots/watch-sway-$2.png, in KWin its window is full screen.
saver_shown() {
  case $compositor in
  sway)
    grim -o HEADLESS-1 "$shots/watch-sway-$2.png" 2>/dev/null &&
      [ "$(corners "$shots/watch-sway-$2.png")" = "$page_corners" ]
    ;;
  kwin) kwin_windows | grep -q "^pid=$1 fullscreen=true size=800x600 " ;;
  esac
}

# Waits up to $2 s for the watch to run the saver and up to 20 s more for it
# to show full screen; fails unless it came at least 2.5 s after $3 (ms),
# the last input. Leaves its pid in $saver_pid (the first one, where the
# watch runs one a monitor).
expect_saver() {
  local came
  wait_for "$(($2 * 10))" saver_running ||
    fail "$1: no saver within $2 s: $(tail -n3 "$tmp/watch.log")"
  came=$(($(now_ms) - $3))
  saver_pid=$(saver_child | head -n1)
  [ "$came" -ge 2500 ] || fail "$1: the saver came $came ms after the input"
  wait_for 200 saver_shown "$saver_pid" "$1" ||
    fail "$1: the saver does not show full screen"
  kill -0 "$saver_pid" 2>/dev/null || fail "$1: the saver ended by itself"
  echo "$1: the saver came after $came ms and shows"
}

# A pointer move ends the saver within 2 s (and any other the watch ran);
# the watch runs on.
end_saver() {
  local moved
  moved=$(now_ms)
  tell pointer "move 1 0"
  wait_for 20 savers_gone ||
    fail "$1: the saver still runs 2 s after a pointer move"
  kill -0 "$watch_pid" 2>/dev/null || fail "$1: the watch ended with the saver"
  echo "$1: the saver ended after $(($(now_ms) - moved)) ms"
  last_input=$moved
}

expect_saver first 10 "$start"
# The compositor's idle protocol, not another source, told it.
grep -q "watching the Wayland idle protocol" "$tmp/watch.log" ||
  fail "the watch did not watch the Wayland idle protocol: $(head -n3 "$tmp/watch.log")"
end_saver first
expect_saver again 10 "$last_input"
end_saver again

# Two watch times and more with the inhibitor held: no saver. Then one
# watch time after its release.
tell inhibitor inhibit
wait_for 70 saver_running &&
  fail "the saver came while an idle inhibitor was held"
released=$(now_ms)
tell inhibitor release
expect_saver released 10 "$released"
end_saver released
if [ "$compositor" = sway ]; then
  echo "screenshots: $shots/watch-sway-{first,again,released}.png"
fi
