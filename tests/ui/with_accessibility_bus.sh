#!/usr/bin/env bash
# Runs a window test as a screen reader on Linux would meet the window: on an
# X display (Xvfb) with the AT-SPI accessibility bus of a private D-Bus
# session, to which Qt's accessibility bridge then sends its events.
#   with_accessibility_bus.sh <test program> [arguments...]
# As root it runs the test as the user nobody: the session bus admits the
# user who started it, and the window tests drop to nobody by themselves.
# The test must need nothing of the build tree beside its program.
set -euo pipefail
for tool in dbus-run-session dbus-send xvfb-run; do
    command -v "$tool" >/dev/null || { echo "with_accessibility_bus: $tool is missing" >&2; exit 1; }
done
inner='
# The bus of assistive technology starts on its first use; Qt looks for it
# when it starts, so it is started first.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
exec xvfb-run -a -s "-screen 0 1280x800x24 -ac" env QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    ZORV_EXPECT_ATSPI=1 "$@"'
if [ "$(id -u)" = 0 ]; then
    # The checkout may lie where only root may enter (a home folder of mode
    # 0700), and so may root's TMPDIR: nobody runs a copy of the test from a
    # folder of its own under /tmp, with a temporary folder of its own there
    # (xvfb-run and the test make theirs in TMPDIR).
    copy=$(mktemp -d /tmp/zorv-atspi.XXXXXX)
    trap 'rm -rf -- "$copy"' EXIT
    mkdir -- "$copy/tmp"
    cp -- "$1" "$copy/"
    chown -R nobody: "$copy"
    test=$copy/$(basename -- "$1")
    shift
    if ! runuser -u nobody -- test -x "$test"; then
        echo "with_accessibility_bus: skipped: the user nobody cannot reach the temporary folder $copy" >&2
        exit 77
    fi
    cd "$copy"
    runuser -u nobody -- env TMPDIR="$copy/tmp" dbus-run-session -- bash -c "$inner" bash "$test" "$@"
    exit
fi
exec dbus-run-session -- bash -c "$inner" bash "$@"
