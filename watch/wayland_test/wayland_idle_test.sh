#!/usr/bin/env bash
# The Wayland idle source in a headless compositor that the test starts,
# sway (org_kde_kwin_idle) or KWin (ext-idle-notify-v1 beside it), with a
# timeout of 1 s: it tells idle after the timeout without input, active at
# a pointer move, idle again after the next timeout; nothing while a window
# holds an idle inhibitor, and idle a timeout after its release; and lost
# when the compositor goes away. Headless mutter, which offers neither
# protocol, has the source refused with the reason.
# Usage: wayland_idle_test.sh sway|kwin|mutter PROBE VIRTUAL_POINTER INHIBITOR
set -euo pipefail
compositor=${1:?usage: wayland_idle_test.sh sway|kwin|mutter PROBE VIRTUAL_POINTER INHIBITOR}
probe=${2:?} vpointer=${3:?} inhibitor_client=${4:?}
here=$(dirname "$0")
. "$here/../../tests/shell_test.sh"
. "$here/../../tests/wayland_compositor.sh"
start_compositor "$compositor"
case $compositor in
sway) protocol_request='org_kde_kwin_idle@[0-9]*\.get_idle_timeout(' ;;
kwin) protocol_request='ext_idle_notifier_v1@[0-9]*\.get_idle_notification(' ;;
mutter)
  status=0
  "$probe" 1000 >"$tmp/probe.out" 2>"$tmp/probe.err" || status=$?
  [ "$status" -eq 1 ] || fail "the probe ended with status $status in mutter"
  want="talvenna_idle_probe: the Wayland compositor offers neither ext-idle-notify-v1 nor org_kde_kwin_idle"
  [ "$(cat "$tmp/probe.err")" = "$want" ] ||
    fail "the probe said \"$(cat "$tmp/probe.err")\" in mutter"
  [ ! -s "$tmp/probe.out" ] || fail "the delegate heard \"$(cat "$tmp/probe.out")\""
  echo "mutter: $want"
  exit 0
  ;;
esac

start_client pointer "$vpointer"
tell pointer "abs 400 300 800 600"
# Its window is mapped from the start, so that only the inhibitor differs.
start_client inhibitor "$inhibitor_client"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The probe's requests go to its log, which names the protocol it chose.
WAYLAND_DEBUG=1 start_client probe "$probe" 1000 2>"$tmp/probe.log"
# Reads the probe's next line within $2 s and checks that it is $1.
expect() {
  local line
  read -r -t "$2" line <&"$probe_out" ||
    fail "no \"$1\" within $2 s: $(tail -n3 "$tmp/probe.log")"
  [ "$line" = "$1" ] || fail "\"$line\" where \"$1\" was due"
}
# Checks that the probe says nothing for $1 s.
expect_nothing() {
  local line
  if read -r -t "$1" line <&"$probe_out"; then
    fail "\"$line\" within $1 s, where nothing was due"
  fi
}

start=$(now_ms)
expect idle 5
echo "idle after $(($(now_ms) - start)) ms"
grep -q "$protocol_request" "$tmp/probe.log" ||
  fail "the source did not ask $compositor by $protocol_request"
echo "asked by: $(grep -o "$protocol_request" "$tmp/probe.log" | head -n1)"

start=$(now_ms)
tell pointer "move 1 0"
expect active 2
echo "active after $(($(now_ms) - start)) ms"
start=$(now_ms)
expect idle 5
idle_ms=$(($(now_ms) - start))
echo "idle again after $idle_ms ms"
[ "$idle_ms" -ge 500 ] || fail "idle came $idle_ms ms after the input, before its timeout"

# The inhibitor holds idleness back for three timeouts, and a whole
# timeout after its release idleness comes.
tell pointer "move 0 1"
expect active 2
tell inhibitor inhibit
expect_nothing 3
start=$(now_ms)
tell inhibitor release
expect idle 5
idle_ms=$(($(now_ms) - start))
echo "idle after the release after $idle_ms ms"
[ "$idle_ms" -ge 500 ] || fail "idle came $idle_ms ms after the release, before its timeout"

kill "$compositor_pid"
expect "lost the Wayland compositor closed the connection" 5
status=0
wait "$probe_pid" || status=$?
[ "$status" -eq 0 ] || fail "the probe ended with status $status"
echo "lost when $compositor ended"
