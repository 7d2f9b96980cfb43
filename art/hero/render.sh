#!/usr/bin/env bash
# Renders the site's hero picture: the real pet (build/zub-desktop-pet) living on a
# desktop-like scene (wallpaper, a few app windows) on a virtual display with a window
# manager and a compositor, grabbed from the screen and made small.
# Needs the built shell (scripts/build.sh) and the project's set-up packages
# (Xvfb, openbox, xcompmgr, hsetroot, xdotool, wmctrl, ImageMagick, librsvg2-bin,
# chromium).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/../.."
out="$root/web-pet/assets/hero-desktop-scene.png"
pet="$root/build/zub-desktop-pet"
width=1600
height=900

[ -x "$pet" ] || { echo "build the shell first: scripts/build.sh" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

display=":$((300 + RANDOM % 400))"
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display" HOME="$work" XDG_RUNTIME_DIR="$work" APPDATA="$work/appdata"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
unset WAYLAND_DISPLAY LOCALAPPDATA
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

# The compositor draws only the root pixmap named by _XROOTPMAP_ID (a plain background
# colour never shows under it); hsetroot sets one.
rsvg-convert --width "$width" --height "$height" --format png --output "$work/wallpaper.png" "$here/wallpaper.svg"
hsetroot -fill "$work/wallpaper.png" >/dev/null
xcompmgr >/dev/null 2>&1 &
pids+=($!)

# App windows: place and size them by their titles once they are mapped.
open_window() { # file title x y w h
  # A fresh profile would offer to translate the Chinese page.
  mkdir -p "$work/chromium-$1/Default"
  echo '{"translate":{"enabled":false}}' > "$work/chromium-$1/Default/Preferences"
  chromium --no-sandbox --test-type --disable-gpu --no-first-run --lang=zh-CN \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-features=Translate,TranslateUI --user-data-dir="$work/chromium-$1" \
    --app="file://$here/$1" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 150); do wmctrl -l | grep -q " $2\$" && break; sleep 0.2; done
  wmctrl -F -r "$2" -e "0,$3,$4,$5,$6"
}
open_window notes.html "便签 - 今日待办" 150 110 440 370
open_window photos.html "相册 - 我的宠物" 900 80 560 340
open_window player.html "音乐" 1040 600 380 120

# The pet, restored between the windows near the bottom.
mkdir -p "$APPDATA/ZubDesktopPet"
cat > "$APPDATA/ZubDesktopPet/pet-state.json" <<JSON
{
  "name": "小黄鸭",
  "mode": "idle",
  "x": 790,
  "y": 612,
  "mood": 80,
  "intimacy": 12,
  "customPetImage": null,
  "savedAt": 1765000000000
}
JSON
"$pet" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 150); do xdotool search --onlyvisible --name "^Zub Desktop Pet$" >/dev/null 2>&1 && break; sleep 0.2; done
pet_window=$(xdotool search --onlyvisible --name "^Zub Desktop Pet$" | head -1)

# Keep the cursor moving just on the pet's anchor point, so it stands and looks.
for step in $(seq 12); do
  info=$(xwininfo -id "$pet_window")
  left=$(awk '/Absolute upper-left X/ { print $NF }' <<< "$info")
  top=$(awk '/Absolute upper-left Y/ { print $NF }' <<< "$info")
  xdotool mousemove $((left + 140 + (step % 2) * 4)) $((top + 174))
  sleep 0.5
done

import -window root "$work/screen.png"
convert "$work/screen.png" -resize 1440x810 -colors 160 -strip "PNG8:$out"
echo "wrote $out ($(wc -c < "$out") bytes)"
