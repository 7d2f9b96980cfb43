#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pet. Without a display it starts
# a virtual one and saves a screenshot of the running pet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/zub-desktop-pet
fi

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
xcompmgr >/dev/null 2>&1 &
# A desktop-like backdrop so the transparent pet shows in the screenshot: a real root
# pixmap (named by _XROOTPMAP_ID), the only background xcompmgr draws.
hsetroot -solid "#5b7fa8" >/dev/null 2>&1 || xsetroot -solid "#5b7fa8" 2>/dev/null || true

build/zub-desktop-pet &
pet=$!
sleep 6
shot="$PWD/build/pet-screenshot.png"
import -window root "$shot"
echo "No display was available: the pet runs on the virtual display $display (Xvfb)."
echo "Screenshot of the running pet: $shot"
echo "Press Ctrl+C to stop it."
wait "$pet"
