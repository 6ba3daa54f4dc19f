#!/usr/bin/env bash
# Runs the built saver in $1 as a display mode of a real xscreensaver
# daemon on a private X server, twice, on the demo set (built with -D from
# the demo site). First while its update fails at once: the page of the set
# on show must fill the daemon's window. Then while its first update hangs
# on a stalled download: the saver's window must be a child of the
# daemon's, showing the page of the set on show all the same (the update
# builds into another directory), and following the daemon's window in size,
# and -deactivate must end the saver within 2 s with the unfinished target
# deleted and the set on show kept. Last as the preview of
# xscreensaver-settings: started with "--window-id" and XSCREENSAVER_WINDOW
# naming a window smaller than the screen, it must show the page of the set
# on show there, ask the site for no feed, write nothing into the data
# folder, and be gone within 2 s of the settings' Ctrl+Q.
#
# xscreensaver refuses to run display modes as root, so under root the
# daemon, the settings and the saver run as user 65534; always with a
# private HOME, on an X server that takes clients without authorisation.
# Screenshots go to $TALVENNA_SHOTS (a directory) when it is set.
set -euo pipefail
build=$(cd "${1:?usage: xscreensaver_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
src=${2:?usage: xscreensaver_test.sh BUILD_DIR SOURCE_DIR}
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
. "$src/tests/demo_set.sh"
need_tools xscreensaver xscreensaver-command xscreensaver-settings xwininfo \
  xdotool Xvfb setpriv import
# As root, the daemon's user is 65534; anyone else is that user already.
if [ "$(id -u)" -eq 0 ]; then
  user=65534
  run_as=(setpriv --reuid=$user --regid=$user --clear-groups)
else
  user=$(id -u)
  run_as=()
fi
as_user() { "${run_as[@]}" "$@"; }

chmod 755 "$tmp"
# The unprivileged user runs a copy, wherever the build is, with its
# windowed module beside it as in the build.
install -m 755 -D -t "$tmp/bin" "$build/talvenna-saver" \
  "$build/talvenna-windows.so"
saver=$tmp/bin/talvenna-saver

# A private X server, open to every local client.
start_xvfb 800x600

# The user's home: the saver's settings, its data folder with the demo
# set on show in data/1 (so the first update writes into data/2) and no
# page of its own in Default, and the daemon's settings with the one
# display mode.
home=$tmp/home
demo_set_on_show "$build/talvenna-saver" "$src" "$home/data"
export HOME=$home XDG_CONFIG_HOME=$home/.config
unset XDG_DATA_HOME XDG_RUNTIME_DIR
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$home/data"
cat >"$home/.xscreensaver" <<CONF
mode: one
selected: 0
timeout: 0:30:00
lock: False
fade: False
unfade: False
splash: False
dpmsEnabled: False
programs: "Talvenna Screen Saver" $saver /s \\n
CONF
chown -R "$user:$user" "$home" 2>/dev/null || chown -R "$user" "$home"

# The loopback test server is the HTTP proxy. The feed first fails at once
# (404), so that the first showing runs no update and shows the set; later
# (serve_stall) its download stalls: the head and 10 bytes, then nothing.
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
coproc server { exec python3 "$src/tests/http_server.py"; }
pids+=("$server_PID")
read -r word port <&"${server[0]}"
[ "$word" = PORT ] || fail "the test server did not start"
# serve STATUS STALL_AFTER BODY: the route of the feed from now on.
serve() {
  printf 'SERVE\t%s\t%s\t%s\t0\t%s\t-1\t\t\t\t\t%s\n' \
    "$(hex www.talvenna.example)" "$(hex /rss.html)" "$1" "$2" "$(hex "$3")" \
    >&"${server[1]}"
  read -r word <&"${server[0]}"
  [ "$word" = OK ] || fail "the test server refused the route"
}
serve 404 -1 ''
export http_proxy=http://127.0.0.1:$port
unset no_proxy NO_PROXY all_proxy ALL_PROXY

(cd "$home" && exec "${run_as[@]}" xscreensaver -no-splash -verbose) \
  >"$tmp/daemon.log" 2>&1 &
pids+=("$!")
daemon_pid=$!

daemon_up() { as_user xscreensaver-command -version >/dev/null 2>&1; }
wait_for 100 daemon_up || fail "the daemon did not start: $(cat "$tmp/daemon.log")"

# The daemon runs its display modes below its helper xscreensaver-gfx.
saver_pid() {
  local gfx
  gfx=$(pgrep -P "$daemon_pid" -f "^xscreensaver-gfx") &&
    pgrep -P "$gfx" -x talvenna-saver
}
# Ended once it has exited: xscreensaver-gfx, its parent, exits with it,
# so the zombie waits for whichever process inherits it.
gone() {
  local state
  state=$(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null) ||
    true
  [ -z "$state" ] || [ "$state" = Z ]
}
# The screen is filled with a page: its band (#669966) at the top, and at
# the bottom the colour given: the footer (#75A26F) of a page of the demo
# set.
shows() { pixel 2 2 '#669966' && pixel 2 597 "$1"; }
activate() {
  as_user xscreensaver-command -activate >/dev/null
  wait_for 100 saver_pid >/dev/null ||
    fail "the daemon did not start the saver: $(cat "$tmp/daemon.log")"
  pid=$(saver_pid)
}

# First showing: the update fails at once, and the page of the set on show
# fills the daemon's window.
activate
wait_for 200 shows '#75A26F' || {
  xwininfo -root -tree >&2
  fail "the page of the set on show is not on the screen"
}
shot xscreensaver-set.png
# Only the second showing is timed; this one must just be over before it.
# Under load this showing once outlasted a single -deactivate by more than
# 2 s, so the command is sent again each second.
for _ in $(seq 10); do
  as_user xscreensaver-command -deactivate >/dev/null
  wait_for 10 gone && break
done
gone || fail "first showing: the saver still runs 10 s after -deactivate"

# Second showing, during an update that hangs.
serve 200 10 "$(printf '%*s' 4096 '')"
activate
stalled() { [ -e "$home/data/2/index.xml" ]; }
wait_for 200 stalled || fail "the saver started no update"

# The set on show goes on filling the screen while the update runs, which
# writes into another directory. The daemon's window is the window named in
# the saver's environment.
daemon_window=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null |
  sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ -n "$daemon_window" ] ||
  fail "the saver got no XSCREENSAVER_WINDOW: $(cat "$tmp/daemon.log")"
wait_for 200 shows '#75A26F' || {
  xwininfo -root -tree >&2
  fail "the page of the set on show is not on the screen during the update"
}
shot xscreensaver.png
# The saver's plug fills the daemon's window as its child.
children=$(xwininfo -id "$daemon_window" -children)
echo "$children" | grep -q '"talvenna-saver".* 800x600+0+0 ' ||
  fail "the saver's window is no child of the daemon's: $children"

# It follows when the daemon's window changes size.
xdotool windowsize "$daemon_window" 640 480
resized() {
  xwininfo -id "$daemon_window" -children |
    grep -q '"talvenna-saver".* 640x480+0+0 '
}
wait_for 50 resized ||
  fail "the saver's window did not follow: $(xwininfo -id "$daemon_window" -children)"

start=$(date +%s%N)
as_user xscreensaver-command -deactivate >/dev/null
wait_for 20 gone ||
  fail "second showing: the saver still runs 2 s after -deactivate; the daemon:
$(tail -n 20 "$tmp/daemon.log")"
elapsed=$((($(date +%s%N) - start) / 1000000))
[ ! -e "$home/data/2" ] || fail "the unfinished target is still there: $(
  ls -lR "$home/data"); the daemon:
$(tail -n 20 "$tmp/daemon.log")"
demo_set_kept || fail "the set on show was changed"
kill -0 "$daemon_pid" || fail "the daemon ended with its display mode"
echo "shown inside the daemon's window; ended $elapsed ms after -deactivate"

# Last, the preview of the settings program, with the feed still served.
# feed_requests: how many requests for the feed have reached the server.
feed_requests() {
  local count n=0 line
  printf 'REQUESTS\n' >&"${server[1]}"
  read -r count <&"${server[0]}"
  for _ in $(seq "$count"); do
    read -r line <&"${server[0]}"
    [ "$(cut -f3 <<<"$line")" = "$(hex /rss.html)" ] && n=$((n + 1))
  done
  echo "$n"
}
listing() { (cd "$home/data" && find . | sort); }
requests=$(feed_requests)
before=$(listing)
(cd "$home" && exec "${run_as[@]}" xscreensaver-settings) \
  >"$tmp/settings.log" 2>&1 &
pids+=("$!")
settings_pid=$!
preview_pid() { pgrep -P "$settings_pid" -x talvenna-saver; }
wait_for 200 preview_pid >/dev/null ||
  fail "the settings program started no preview: $(cat "$tmp/settings.log")"
pid=$(preview_pid)

# How it was started: the window-id argument and the same window in the
# environment, smaller than the screen.
args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
window=$(sed -n 's/.* --window-id \(0x[0-9A-Fa-f]*\).*/\1/p' <<<"$args")
[ -n "$window" ] || fail "no --window-id in the preview's command line: $args"
env_window=$(tr '\0' '\n' <"/proc/$pid/environ" |
  sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ $((env_window)) -eq $((window)) ] ||
  fail "XSCREENSAVER_WINDOW is $env_window, the argument $window"
info=$(xwininfo -id "$window")
field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
x=$(field 'Absolute upper-left X') y=$(field 'Absolute upper-left Y')
width=$(field Width) height=$(field Height)
[ "$width" -lt 800 ] || [ "$height" -lt 600 ] ||
  fail "the preview's window is not smaller than the screen: $info"

# A page of the demo set fills the preview: its band at the top and its
# footer at the bottom.
preview_shows_set() {
  pixel $((x + 2)) $((y + 2)) '#669966' &&
    pixel $((x + 2)) $((y + height - 3)) '#75A26F'
}
wait_for 200 preview_shows_set || {
  xwininfo -root -tree >&2
  fail "the page of the set on show is not in the preview"
}
shot xscreensaver-preview.png
# Well past the first update time (10 ms) and the first show step (1 s).
sleep 2
[ "$(feed_requests)" -eq "$requests" ] ||
  fail "the preview asked the site for the feed"
[ "$(listing)" = "$before" ] ||
  fail "the preview wrote into the data folder: $(listing)"

# Keys go to the window under the pointer inside the focused one, so the
# pointer leaves the preview before the settings' Ctrl+Q.
w=$(xdotool search --onlyvisible --name '^XScreenSaver: .* Settings$' |
  head -n1)
[ -n "$w" ] || fail "no window of the settings program"
xdotool mousemove 0 0
xdotool windowfocus --sync "$w" key --clearmodifiers ctrl+q
wait_for 20 gone || fail "the preview still runs 2 s after the settings closed"
[ "$(listing)" = "$before" ] || fail "the data folder changed: $(listing)"
echo "previewed $width x $height: the set on show, no download, ended with the settings"
