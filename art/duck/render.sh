#!/bin/sh
# Renders the default pet picture from its source. Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../web-pet/assets/pet-duck-idle.png"
rsvg-convert --width 512 --height 512 --format png --output "$out" "$here/duck.svg"
echo "wrote $out ($(wc -c < "$out") bytes)"
