#!/usr/bin/env bash
# Runs the built saver in $1 the ways idle launchers run it, on the X
# display of $DISPLAY, while its first update hangs on a stalled download:
# - as xss-lock does: the command as a child process of its own, ended with
#   SIGTERM when the screen saver is deactivated;
# - under a real xautolock with the locker command of the README, ended by
#   the user moving the pointer.
# Each time the saver must end within 1 s, exit with status 0 (where the
# launcher could see it), delete the unfinished target directory and leave
# the set on show as it was.
set -euo pipefail
build=${1:?usage: launcher_test.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: launcher_test.sh BUILD_DIR SOURCE_DIR}
saver=$build/talvenna-saver
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
[ -n "${DISPLAY:-}" ] || fail "needs an X display: run under xvfb-run"


# The settings of a user whose home and data folder are in $tmp; the set
# on show is data/0, so the first update writes into data/1.
export XDG_CONFIG_HOME=$tmp/config HOME=$tmp XDG_DATA_HOME=$tmp/share \
  XDG_CACHE_HOME=$tmp/cache XDG_STATE_HOME=$tmp/state
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$tmp/data"
mkdir -p "$tmp/data/0"
page='<html><body style="background:#204060">set on show</body></html>'
printf '%s' "$page" >"$tmp/data/0/0.html"

# The feed download stalls: the loopback test server, as the HTTP proxy,
# sends the head and 10 bytes of the feed, then nothing.
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
coproc server { exec python3 "$src/tests/http_server.py"; }
pids+=("$server_PID")
read -r word port <&"${server[0]}"
[ "$word" = PORT ] || fail "the test server did not start"
body=$(printf '%*s' 4096 '')
printf 'SERVE\t%s\t%s\t200\t0\t10\t-1\t\t\t\t\t%s\n' \
  "$(hex www.talvenna.example)" "$(hex /rss.html)" "$(hex "$body")" \
  >&"${server[1]}"
read -r word <&"${server[0]}"
[ "$word" = OK ] || fail "the test server refused the route"
export http_proxy=http://127.0.0.1:$port
unset no_proxy NO_PROXY all_proxy ALL_PROXY

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Waits up to 20 s for the update of the saver to hang on the feed.
wait_for_stall() {
  local i
  for i in $(seq 200); do
    [ -e "$tmp/data/1/index.xml" ] && return 0
    sleep 0.1
  done
  fail "$1: no update started"
}

# Waits up to 1 s for process $2 to be gone.
wait_gone() {
  local i
  for i in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.01
  done
  fail "$1: the saver still runs 1 s after it was ended"
}

check_sets() {
  [ ! -e "$tmp/data/1" ] ||
    fail "$1: the unfinished target is still there: $(ls -lR "$tmp/data")"
  [ "$(cat "$tmp/data/0/0.html")" = "$page" ] ||
    fail "$1: the set on show was changed"
}

# As xss-lock runs its locker: the command itself as a child, SIGTERM on
# deactivation.
xdotool mousemove 400 300
"$saver" /s &
pid=$!
pids+=("$pid")
wait_for_stall xss-lock
start=$(now_ms)
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
elapsed=$(($(now_ms) - start))
[ "$status" -eq 0 ] || fail "xss-lock: exit status $status after SIGTERM"
[ "$elapsed" -lt 1000 ] || fail "xss-lock: took $elapsed ms to end"
check_sets xss-lock

# Under xautolock, with the README's command line; -locknow stands for the
# idle time running out. The saver is the one process of that name below
# this xautolock (directly, or below the shell that runs the locker).
if ! command -v xautolock >/dev/null; then
  fail "xautolock is not installed (scripts/deps.sh installs it)"
fi
descendants() {
  local p
  for p in $(ps -o pid= --ppid "$1"); do
    echo "$p"
    descendants "$p"
  done
}
find_saver() {
  local p
  for p in $(descendants "$locker_pid"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = talvenna-saver ]; then
      echo "$p"
    fi
  done
}
xautolock -time 1 -locker "'$saver' /s" &
locker_pid=$!
pids+=("$locker_pid")
# A message that comes while xautolock is still starting can be lost, so
# it is sent again until the saver is there (up to 30 s: on a loaded
# machine xautolock may take several of its one-second rounds to notice).
saver_pid=
for i in $(seq 150); do
  xautolock -locknow 2>/dev/null || true
  sleep 0.2
  saver_pid=$(find_saver)
  [ -n "$saver_pid" ] && break
done
[ -n "$saver_pid" ] || fail "xautolock: did not start the saver; below it:
$(ps -o pid,ppid,stat,args --ppid "$locker_pid" 2>&1)"
wait_for_stall xautolock
start=$(now_ms)
xdotool mousemove_relative 1 0
wait_gone xautolock "$saver_pid"
elapsed=$(($(now_ms) - start))
check_sets xautolock
kill -0 "$locker_pid" || fail "xautolock ended with its saver"
echo "ended after SIGTERM and under xautolock within 1 s (last: $elapsed ms)"
