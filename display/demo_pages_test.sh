#!/usr/bin/env bash
# Builds the demo set of tools/demo-site/ with the built program's -D, as
# scripts/demo does, and runs the saver in $1 on it on private X servers of
# 1280 x 1024 and of 1920 x 1080. Each time the page on show must fill the
# screen: the band at its top, the footer at its bottom, and between them
# the item, its picture and its text, reaching across at least 85 % of the
# width and 75 % of the height of the room there. Screenshots go to
# $TALVENNA_SHOTS (a directory) when it is set: demo-page-<size>.png.
set -euo pipefail
build=$(cd "${1:?usage: demo_pages_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
src=${2:?usage: demo_pages_test.sh BUILD_DIR SOURCE_DIR}
. "$src/tests/shell_test.sh"
. "$src/tests/scratch_settings.sh"
. "$src/tests/demo_set.sh"
need_tools Xvfb import python3

# A user of its own in $tmp, whose set on show is the demo set; the
# saver's own update fails at once (a proxy that refuses), so the set
# stays on show.
private_home
demo_set_on_show "$build/talvenna-saver" "$src" "$tmp/data"
talvenna_write_settings "$XDG_CONFIG_HOME" talvenna-saver \
  "Main path=sz:$tmp/data"
export http_proxy=http://127.0.0.1:9
unset no_proxy NO_PROXY all_proxy ALL_PROXY

# measure SHOT: "<share of the width> <share of the height>" that the ink
# between the band and the footer reaches across; the band is #669966 and
# the footer #75A26F at the left edge, the room between them the page's
# background (#FFEFC4 and its tile's #F3E0AE) where nothing is.
measure() {
  convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
w, h = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
def rgb(x, y):
    i = 3 * (y * w + x)
    return tuple(pixels[i:i + 3])
band, footer = (0x66, 0x99, 0x66), (0x75, 0xA2, 0x6F)
room = [(0xFF, 0xEF, 0xC4), (0xF3, 0xE0, 0xAE)]
top = 0
while top < h and rgb(2, top) == band:
    top += 1
bottom = h
while bottom > top and rgb(2, bottom - 1) == footer:
    bottom -= 1
if top == 0 or bottom == h:
    sys.exit("no band at the top or no footer at the bottom")
x0, y0, x1, y1 = w, h, -1, -1
for y in range(top, bottom, 2):
    for x in range(0, w, 2):
        c = rgb(x, y)
        if all(max(abs(a - b) for a, b in zip(c, r)) > 24 for r in room):
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
if x1 < 0:
    sys.exit("nothing between the band and the footer")
print("%.2f %.2f" % ((x1 - x0 + 2) / w, (y1 - y0 + 2) / (bottom - top)))
'
}

# fills SHOT: the item fills the room of the page on show, shot as SHOT.
fills() {
  local shares
  import -window root "$1"
  shares=$(measure "$1") || return 1
  python3 -c "import sys; w, h = map(float, sys.argv[1:]); sys.exit(w < 0.85 or h < 0.75)" \
    $shares
}

shots=${TALVENNA_SHOTS:-$tmp/shots}
mkdir -p "$shots"
for size in 1280x1024 1920x1080; do
  h=${size#*x}
  start_xvfb "$size"
  "$build/talvenna-saver" /s &
  pid=$!
  pids+=("$pid")
  # The first page comes 1 s after the window opens; the waiting page
  # before it has no footer.
  page() { pixel 2 2 '#669966' && pixel 2 $((h - 2)) '#75A26F'; }
  wait_for 200 page || fail "$size: no page of the demo set on the screen"
  shot=$shots/demo-page-$size.png
  wait_for 20 fills "$shot" ||
    fail "$size: the page does not fill the screen ($(measure "$shot"))"
  echo "$size: the item reaches across $(measure "$shot") of the width and height between band and footer"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$size: the saver ended with status $status"
  kill "$xvfb_pid"
done
