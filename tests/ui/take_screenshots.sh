#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots on a virtual X display: the
# options page states, then every stage and error page of a run against the
# loopback service: take_screenshots.sh <build folder> [output folder]
# Three sets: at 100 % (a display of 96 DPI), at 150 % (144 DPI, in
# 150-percent/) and in high contrast (high-contrast/, through GTK_THEME, the
# Linux stand-in for the system's setting).
set -euo pipefail
build=${1:?build folder}
out=${2:-$(cd "$(dirname "$0")/../.." && pwd)/docs/screenshots}
cmake --build "$build" --target ui_screenshots ui_stage_screenshots -j2

shots() {  # shots <folder> <DPI of the display> [VAR=value...]
    local folder=$1 dpi=$2 work driver f
    shift 2
    work=$(mktemp -d)
    chmod 777 "$work"
    for driver in ui_screenshots ui_stage_screenshots; do
        # -ac: the driver may drop to an ordinary user, who cannot read root's
        # X authority file.
        env QT_QPA_PLATFORM=xcb "$@" xvfb-run -a -s "-screen 0 1600x1000x24 -ac -dpi $dpi" \
            "$build/tests/ui/$driver" "$work"
    done
    mkdir -p "$folder"
    for f in "$work"/*.png; do
        # Small files for the repository: 64 colours are plenty for this palette.
        convert "$f" -colors 64 -strip "PNG8:$folder/$(basename "$f")"
    done
    rm -rf "$work"
    ls -l "$folder"
}
shots "$out" 96
shots "$out/150-percent" 144
shots "$out/high-contrast" 96 GTK_THEME=HighContrast
