#!/usr/bin/env bash
# Runs the built program in $1 with its windowed modes on a private X
# server, from the build folder (nothing installed): the settings dialog
# (/c) and the saver's window (/s) must each carry the program's icon in
# every size of the set, 16 to 256 px (_NET_WM_ICON). Screenshots go to
# $TALVENNA_SHOTS (a directory) when it is set: settings-dialog.png.
set -euo pipefail
build=$(cd "${1:?usage: window_icon_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
src=${2:?usage: window_icon_test.sh BUILD_DIR SOURCE_DIR}
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
need_tools Xvfb xdotool xprop import

# A user of its own in $tmp, with no content yet; the saver's update fails
# at once.
private_home
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$tmp/data"
export http_proxy=http://127.0.0.1:9
unset no_proxy NO_PROXY all_proxy ALL_PROXY
start_xvfb 1280x1024

# The sizes of the icons that window $1 carries, ascending: the property
# holds width, height and the pixels of each in turn.
icon_sizes() {
  xprop -id "$1" -len 100000000 -notype 32c _NET_WM_ICON |
    sed 's/^_NET_WM_ICON[^=]*=//' | tr ',' '\n' | awk '
      { v[NR] = $1 }
      END { for (i = 1; i + 1 <= NR; i += 2 + v[i] * v[i + 1]) print v[i] "x" v[i + 1] }' |
    sort -n | tr '\n' ' '
}

# The visible window of process $1, once there is one.
window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1; }

for mode in /c /s; do
  "$build/talvenna-saver" "$mode" &
  pid=$!
  pids+=("$pid")
  wait_for 200 window_of "$pid" >/dev/null || fail "$mode: no window came"
  window=$(window_of "$pid")
  sizes=$(icon_sizes "$window")
  [ "$sizes" = "16x16 32x32 48x48 64x64 128x128 256x256 " ] ||
    fail "$mode: the window's icons are \"$sizes\", not the program's set"
  if [ "$mode" = /c ] && [ -n "${TALVENNA_SHOTS:-}" ]; then
    mkdir -p "$TALVENNA_SHOTS"
    import -window "$window" "$TALVENNA_SHOTS/settings-dialog.png"
  fi
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$mode: the window carries the icon in the sizes $sizes"
done
