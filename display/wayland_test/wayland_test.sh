#!/usr/bin/env bash
# Runs the built saver on GTK's Wayland backend inside a headless sway with
# two outputs, the way swayidle starts it, and checks that it shows the set
# on show (the demo set, built with -D from the demo site) full screen on
# the first output, black on the second, and that
# each of these ends it
# within 1 s with exit status 0, leaving the set on show as it was:
# - a one-pixel move of a virtual pointer (after the saver appeared under the
#   still pointer, which must not end it);
# - a key typed with wtype;
# - SIGTERM;
# - under swayidle, the user coming back with the pointer away from it.
# Usage: wayland_test.sh BUILD_DIR VIRTUAL_POINTER; the screenshots of the
# page on show go to $TALVENNA_SHOTS (a directory) when it is set:
# wayland-<how it ended>.png.
# Exit status 77 (a skip) when sway, wtype or grim is not installed.
set -euo pipefail
build=${1:?usage: wayland_test.sh BUILD_DIR VIRTUAL_POINTER}
vpointer=${2:?usage: wayland_test.sh BUILD_DIR VIRTUAL_POINTER}
saver=$build/talvenna-saver
. "$(dirname "$0")/../../tests/shell_test.sh"
. "$(dirname "$0")/../../tests/scratch_settings.sh"
. "$(dirname "$0")/../../tests/demo_set.sh"
. "$(dirname "$0")/../../tests/wayland_compositor.sh"
shots=${TALVENNA_SHOTS:-$tmp/shots}
for tool in sway wtype grim convert setpriv; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done


start_compositor sway 2

# Everything below talks to that sway only.
saver_user "$saver" "$(dirname "$0")/../.."
mkdir -p "$shots"
# A page of the demo set fills the output: its band at the top corners,
# its footer at the bottom ones (the waiting page has none).
band='srgb(102,153,102)' footer='srgb(117,162,111)'
page_corners="800x600 $band $band $footer $footer"

# The seat has a keyboard and a pointer before any saver starts, as a
# user's seat has. A keyboard that only comes with the key typed would hand
# its press to the saver as a key already down when the keyboard entered,
# which no client takes as a key press. The pointer rests at 400, 300 on
# the first output.
wtype -s 600000 &
pids+=("$!")
sway_socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock)
for _ in $(seq 100); do
  swaymsg -s "$sway_socket" -t get_inputs | grep -q '"type": "keyboard"' && break
  sleep 0.1
done
swaymsg -s "$sway_socket" -t get_inputs | grep -q '"type": "keyboard"' ||
  fail "the keyboard of wtype did not come"
start_client pointer "$vpointer"
tell pointer "abs 400 300 1440 600"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The same for the second output.
other_corners() {
  convert "$1" -format \
    '%wx%h %[pixel:p{1,1}] %[pixel:p{638,1}] %[pixel:p{1,478}] %[pixel:p{638,478}]' \
    info: 2>/dev/null
}

# Starts the saver as swayidle does and waits up to 20 s for the page of
# the set on show to fill the first output; it must still run then, with
# the pointer over it. Leaves the screenshot as $shots/wayland-$1.png.
start_saver() {
  local shot=$shots/wayland-$1.png want=$page_corners i
  "$saver" /s &
  saver_pid=$!
  pids+=("$saver_pid")
  for i in $(seq 100); do
    kill -0 "$saver_pid" 2>/dev/null || fail "$1: the saver ended by itself"
    grim -o HEADLESS-1 "$shot" 2>/dev/null && [ "$(corners "$shot")" = "$want" ] &&
      break
    sleep 0.2
  done
  [ "$(corners "$shot")" = "$want" ] ||
    fail "$1: the page is not shown full screen (corners: $(corners "$shot"))"
  # The other output is covered in black.
  local other=$shots/wayland-$1-other.png black
  black="640x480 srgb(0,0,0) srgb(0,0,0) srgb(0,0,0) srgb(0,0,0)"
  for i in $(seq 100); do
    grim -o HEADLESS-2 "$other" 2>/dev/null &&
      [ "$(other_corners "$other")" = "$black" ] && return 0
    sleep 0.2
  done
  fail "$1: the other output is not black (corners: $(other_corners "$other"))"
}

# Waits up to 1 s from $2 (ms) for the saver to end, with status 0, and
# checks that the set on show is all there is.
check_ended() {
  local status=0 i
  for i in $(seq 100); do
    kill -0 "$saver_pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -0 "$saver_pid" 2>/dev/null && fail "$1: the saver still runs after 1 s"
  wait "$saver_pid" || status=$?
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
  [ "$(cd "$tmp/data" && echo *)" = "1 Default update.lock" ] ||
    fail "$1: the data folder holds $(cd "$tmp/data" && echo *)"
  demo_set_kept || fail "$1: the set changed"
  echo "$1: ended after $(($(now_ms) - $2)) ms"
}

start_saver pointer
start=$(now_ms)
tell pointer "move 1 0"
check_ended pointer "$start"

start_saver key
start=$(now_ms)
wtype x
check_ended key "$start"

start_saver sigterm
start=$(now_ms)
kill -TERM "$saver_pid"
check_ended sigterm "$start"

# Under swayidle with the lines of the README (the timeout shortened): the
# saver comes after 1 s without input, and the pointer jumping to the
# other output ends it (over the black cover there, and through the
# resume command).
command -v swayidle >/dev/null ||
  fail "swayidle is not installed (scripts/deps.sh installs it)"
pid_file=$XDG_RUNTIME_DIR/talvenna-saver.pid
PATH=$build:$PATH swayidle timeout 1 \
  'talvenna-saver /s & echo $! >"$XDG_RUNTIME_DIR/talvenna-saver.pid"; wait; rm -f "$XDG_RUNTIME_DIR/talvenna-saver.pid"' \
  resume 'kill "$(cat "$XDG_RUNTIME_DIR/talvenna-saver.pid" 2>/dev/null)" 2>/dev/null' \
  >"$tmp/swayidle.log" 2>&1 &
idle_pid=$!
pids+=("$idle_pid")
shot=$shots/wayland-swayidle.png
want=$page_corners
for _ in $(seq 100); do
  [ -s "$pid_file" ] && grim -o HEADLESS-1 "$shot" 2>/dev/null &&
    [ "$(corners "$shot")" = "$want" ] && break
  sleep 0.2
done
[ "$(corners "$shot")" = "$want" ] ||
  fail "swayidle: the page is not shown full screen (corners: $(corners "$shot"))"
saver_pid=$(cat "$pid_file")
start=$(now_ms)
tell pointer "abs 1100 240 1440 600"
for _ in $(seq 100); do
  kill -0 "$saver_pid" 2>/dev/null || break
  sleep 0.01
done
# Before its next timeout.
kill "$idle_pid"
kill -0 "$saver_pid" 2>/dev/null && fail "swayidle: the saver still runs after 1 s"
[ "$(cd "$tmp/data" && echo *)" = "1 Default update.lock" ] ||
  fail "swayidle: the data folder holds $(cd "$tmp/data" && echo *)"
echo "swayidle: ended after $(($(now_ms) - start)) ms"
echo "screenshots: $shots/wayland-{pointer,key,sigterm,swayidle}.png"
