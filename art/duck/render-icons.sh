#!/bin/sh
# Renders the application's icons (hicolor sizes) from the duck's drawing into icons/.
# Needs rsvg-convert (Debian: librsvg2-bin). The renders are committed, so building the
# program needs neither this script nor rsvg-convert.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$here/icons/$size.png" "$here/duck.svg"
done
echo "wrote $(ls "$here/icons" | wc -l) icons to $here/icons"
