#!/usr/bin/env bash
# Runs the demo's window on a virtual X display (Xvfb), drives it with
# xdotool, and takes a screenshot of every stage: the options page with the
# versions from the demo service, detection, download, installation,
# completion ("Run ZorvLauncher" is then pressed and must start the installed
# launcher), and, in a second run whose Render installer fails on request
# (ZORV_SAMPLE_INSTALL_FAIL), the error page.
#
#   tools/demo-service/demo-screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to ./build (target zorv_demo built), OUT_DIR to
# docs/screenshots, where the pictures are demo-<n>-<stage>.png. Each run uses
# a demo folder of its own below a temporary folder. The window is clicked at
# the places of its controls on a first installation, measured from the
# window's corners; a stage that does not show up in the window's log ends
# the script with an error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/docs/screenshots}"
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac

for tool in xvfb-run xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "demo-screenshots: $tool is missing (scripts/setup-deps.sh)" >&2; exit 1; }
done
if [ -z "${ZORV_SCREENSHOT_DISPLAY:-}" ]; then
    ZORV_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
fi

work="$(mktemp -d)"
run_pid=""
finish() {
    if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
        kill "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    rm -rf -- "$work"
}
trap finish EXIT
mkdir -p "$out"

fail() {
    echo "demo-screenshots: $*" >&2
    if [ -f "${console:-}" ]; then tail -n 20 "$console" >&2; fi
    exit 1
}

# Starts the demo's window in a fresh demo folder; extra VAR=value arguments
# reach the installer and the sample installers.
start_window() {
    demo="$work/$1"
    shift
    console="$demo/logs/window-console.log"
    env "$@" ZORV_DEMO_RATE=1024 "$here/run-demo.sh" --build "$build" --dir "$demo" --window \
        >"$work/run.out" 2>&1 &
    run_pid=$!
}

wait_for() {
    local text="$1" tenths=$(($2 * 10))
    for _ in $(seq 1 "$tenths"); do
        if grep -qF -- "$text" "$console" 2>/dev/null; then return 0; fi
        kill -0 "$run_pid" 2>/dev/null || fail "the demo ended before \"$text\""
        sleep 0.1
    done
    fail "no \"$text\" within $2 s"
}

window_geometry() {
    local id
    id="$(xdotool search --sync --onlyvisible --name '^Zorv Installer$' | head -n 1)"
    eval "$(xdotool getwindowgeometry --shell "$id")"
}

# Clicks dx pixels left of the window's right edge, dy pixels above its
# bottom edge (negative dy: below its top edge).
click() {
    window_geometry
    local y=$((Y + HEIGHT - $2))
    if [ "$2" -lt 0 ]; then y=$((Y - $2)); fi
    xdotool mousemove $((X + WIDTH - $1)) "$y" click 1
}

shot() {
    window_geometry
    import -window "$WINDOW" "$work/shot.png"
    # 64 colours are plenty for this palette and keep the files small.
    convert "$work/shot.png" -colors 64 -strip "PNG8:$out/demo-$1.png"
    echo "   $out/demo-$1.png (${WIDTH}x${HEIGHT})"
}

wait_until_ended() {
    for _ in $(seq 1 300); do
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$run_pid" 2>/dev/null && fail "the window did not close"
    wait "$run_pid" || true
    run_pid=""
}

# Controls of a first installation: the agreement box, and the main button at
# the bottom right ("Install Now", "Run ZorvLauncher"); the window's close
# button at the top right.
tick_agreement() { window_geometry; xdotool mousemove $((X + 64)) $((Y + HEIGHT - 116)) click 1; }
press_main_button() { click 80 45; }
close_window() { click 16 -16; }

echo "== A successful installation"
start_window demo
wait_for 'Updated version for "ZorvRender"' 60
wait_for 'Updated version for "ZorvLauncher"' 10
tick_agreement
sleep 0.5
shot 1-options
press_main_button
wait_for "Starting detection stage" 10
shot 2-detection
wait_for "Started downloading" 20
sleep 2
shot 3-download
wait_for "Installation progress for ZorvLauncher: 50%" 60
shot 4-install
wait_for "Showing completion stage" 60
sleep 1
shot 5-completion
press_main_button
wait_until_ended
launcher_log="$demo/home/.local/share/ZorvLauncher/logs/launcher.log"
grep -q "started: " "$launcher_log" 2>/dev/null || fail "\"Run ZorvLauncher\" did not start the installed launcher"
echo "   the completion page started the installed launcher"

echo "== An installation that fails (ZORV_SAMPLE_INSTALL_FAIL=ZorvRender)"
start_window demo-failing ZORV_SAMPLE_INSTALL_FAIL=ZorvRender
wait_for 'Updated version for "ZorvRender"' 60
wait_for 'Updated version for "ZorvLauncher"' 10
tick_agreement
sleep 0.5
press_main_button
wait_for "Showing error stage due to installation failure" 90
sleep 1
shot 6-error
close_window
wait_until_ended
