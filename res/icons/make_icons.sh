#!/usr/bin/env bash
# Renders the program's icon, talvenna-saver.svg, as the PNG sizes of the
# hicolor theme into <size>x<size>/talvenna-saver.png. Run it by hand after
# changing the SVG; the build and the package use the committed files, so
# librsvg2-bin is not a build dependency.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" talvenna-saver.svg -o "${size}x${size}/talvenna-saver.png"
done
