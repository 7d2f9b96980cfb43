#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root (dpkg -x) and checks what it
# installs: the program, a valid desktop entry, the icons in every size, the GNOME Shell
# extensions, complete Depends, and the pet service with its systemd user unit.
# Usage: package_test.sh <build folder> <version>
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb="$scratch/out/zub-desktop-pet_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$scratch/out"; fail "no $(basename "$deb")"; exit 1; }

root="$scratch/root"
dpkg -x "$deb" "$root"

# Files, by path in the package.
[ -x "$root/usr/bin/zub-desktop-pet" ] || fail "the program is not in /usr/bin"
entry="$root/usr/share/applications/app.zubpet.desktop.desktop"
[ -f "$entry" ] || fail "no desktop entry"
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/app.zubpet.desktop.png"
  if [ ! -f "$icon" ]; then fail "no ${size}px icon"; continue; fi
  # The PNG header holds width and height as big-endian 32-bit numbers at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$width x $height" = "$size x $size" ] || fail "the ${size}px icon is $width x $height"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/app.zubpet.desktop.svg" ] || fail "no scalable icon"
unexpected=$(cd "$root" && find . -type f | grep -vE '^\./usr/(bin/zub-desktop-pet|share/applications/|share/icons/hicolor/|lib/systemd/user/|bin/zub-pet-service|share/zub-desktop-pet/|share/gnome-shell/extensions/)' || true)
[ -z "$unexpected" ] || fail "files that are not the program's: $unexpected"

# The GNOME Shell extensions, where GNOME looks for extensions of every user, each in the
# folder named after its uuid and for the GNOME versions that can read its script.
for ext in "pointer43@zubpet.app:43,44" "pointer@zubpet.app:45,46,47"; do
  uuid=${ext%%:*}
  folder="$root/usr/share/gnome-shell/extensions/$uuid"
  [ -f "$folder/extension.js" ] || fail "no extension.js for $uuid"
  if [ -f "$folder/metadata.json" ]; then
    got=$(node -e 'const m = JSON.parse(require("fs").readFileSync(process.argv[1])); console.log(m.uuid + ":" + m["shell-version"].join(","))' "$folder/metadata.json")
    [ "$got" = "$ext" ] || fail "metadata of $uuid: $got"
  else
    fail "no metadata.json for $uuid"
  fi
done
# GNOME 43 and 44 read extension.js as a script, 45 and later as a module.
node --input-type=commonjs --check <"$root/usr/share/gnome-shell/extensions/pointer43@zubpet.app/extension.js" || fail "pointer43's extension.js is not a script"
node --input-type=module --check <"$root/usr/share/gnome-shell/extensions/pointer@zubpet.app/extension.js" || fail "pointer's extension.js is not a module"

# The pet service: the program and its systemd user unit.
[ -x "$root/usr/bin/zub-pet-service" ] || fail "the pet service is not in /usr/bin"
unit="$root/usr/lib/systemd/user/zub-pet-service.service"
if [ -f "$unit" ]; then
  grep -qx 'ExecStart=/usr/bin/zub-pet-service --listen 127.0.0.1:8787' "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
  grep -qx 'WantedBy=default.target' "$unit" || fail "the unit is not wanted by the user's default target"
else
  fail "no systemd user unit for the pet service"
fi

# The desktop entry.
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx 'Name=Zub Desktop Pet' "$entry" || fail "Name"
grep -qx 'Name\[zh_CN\]=栗糖窝桌宠' "$entry" || fail "Name[zh_CN]"
grep -qx 'Categories=Amusement;' "$entry" || fail "Categories"
grep -qx 'Icon=app.zubpet.desktop' "$entry" || fail "Icon"
# The site's "放到我的桌面" link opens the program through its scheme.
grep -qx 'MimeType=x-scheme-handler/zubpet;' "$entry" || fail "MimeType"
grep -qx 'Exec=zub-desktop-pet %u' "$entry" || fail "Exec takes the link"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zub-desktop-pet ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
depends=$(field Depends)
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libbrotli1 libstdc++6 gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-libav fonts-noto-cjk; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# The installed program starts (its libraries resolve) and knows its command line.
status=0
"$root/usr/bin/zub-desktop-pet" --no-such-option 2>"$scratch/usage" || status=$?
[ "$status" = 2 ] && grep -q -- '--autostart on|off' "$scratch/usage" || fail "the program did not answer a wrong option with its usage (status $status)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") checked: $(cd "$root" && find . -type f | wc -l) files; Depends: $depends"
