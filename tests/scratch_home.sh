#!/bin/sh
# Runs a command in a scratch home of its own, as ctest runs every test of
# the build and tools/bench/run every benchmark:
#   tests/scratch_home.sh COMMAND [ARG...]
# HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
# XDG_RUNTIME_DIR and TMPDIR are folders (mode 0700) of one fresh folder under $TMPDIR (or
# /tmp), removed when the command is over; the exit status is the
# command's. So what the program and its toolkits keep there (the web
# engine's data and cache, the font, shader and plugin caches, dconf, a
# data folder of -D) never lands in the user's home, no test finds what
# another left, and tests or runs side by side never share a folder.
top=$(mktemp -d "${TMPDIR:-/tmp}/talvenna-home-XXXXXX") || exit 1
mkdir -m 700 "$top/home" "$top/config" "$top/data" "$top/cache" "$top/state" \
  "$top/run" "$top/tmp"
# Xlib looks for the authority of the caller's X display in the home when
# XAUTHORITY is unset; the display stays open to the command.
xauthority=${XAUTHORITY:-${HOME:-}/.Xauthority}
# Only the command gets the folders: the check below looks for them in the
# environment of what still runs.
HOME="$top/home" XDG_CONFIG_HOME="$top/config" XDG_DATA_HOME="$top/data" \
  XDG_CACHE_HOME="$top/cache" XDG_STATE_HOME="$top/state" \
  XDG_RUNTIME_DIR="$top/run" TMPDIR="$top/tmp" XAUTHORITY="$xauthority" "$@"
status=$?
# The web engine's processes end a moment after the program that started
# them and still write into the data home, even into a test's temporary
# folder that the test has removed; the folder goes once no process with
# this home runs, or after 10 s.
in_use() { grep -qsxzF "HOME=$top/home" /proc/[0-9]*/environ; }
tries=0
while in_use && [ "$tries" -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
rm -rf "$top"
exit "$status"
