#!/usr/bin/env bash
# Cross-builds the Windows backend of the platform layer and its contract
# tests with mingw-w64, and runs them under Wine in a prefix of their own
# (build-win32/wineprefix, made on the first run, headless).
#
#   scripts/test-windows-backend.sh [BUILD_DIR]     (default: build-win32)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${1:-$root/build-win32}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres osslsigncode openssl cmake; do
    command -v "$tool" >/dev/null || { echo "test-windows-backend: $tool is missing (scripts/setup-deps.sh)" >&2; exit 1; }
done
[ -d /usr/src/googletest/googletest ] || { echo "test-windows-backend: /usr/src/googletest is missing" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S tests/contract -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
fi
cmake --build "$build" --parallel "$(nproc)"

wineserver="$(command -v /usr/lib/wine/wineserver64 wineserver 2>/dev/null | head -n1 || true)"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The prefix's own wineserver, and only it, goes when the run ends.
trap '[ -n "$wineserver" ] && "$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows-backend: creating the Wine prefix"
    wineboot_cmd=("$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)" wineboot --init)
    "${wineboot_cmd[@]}" >/dev/null 2>&1
    [ -n "$wineserver" ] && "$wineserver" -w
fi

bash tests/contract/run-contract.sh wine "$build/contract_tests.exe" "$build/contract_payload.exe"
