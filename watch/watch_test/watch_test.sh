#!/usr/bin/env bash
# Runs the built watch in an environment of its own, with a session bus
# and a runtime folder of its own and a watch time of 3 s, and checks that:
# - no saver shows within 1 s of the last input, and the saver shows on its
#   own after the watch time;
# - input ends it, and the next idle period shows it again;
# - an org.freedesktop.ScreenSaver inhibitor that a client holds (an
#   Inhibit call to the watch, which serves the name) keeps it from showing
#   until the client's UnInhibit, and another until the client leaves the
#   bus, and the saver shows a watch time after each release;
# - SIGTERM ends the watch and the saver it started, with status 0.
# Usage: watch_test.sh BUILD_DIR SOURCE_DIR INHIBIT_CLIENT ENVIRONMENT,
# ENVIRONMENT one of:
#   xvfb            plain Xvfb: the X server's idle counter; input from
#                   xdotool; the page checked on a screenshot
#   mutter-x11      mutter as the window manager of an Xvfb screen (GNOME
#                   on X11): mutter's idle monitor; the same input and check
#   mutter-wayland  mutter --headless --wayland with a virtual monitor of
#                   1024 x 768 (GNOME on Wayland): mutter's idle monitor;
#                   input is its ResetIdletime, which the saver does not
#                   hear, so the watch's SIGTERM ends it; shown is the
#                   compositor's word to the saver, seen in the saver's own
#                   Wayland traffic (WAYLAND_DEBUG, libwayland's): its
#                   toplevel configured to the monitor's 1024 x 768 and a
#                   surface of it entering the output, which a compositor
#                   says only of a mapped surface
# Screenshots go to $TALVENNA_SHOTS (a directory) when it is set:
# watch-<environment>.png.
set -euo pipefail
build=$(cd "${1:?usage: watch_test.sh BUILD_DIR SOURCE_DIR INHIBIT_CLIENT ENVIRONMENT}" && pwd)
src=${2:?}
client=${3:?}
environment=${4:?}
saver=$build/talvenna-saver
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
. "$src/tests/demo_set.sh"
need_tools dbus-daemon xdotool import pgrep

# A user whose set on show is the demo set; its updates fail at once on a
# proxy that refuses connections, and the set stays.
private_home
demo_set_on_show "$saver" "$src" "$tmp/data"
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$tmp/data"
export http_proxy=http://127.0.0.1:9
unset no_proxy NO_PROXY all_proxy ALL_PROXY WAYLAND_DISPLAY

dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$tmp/bus"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$tmp/bus")
pids+=("$(sed -n 2p "$tmp/bus")")

x_screen() {
    start_xvfb 800x600
    input() { xdotool mousemove_relative -- "$1" 0; }
    # A page of the demo set fills the screen: its band (#669966) at the
    # top, its footer (#75A26F) at the bottom.
    shown() { pixel 2 2 '#669966' && pixel 2 597 '#75A26F'; }
    shoot() { shot "watch-$environment.png"; }
}
has_name() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

case $environment in
  xvfb)
    x_screen
    source="the X server's idle counter"
    ;;
  mutter-x11)
    need_tools mutter gdbus
    x_screen
    mutter --x11 --replace --sm-disable >"$tmp/mutter.log" 2>&1 &
    pids+=("$!")
    wait_for 100 has_name org.gnome.Mutter.IdleMonitor ||
      fail "mutter did not start: $(tail -n5 "$tmp/mutter.log")"
    source="mutter's idle monitor"
    ;;
  mutter-wayland)
    need_tools mutter gdbus
    unset DISPLAY
    export WAYLAND_DISPLAY=wayland-watch-test GDK_BACKEND=wayland
    MUTTER_DEBUG_RESET_IDLETIME=1 mutter --headless --wayland --no-x11 \
      --virtual-monitor 1024x768 --wayland-display="$WAYLAND_DISPLAY" \
      >"$tmp/mutter.log" 2>&1 &
    pids+=("$!")
    wait_for 100 has_name org.gnome.Mutter.IdleMonitor ||
      fail "mutter did not start: $(tail -n5 "$tmp/mutter.log")"
    source="mutter's idle monitor"
    input() {
      gdbus call --session -d org.gnome.Mutter.IdleMonitor \
        -o /org/gnome/Mutter/IdleMonitor/Core \
        -m org.gnome.Mutter.IdleMonitor.ResetIdletime >/dev/null
    }
    export WAYLAND_DEBUG=client
    entered=0
    enters() { grep -c 'wl_surface@[0-9]*\.enter(wl_output' "$tmp/watch.err" || true; }
    # Each saver adds its own entering; the one before it is not counted.
    shown() {
      local n
      n=$(enters)
      [ "$n" -gt "$entered" ] &&
        grep -q 'xdg_toplevel@[0-9]*\.configure(1024, 768,' "$tmp/watch.err" &&
        entered=$n
    }
    shoot() { :; }
    ;;
  *) fail "unknown environment $environment" ;;
esac

input 5
"$saver" --watch 0.05 2>"$tmp/watch.err" &
watch=$!
pids+=("$watch")
wait_for 50 grep -qF "watching $source" "$tmp/watch.err" ||
  fail "the watch did not watch $source: $(cat "$tmp/watch.err")"
saver_pid() { pgrep -P "$watch" -x talvenna-saver; }
running() { saver_pid >/dev/null; }
gone() { ! running; }
showing() { running && shown; }
watch_alive() {
  kill -0 "$watch" 2>/dev/null || fail "the watch ended: $(cat "$tmp/watch.err")"
}

# A second watch in the same session says so and leaves.
second=0
"$saver" --watch 0.05 2>"$tmp/second.err" || second=$?
[ "$second" -eq 0 ] || fail "the second watch ended with status $second"
grep -q 'a watch already runs' "$tmp/second.err" ||
  fail "the second watch said: $(cat "$tmp/second.err")"

sleep 1
gone || fail "a saver ran within 1 s of the last input"
wait_for 150 showing || fail "no saver shown after the watch time: $(cat "$tmp/watch.err")"
shoot
input 5
wait_for 50 gone || fail "the saver still runs 5 s after input"
watch_alive
wait_for 150 showing || fail "no saver shown in the next idle period"
input -5
wait_for 50 gone || fail "the second saver still runs 5 s after input"

# The inhibitor holds the saver back over more than a whole watch time,
# and the saver comes after its release.
coproc inhibitor { exec "$client"; }
pids+=("$inhibitor_PID")
ask() {
  echo "$1" >&"${inhibitor[1]}"
  read -r answer <&"${inhibitor[0]}" || fail "the inhibiting client ended"
  case $answer in ERROR*) fail "$1: $answer" ;; esac
}
ask inhibit
cookie=$answer
input 5
sleep 5
gone || fail "a saver showed while inhibited"
ask "uninhibit $cookie"
[ "$answer" = OK ] || fail "uninhibit answered $answer"
wait_for 150 showing || fail "no saver after the UnInhibit"
input 5
wait_for 50 gone || fail "the saver still runs 5 s after input"
ask inhibit
sleep 5
gone || fail "a saver showed while inhibited again"
exec {inhibitor[1]}>&-
wait_for 150 showing || fail "no saver after the client left the bus"
watch_alive

first=$(saver_pid)
kill -TERM "$watch"
status=0
wait "$watch" || status=$?
[ "$status" -eq 0 ] || fail "the watch ended with status $status: $(cat "$tmp/watch.err")"
! kill -0 "$first" 2>/dev/null || fail "the saver outlived the watch"
echo "$environment: shown after the watch time, ended by input, held back by an inhibitor until released"
