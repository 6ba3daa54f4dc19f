#!/usr/bin/env bash
# Runs the built saver in $1 on an X server with two monitors (Xorg with
# the dummy video driver; Xvfb cannot show GDK two monitors): it starts
# with one, the second is added while it runs, removed and added again. The
# page of the set on show (the demo set, built with -D from the demo site)
# must fill the primary monitor, and black the other, with one
# cover per monitor that comes and goes with it, and a pointer move on the
# second monitor must end the saver within 1 s, and so must a wheel turn
# there in a second run. Screenshots go to $TALVENNA_SHOTS
# (a directory) when it is set.
set -euo pipefail
build=$(cd "${1:?usage: monitors_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
saver=$build/talvenna-saver
. "$(dirname "$0")/../tests/shell_test.sh"
. "$(dirname "$0")/../tests/scratch_settings.sh"
. "$(dirname "$0")/../tests/demo_set.sh"
need_tools Xorg xrandr xsetroot xdotool import
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] ||
  fail "the dummy video driver is not installed (scripts/deps.sh installs it)"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: Xorg needs root here"
  exit 0
fi

# Room for two monitors of 800 x 600 side by side; only the first is on.
cat >"$tmp/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1600 600
    Modes "800x600"
  EndSubSection
EndSection
CONF
exec {dpyfd}>"$tmp/display"
Xorg -displayfd "$dpyfd" -config "$tmp/xorg.conf" -noreset -nolisten tcp \
  -logfile "$tmp/xorg.log" >"$tmp/xorg.out" 2>&1 &
pids+=("$!")
exec {dpyfd}>&-
has_display() { [ -s "$tmp/display" ]; }
wait_for 100 has_display || fail "Xorg did not start: $(cat "$tmp/xorg.out")"
export DISPLAY=:$(head -n1 "$tmp/display")
unset XAUTHORITY WAYLAND_DISPLAY

# A user whose set on show is the demo set; the update fails at once on a
# proxy that refuses connections, and the set stays. Its home is $tmp; the
# shader cache of its web engine follows XDG_CACHE_HOME, and without it the
# password database's home, never HOME.
demo_set_on_show "$saver" "$(dirname "$0")/.." "$tmp/data"
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_STATE_HOME=$tmp/state
unset XDG_DATA_HOME
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$tmp/data"
export http_proxy=http://127.0.0.1:9
unset no_proxy NO_PROXY all_proxy ALL_PROXY

# A page of the demo set fills the first monitor: its band (#669966) at
# the top, its footer (#75A26F) at the bottom.
page() { pixel 2 2 '#669966' && pixel 2 597 '#75A26F'; }
# The desktop is orange, so that black on the second monitor is the cover.
xsetroot -solid '#ff8000'
xrandr --addmode DUMMY1 800x600
xdotool mousemove 400 300
"$saver" /s &
pid=$!
pids+=("$pid")
wait_for 200 page || fail "no page on the first monitor"

# The second monitor comes while the saver runs.
xrandr --output DUMMY1 --mode 800x600 --right-of DUMMY0
# The dummy output counts as connected only once the outputs are probed
# again, which a query does; a real monitor reports itself.
xrandr >/dev/null
covered() { page && pixel 1200 300 '#000000'; }
wait_for 100 covered || {
  xwininfo -root -tree >&2
  fail "the second monitor is not black beside the page"
}
kill -0 "$pid" 2>/dev/null || fail "the saver ended when the monitor came"
shot two-monitors.png

# The cover goes with its monitor and comes back with it.
cover_count() { xwininfo -root -tree | grep -c ' 800x600+800+0 ' || true; }
xrandr --output DUMMY1 --off
xrandr >/dev/null
no_cover() { [ "$(cover_count)" -eq 0 ]; }
wait_for 100 no_cover || fail "the cover stayed after its monitor went"
xrandr --output DUMMY1 --mode 800x600 --right-of DUMMY0
xrandr >/dev/null
wait_for 100 covered || fail "no cover when the monitor came back"
[ "$(cover_count)" -eq 1 ] || fail "$(cover_count) covers on one monitor"
kill -0 "$pid" 2>/dev/null || fail "the saver ended when the monitors changed"

start=$(date +%s%N)
xdotool mousemove 1200 300
gone() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 10 gone || fail "the saver still runs 1 s after a move on monitor 2"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
elapsed=$((($(date +%s%N) - start) / 1000000))

# A wheel turned over the cover ends the saver as well, without a move: a
# saver started with the pointer already on the second monitor.
"$saver" /s &
pid=$!
pids+=("$pid")
wait_for 200 covered || fail "the second saver covers nothing"
start=$(date +%s%N)
xdotool click 5
wait_for 10 gone || fail "the saver still runs 1 s after a wheel turn on monitor 2"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after the wheel turn"
wheel_elapsed=$((($(date +%s%N) - start) / 1000000))
echo "page on the primary, black on the second; ended $elapsed ms after a move there and $wheel_elapsed ms after a wheel turn there"
