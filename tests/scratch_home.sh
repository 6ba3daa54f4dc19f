#!/bin/sh
# Runs a command in a scratch home of its own, as ctest runs every test of
# the build and tools/bench/run every benchmark:
#   tests/scratch_home.sh COMMAND [ARG...]
# HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
# (mode 0700) are folders of one fresh folder under $TMPDIR (or /tmp),
# removed when the command ends; the exit status is the command's. So what
# the program and its toolkits keep there (the web engine's data and cache,
# the font, shader and plugin caches, dconf, a data folder of -D) never
# lands in the user's home, no test finds what another left, and tests or
# runs side by side never share a folder.
top=$(mktemp -d "${TMPDIR:-/tmp}/talvenna-home-XXXXXX") || exit 1
# Xlib looks for the authority of the caller's X display in the home when
# XAUTHORITY is unset; the display stays open to the command.
if [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
mkdir -m 700 "$top/home" "$top/config" "$top/data" "$top/cache" "$top/run"
export HOME="$top/home" XDG_CONFIG_HOME="$top/config" \
  XDG_DATA_HOME="$top/data" XDG_CACHE_HOME="$top/cache" \
  XDG_RUNTIME_DIR="$top/run"
"$@"
status=$?
rm -rf "$top"
exit "$status"
