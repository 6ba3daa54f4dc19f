#!/usr/bin/env bash
# Runs the built saver in $1 offline, on a private X server: the proxy on
# loopback refuses every connection. Its first update must fail with one
# line on standard error that names the reason and the next try, and
# --status must then name the same reason and a next update; the saver's
# end, with no update under way, adds nothing.
set -euo pipefail
build=${1:?usage: offline_test.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: offline_test.sh BUILD_DIR SOURCE_DIR}
saver=$build/talvenna-saver
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
need_tools Xvfb

private_home
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$tmp/data"
start_xvfb 640x480
unset no_proxy NO_PROXY all_proxy ALL_PROXY WAYLAND_DISPLAY
export http_proxy=http://127.0.0.1:1

"$saver" /s 2>"$tmp/saver.err" &
saver_pid=$!
pids+=("$saver_pid")
failures() { grep -c 'update failed' "$tmp/saver.err" || true; }
failed() { grep -q 'update failed' "$tmp/saver.err"; }
wait_for 200 failed ||
  fail "no failure line within 20 s: $(cat "$tmp/saver.err")"

reason='http://www.talvenna.example/rss.html: connection refused (127.0.0.1 port 1)'
line=$(grep 'update failed' "$tmp/saver.err")
time='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
re="^talvenna-saver: ($time): update failed: (.*); next try at (([0-9-]{10} )?[0-9:]{8})\$"
[[ $line =~ $re ]] || fail "not the failure line: $line"
at=${BASH_REMATCH[1]} next=${BASH_REMATCH[3]}
[ "${BASH_REMATCH[2]}" = "$reason" ] || fail "not the reason: $line"
# Only the time of day when the next try falls on the same day.
[ ${#next} = 8 ] && next="${at%% *} $next"
wait_s=$(($(date -d "$next" +%s) - $(date -d "$at" +%s)))
# A minute after the failure, within a fifth either way.
[ "$wait_s" -ge 47 ] && [ "$wait_s" -le 73 ] ||
  fail "the next try is $wait_s s after the failure: $line"

status=$("$saver" --status)
grep -qxF "Set on show: none: no complete set yet" <<<"$status" ||
  fail "--status: $status"
grep -qxF "Last update: failed at $at: $reason" <<<"$status" ||
  fail "--status names not the failure: $status"
grep -qxF "Next update: $next" <<<"$status" ||
  fail "--status names not the next try: $status"

kill -TERM "$saver_pid"
code=0
wait "$saver_pid" || code=$?
[ "$code" = 0 ] || fail "the saver exited with status $code"
[ "$(failures)" = 1 ] || fail "more than one failure line: $(cat "$tmp/saver.err")"
echo "offline: $line"
