#!/usr/bin/env bash
# Runs the built saver in $1 as the selected display mode of a real
# xscreensaver-settings on a private X server, as its preview, with no
# daemon running. The settings program must start it with "--window-id"
# and XSCREENSAVER_WINDOW naming a window smaller than the screen; the page
# of the set on show must fill that window; the saver must ask the site for
# no feed, take no update lock and write nothing into the data folder; and
# closing the settings must end it within 2 s.
#
# xscreensaver's programs refuse to run display modes as root, so under
# root the settings program and the saver run as user 65534; always with a
# private HOME, on an X server that takes clients without authorisation.
# A screenshot goes to $TALVENNA_SHOTS (a directory) when it is set.
set -euo pipefail
build=$(cd "${1:?usage: xscreensaver_preview_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
src=${2:?usage: xscreensaver_preview_test.sh BUILD_DIR SOURCE_DIR}
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
for tool in xscreensaver-settings xwininfo xdotool Xvfb setpriv import; do
  command -v "$tool" >/dev/null ||
    fail "$tool is not installed (scripts/deps.sh installs it)"
done
if [ "$(id -u)" -eq 0 ]; then
  user=65534
  run_as=(setpriv --reuid=$user --regid=$user --clear-groups)
else
  user=$(id -u)
  run_as=()
fi

chmod 755 "$tmp"
install -m 755 -D -t "$tmp/bin" "$build/talvenna-saver" \
  "$build/talvenna-windows.so"
saver=$tmp/bin/talvenna-saver

exec {dpyfd}>"$tmp/display"
Xvfb -displayfd "$dpyfd" -ac -nolisten tcp -screen 0 1280x1024x24 \
  >"$tmp/xvfb.log" 2>&1 &
pids+=("$!")
exec {dpyfd}>&-
has_display() { [ -s "$tmp/display" ]; }
wait_for 100 has_display || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=:$(head -n1 "$tmp/display")
unset XAUTHORITY

# The user's home: the saver's settings, a data folder with set 0 on show
# and nothing else, and the settings program's file with the one mode.
home=$tmp/home
export HOME=$home XDG_CONFIG_HOME=$home/.config
unset XDG_DATA_HOME XDG_RUNTIME_DIR
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$home/data"
mkdir -p "$home/data/0"
printf '<html><body style="background:#602040">set on show</body></html>' \
  >"$home/data/0/0.html"
cat >"$home/.xscreensaver" <<CONF
mode: one
selected: 0
lock: False
splash: False
dpmsEnabled: False
programs: "Talvenna Screen Saver" $saver /s \\n
CONF
chown -R "$user:$user" "$home" 2>/dev/null || chown -R "$user" "$home"
listing() { (cd "$home/data" && find . | sort); }
before=$(listing)

# The loopback test server is the HTTP proxy, with a feed that would be
# downloaded if anything asked for it.
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
coproc server { exec python3 "$src/tests/http_server.py"; }
pids+=("$server_PID")
read -r word port <&"${server[0]}"
[ "$word" = PORT ] || fail "the test server did not start"
printf 'SERVE\t%s\t%s\t200\t0\t-1\t-1\t\t\t\t\t%s\n' \
  "$(hex www.talvenna.example)" "$(hex /rss.html)" \
  "$(hex '<rss><item><title>T</title></item></rss>')" >&"${server[1]}"
read -r word <&"${server[0]}"
[ "$word" = OK ] || fail "the test server refused the route"
# feed_requests: how many requests for the feed reached the server.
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
export http_proxy=http://127.0.0.1:$port
unset no_proxy NO_PROXY all_proxy ALL_PROXY

(cd "$home" && exec "${run_as[@]}" xscreensaver-settings) \
  >"$tmp/settings.log" 2>&1 &
pids+=("$!")
settings_pid=$!
saver_pid() { pgrep -P "$settings_pid" -x talvenna-saver; }
wait_for 200 saver_pid >/dev/null ||
  fail "the settings program started no preview: $(cat "$tmp/settings.log")"
pid=$(saver_pid)

# How the preview was started: the window-id argument and the window in
# the environment, one window smaller than the screen.
args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
window=$(sed -n 's/.* --window-id \(0x[0-9A-Fa-f]*\).*/\1/p' <<<"$args")
[ -n "$window" ] || fail "no --window-id in the preview's command line: $args"
env_window=$(tr '\0' '\n' <"/proc/$pid/environ" |
  sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ $((env_window)) -eq $((window)) ] ||
  fail "XSCREENSAVER_WINDOW is $env_window, the argument $window"
info=$(xwininfo -id "$window")
geometry() { sed -n "s/^ *$1: *//p" <<<"$info"; }
x=$(geometry 'Absolute upper-left X') y=$(geometry 'Absolute upper-left Y')
width=$(geometry Width) height=$(geometry Height)
[ "$width" -lt 1280 ] && [ "$height" -lt 1024 ] ||
  fail "the preview's window is not smaller than the screen: $info"
echo "preview: $args, window $window ${width}x$height+$x+$y"

# The page of the set on show fills the preview's window.
centre() {
  import -display "$DISPLAY" -window root \
    -crop "1x1+$((x + width / 2))+$((y + height / 2))" -depth 8 txt:- \
    2>/dev/null | grep -qi '#602040'
}
wait_for 200 centre || {
  xwininfo -root -tree >&2
  fail "the page of the set on show is not in the preview"
}
if [ -n "${TALVENNA_SHOTS:-}" ]; then
  mkdir -p "$TALVENNA_SHOTS"
  import -display "$DISPLAY" -window root "$TALVENNA_SHOTS/xscreensaver-preview.png"
fi
# Well past the first update time (10 ms) and the first show step (1 s).
sleep 2
[ "$(feed_requests)" -eq 0 ] || fail "the preview asked the site for the feed"
[ "$(listing)" = "$before" ] ||
  fail "the preview wrote into the data folder: $(listing)"

# Closing the settings (File, Quit: Ctrl+Q) ends the preview.
w=$(xdotool search --onlyvisible --name '^XScreenSaver: .* Settings$' |
  head -n1)
[ -n "$w" ] || fail "no window of the settings program"
gone() { ! kill -0 "$pid" 2>/dev/null || grep -q '^State:.Z' "/proc/$pid/status"; }
# Keys go to the window under the pointer inside the focused one: with the
# pointer over the preview, to the saver's window.
xdotool mousemove 5 5
xdotool windowfocus --sync "$w" key --clearmodifiers ctrl+q
wait_for 20 gone || fail "the preview still runs 2 s after the settings closed"
[ "$(listing)" = "$before" ] || fail "the data folder changed: $(listing)"
echo "the preview showed the set on show, downloaded nothing and ended with the settings"
