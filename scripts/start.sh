#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pet service and, beside it, the pet.
# Without a display it starts a virtual one and saves a screenshot of the running pet.
# ZUB_SERVICE_LISTEN (default 127.0.0.1:8787) moves the service; its data lives in
# $XDG_DATA_HOME/ZubPetService.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# The service first: the pet asks it for its current pet as it starts.
service_log="$PWD/build/service/service.log"
service_out="$(mktemp)"
build/service/zub-pet-service --listen "${ZUB_SERVICE_LISTEN:-127.0.0.1:8787}" >"$service_out" 2>"$service_log" &
service=$!
trap 'kill $(jobs -p) 2>/dev/null || true; rm -f "$service_out"' EXIT
trap 'exit 130' INT TERM
site=""
for _ in $(seq 100); do
  site="$(sed -n 's/^Site: //p' "$service_out")"
  [ -n "$site" ] && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "The pet service did not start:" >&2
    cat "$service_log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Site: $site"
echo "Open it in a browser to make a pet from a photo; the service's log is $service_log."
export ZUB_API_BASE="${site}api"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/zub-desktop-pet &
  wait $!
  exit
fi

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
xcompmgr >/dev/null 2>&1 &
# A desktop-like backdrop so the transparent pet shows in the screenshot. xcompmgr draws
# only a root pixmap, which hsetroot sets (xsetroot -solid would leave the desktop black).
hsetroot -add "#5b7fa8" -add "#a8c0d8" -gradient 0 >/dev/null 2>&1 || true

build/zub-desktop-pet &
pet=$!
sleep 6
shot="$PWD/build/pet-screenshot.png"
import -window root "$shot"
echo "No display was available: the pet runs on the virtual display $display (Xvfb)."
echo "Screenshot of the running pet: $shot"
echo "Press Ctrl+C to stop it."
wait "$pet"
