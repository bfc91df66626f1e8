#!/bin/bash
# Installs the build into a temporary DESTDIR and checks the files it puts
# there, then validates the desktop entry and the metainfo when their tools
# are installed.
# Usage: install-tree.sh <build-dir> <prefix>
set -euo pipefail
build=$1
prefix=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

DESTDIR=$dest cmake --install "$build" >/dev/null
udev=$(grep -E '^DIVARI_UDEV_RULES_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
p=${prefix#/}
id=io.github.divari.Divari
expected=(
  "$p/bin/divari"
  "$p/share/applications/$id.desktop"
  "$p/share/metainfo/$id.metainfo.xml"
  "$p/share/man/man1/divari.1.gz"
  "$p/share/icons/hicolor/scalable/apps/$id.svg"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("$p/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
expected+=("${udev#/}/70-divari-hid.rules" "${udev#/}/70-divari-uvc-button.rules")
for doc in LICENSE THIRD-PARTY-NOTICES copyright changelog.gz README.md; do
  expected+=("$p/share/doc/divari/$doc")
done

actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ "$actual" != "$wanted" ]]; then
  echo "installed files differ from the expected list:" >&2
  diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$actual") >&2 || true
  exit 1
fi
for file in "${expected[@]}"; do
  [[ -s "$dest/$file" ]] || { echo "empty: $file" >&2; exit 1; }
done
# Each PNG is as large as its folder says.
for size in 16 22 24 32 48 64 128 256; do
  png="$dest/$p/share/icons/hicolor/${size}x${size}/apps/$id.png"
  width=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4, $7*256+$8}')
  [[ "$width" == "$size $size" ]] || { echo "$png is $width, not $size" >&2; exit 1; }
done
[[ -x "$dest/$p/bin/divari" ]] || { echo "divari is not executable" >&2; exit 1; }

skipped=0
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$dest/$p/share/applications/$id.desktop"
else
  echo "SKIP desktop entry check: desktop-file-validate is not installed (desktop-file-utils)"
  skipped=1
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$dest/$p/share/metainfo/$id.metainfo.xml"
else
  echo "SKIP metainfo check: appstreamcli is not installed (appstream)"
  skipped=1
fi
echo "installed ${#expected[@]} files as expected"
[[ $skipped -eq 0 ]] || exit 77
