#!/usr/bin/env bash
# Draws the product logo shown in the settings dialog: a 358 x 52 picture in
# 256 colours, a winter-sky gradient with three snow crystals and the word
# mark. Run it by hand after changing the artwork; the build uses the
# committed logo.png, so ImageMagick is not a build dependency.
set -euo pipefail
out=${1:-"$(dirname "$0")/logo.png"}

# One six-armed crystal centred at (x, y) with arm length r.
crystal() {
  local x=$1 y=$2 r=$3 d=""
  local a
  for a in 0 60 120; do
    d+=" line $(awk -v x="$x" -v y="$y" -v r="$r" -v a="$a" 'BEGIN {
      t = a * 3.14159265 / 180
      printf "%.1f,%.1f %.1f,%.1f", x - r * cos(t), y - r * sin(t), x + r * cos(t), y + r * sin(t)
    }')"
  done
  echo "$d"
}

convert -size 358x52 gradient:'#0b2a4a-#5d8fbf' \
  -fill none -stroke '#e8f2ff' -strokewidth 2 \
  -draw "$(crystal 26 26 15)" \
  -strokewidth 1.5 -draw "$(crystal 300 15 8)" \
  -strokewidth 1 -draw "$(crystal 334 36 6)" \
  -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 28 \
  -annotate +52+36 'Talvenna' \
  -fill '#cfe3f7' -font DejaVu-Sans -pointsize 12 \
  -annotate +196+35 'Screen Saver' \
  -colors 256 -strip PNG8:"$out"
