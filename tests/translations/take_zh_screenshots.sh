#!/usr/bin/env bash
# Takes the Chinese screenshots of docs/screenshots/zh-CN on a virtual X
# display with a Chinese locale (the CJK font comes from Debian's
# fonts-noto-cjk): take_zh_screenshots.sh <build folder> [output folder]
set -euo pipefail
build=${1:?build folder}
out=${2:-$(cd "$(dirname "$0")/../.." && pwd)/docs/screenshots/zh-CN}
cmake --build "$build" --target zh_screenshots -j2
work=$(mktemp -d)
chmod 777 "$work"
# -ac: the driver may drop to an ordinary user, who cannot read root's
# X authority file.
LANG=zh_CN.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24 -ac" \
    "$build/tests/translations/zh_screenshots" "$work"
mkdir -p "$out"
for f in "$work"/*.png; do
    # Small files for the repository; the glyph edges need more colours than
    # the English shots.
    convert "$f" -colors 128 -strip "PNG8:$out/$(basename "$f")"
done
rm -rf "$work"
ls -l "$out"
