# Sourced by the shell tests. Gives them:
# - fail MESSAGE...: "FAIL: MESSAGE" on standard error, then exit 1;
# - $tmp: a fresh scratch folder, removed when the test exits;
# - pids: the processes a test starts and adds here; when the test exits
#   they get SIGTERM and up to 2 s to be gone (a zombie counts as gone)
#   before $tmp is removed, and the test's own children are reaped;
# - wait_for TENTHS COMMAND...: bounded polling, true as soon as COMMAND
#   succeeds, false when it has not within TENTHS tenths of a second;
# - need_tools TOOL...: fail unless every TOOL is on the PATH;
# - private_home: HOME, the XDG folders and TMPDIR of a user of the test's
#   own, all in $tmp/home (the runtime folder and TMPDIR made, mode 0700);
# - start_xvfb WIDTHxHEIGHT: a private X server with one screen of that
#   size, open to every local client, on a display number it picks itself;
#   exports DISPLAY, unsets XAUTHORITY and leaves the server's pid in
#   $xvfb_pid (also in pids);
# - pixel X Y COLOUR: true when the screen of $DISPLAY shows COLOUR (as
#   #RRGGBB) at (X, Y);
# - shot NAME: a screenshot of the screen of $DISPLAY as NAME in
#   $TALVENNA_SHOTS, when that is set.
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
shell_test_cleanup() {
  local p i state alive
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for i in $(seq 20); do
    alive=
    for p in "${pids[@]}"; do
      state=$(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$p/status" 2>/dev/null) ||
        true
      if [ -n "$state" ] && [ "$state" != Z ]; then alive=1; fi
    done
    if [ -z "$alive" ]; then break; fi
    sleep 0.1
  done
  if [ -z "$alive" ]; then wait 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap shell_test_cleanup EXIT

wait_for() {
  local tries=$1 i
  shift
  for i in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      fail "$tool is not installed (scripts/deps.sh installs it)"
  done
}

private_home() {
  export HOME=$tmp/home
  export XDG_CONFIG_HOME=$HOME/config XDG_DATA_HOME=$HOME/share \
    XDG_CACHE_HOME=$HOME/cache XDG_STATE_HOME=$HOME/state \
    XDG_RUNTIME_DIR=$HOME/run TMPDIR=$HOME/tmp
  mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
}

start_xvfb() {
  local file=$tmp/xvfb-$1 fd
  exec {fd}>"$file"
  Xvfb -displayfd "$fd" -ac -nolisten tcp -screen 0 "$1x24" \
    >"$file.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  exec {fd}>&-
  wait_for 100 test -s "$file" || fail "Xvfb did not start: $(cat "$file.log")"
  export DISPLAY=:$(head -n1 "$file")
  unset XAUTHORITY
}

pixel() {
  import -display "$DISPLAY" -window root -crop "1x1+$1+$2" -depth 8 \
    txt:- 2>/dev/null | grep -qi "$3"
}

shot() {
  [ -n "${TALVENNA_SHOTS:-}" ] || return 0
  mkdir -p "$TALVENNA_SHOTS"
  import -display "$DISPLAY" -window root "$TALVENNA_SHOTS/$1"
}
