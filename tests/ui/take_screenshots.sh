#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots on a virtual X display: the
# options page states, then every stage and error page of a run against the
# loopback service: take_screenshots.sh <build folder> [output folder]
set -euo pipefail
build=${1:?build folder}
out=${2:-$(cd "$(dirname "$0")/../.." && pwd)/docs/screenshots}
cmake --build "$build" --target ui_screenshots ui_stage_screenshots -j2
work=$(mktemp -d)
chmod 777 "$work"
# -ac: the driver may drop to an ordinary user, who cannot read root's
# X authority file.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24 -ac" "$build/tests/ui/ui_screenshots" "$work"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24 -ac" "$build/tests/ui/ui_stage_screenshots" "$work"
mkdir -p "$out"
for f in "$work"/*.png; do
    # Small files for the repository: 64 colours are plenty for this palette.
    convert "$f" -colors 64 -strip "PNG8:$out/$(basename "$f")"
done
rm -rf "$work"
ls -l "$out"
