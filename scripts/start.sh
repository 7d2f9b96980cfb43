#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pet service and, beside it, the pet.
# Without a display it starts a virtual one and saves a screenshot of the running pet.
# ZUB_SERVICE_LISTEN (default 127.0.0.1:8787) moves the service; its data lives in
# $XDG_DATA_HOME/ZubPetService.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Only what runs here: the pet and the pet service, without their tests, in a build folder
# of their own.
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DZUB_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target zub-desktop-pet zub-pet-service

# The Linux package that the site's download button hands out, made again when the
# programs are newer; the service serves it at /downloads/linux/. Its name carries the
# version, which the build knows: an older package goes when a newer one is made.
downloads="$PWD/build-run/downloads"
package=$(compgen -G "$downloads/linux/zub-desktop-pet_*_$(dpkg --print-architecture).deb" | head -n 1 || true)
if [ -z "$package" ] || [ build-run/zub-desktop-pet -nt "$package" ] || [ build-run/service/zub-pet-service -nt "$package" ]; then
  mkdir -p "$downloads/linux"
  rm -f "$downloads/linux"/zub-desktop-pet_*.deb
  if (cd build-run && cpack -G DEB -B "$downloads/linux" >/dev/null 2>&1); then
    rm -rf "$downloads/linux/_CPack_Packages"
  else
    echo "The Linux package could not be made; the site's download button will find nothing." >&2
  fi
fi

# The service first: the pet asks it for its current pet as it starts.
service_log="$PWD/build-run/service/service.log"
service_out="$(mktemp)"
build-run/service/zub-pet-service --listen "${ZUB_SERVICE_LISTEN:-127.0.0.1:8787}" --downloads "$downloads" >"$service_out" 2>"$service_log" &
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
  build-run/zub-desktop-pet &
  wait $!
  exit
fi

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
xcompmgr >/dev/null 2>&1 &
# A desktop-like backdrop that shows through the transparent window. The compositor draws
# only a root pixmap named by _XROOTPMAP_ID, which hsetroot sets (xsetroot does not).
backdrop="#5b7fa8"
hsetroot -solid "$backdrop" >/dev/null 2>&1

build-run/zub-desktop-pet &
pet=$!
# The screenshot waits until the pet is really painted: its start-up is over (the greeting
# bubble, white, is up) and part of its window no longer shows the backdrop.
shot="$PWD/build-run/pet-screenshot.png"
painted=0
for _ in $(seq 120); do
  sleep 0.25
  kill -0 "$pet" 2>/dev/null || { echo "The pet ended early." >&2; wait "$pet"; exit 1; }
  id=$(xdotool search --onlyvisible --name '^Zub Desktop Pet$' 2>/dev/null | head -n 1) || continue
  [ -n "$id" ] || continue
  eval "$(xdotool getwindowgeometry --shell "$id")"
  import -window root "$shot" 2>/dev/null || continue
  window="${WIDTH}x${HEIGHT}+${X}+${Y}"
  share=$(convert "$shot" -crop "$window" +repage -fuzz 6% -fill black -opaque "$backdrop" \
    -fill white +opaque black -colorspace gray -format '%[fx:mean]' info: 2>/dev/null) || continue
  bubble=$(convert "$shot" -crop "$window" +repage -fuzz 5% -fill white -opaque white -fill black +opaque white \
    -colorspace gray -format '%[fx:mean]' info: 2>/dev/null) || continue
  if awk -v s="$share" -v b="$bubble" 'BEGIN { exit !(s > 0.08 && b > 0.01) }'; then
    sleep 0.5 # the picture's first frames
    import -window root "$shot" 2>/dev/null && painted=1
    break
  fi
done
[ "$painted" = 1 ] || echo "The pet did not show within 30 s; the screenshot shows what there was." >&2
echo "No display was available: the pet runs on the virtual display $display (Xvfb)."
echo "Screenshot of the running pet: $shot"
echo "Press Ctrl+C to stop it."
wait "$pet"
