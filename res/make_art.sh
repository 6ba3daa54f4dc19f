#!/usr/bin/env bash
# Draws the pictures of the built-in page set beside logo.png: LOGO.JPG (the
# logo on the band colour), HEADBGR1.JPG and HEADBGR2.JPG (two band
# backgrounds, left and right), and Z.GIF (a transparent 1 x 1 spacer). Run
# it by hand after changing the artwork; the build uses the committed files.
set -euo pipefail
dir=${1:-"$(dirname "$0")"}

convert "$dir/logo.png" -background '#669966' -gravity center -extent 400x60 \
  -strip -quality 90 "$dir/LOGO.JPG"
convert -size 400x60 gradient:'#4d7a4d-#669966' -strip -quality 90 \
  "$dir/HEADBGR1.JPG"
convert -size 400x60 gradient:'#669966-#7fb07f' -rotate 90 -resize 400x60! \
  -strip -quality 90 "$dir/HEADBGR2.JPG"
convert -size 1x1 xc:none -strip GIF:"$dir/Z.GIF"
