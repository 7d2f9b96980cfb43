#!/usr/bin/env bash
# Installs everything the pet needs to build, run and be tested on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libxi-dev nlohmann-json3-dev libbrotli-dev libgtest-dev
  # the benchmarks' native floor: a small cairo window
  libcairo2-dev
  # the pet service: HTTP, store, photo cutout, transparent VP9 clips
  libcpp-httplib-dev libsqlite3-dev libopencv-dev libopencv-dnn-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libvpx-dev
  # the pet service: SHA-256 for the media files' content names
  libssl-dev
  # run: VP9 with alpha in WebKitGTK (without it the clip plays on a black box)
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-libav
  # run: Chinese text in the bubble and the menu, the file chooser's icons
  fonts-noto-cjk adwaita-icon-theme dbus-x11
  # a virtual desktop for headless machines and the end-to-end tests
  xvfb xauth openbox xcompmgr xdotool x11-utils x11-xserver-utils wmctrl imagemagick
  # two monitors for the end-to-end tests: Xorg with the dummy driver (Xvfb shows GTK one)
  xserver-xorg-core xserver-xorg-video-dummy
  # the pet on Wayland: layer-shell surfaces to build with; a headless sway and grim to test on
  libgtk-layer-shell-dev sway grim
  # GNOME's compositor (a headless GNOME Shell with XWayland) to test the pet and its
  # GNOME Shell extension on
  gnome-shell xwayland
  # a desktop picture xcompmgr draws behind the pet (it ignores a plain root colour);
  # also the wallpaper of the site's hero picture
  hsetroot
  # checking the desktop entry of the Debian package
  desktop-file-utils
  # re-rendering the default pet picture from its drawing
  librsvg2-bin
  # browser tests of the page
  chromium
  # checking clips and benchmarking the service against a static server
  ffmpeg wrk nginx-light
  # real nature photos behind the synthetic subjects of the cut-out benchmark
  mate-backgrounds
  # the cut-out benchmark's busy backdrops (a launch tower, gravel, grass) and the real photos
  # of its contact sheet (a cat's face, a person, a cup, a camera man)
  python3-skimage
  # a tiny salient-object model the cut-out tests write for themselves
  python3-onnx
  # the pet service's shared store: libpq to build; the server for tests that start their own
  libpq-dev postgresql
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's Chromium; never let a package fetch a browser of its own.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
