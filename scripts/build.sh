#!/usr/bin/env bash
# Configures and builds ZorvDeployTool and its tests into ./build. This is a
# test build: the environment may override the settings of the build
# (ZORV_RUNTIME_OVERRIDES), which a release or Windows package never allows.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# A compiler cache, where the machine has one, makes rebuilds in other clones cheap.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZORV_RUNTIME_OVERRIDES=ON -DZORV_BUILD_TESTS=ON "$@"
elif ! grep -q '^ZORV_RUNTIME_OVERRIDES:BOOL=ON$' build/CMakeCache.txt; then
    # A build folder from before the option existed.
    cmake -S . -B build -DZORV_RUNTIME_OVERRIDES=ON -DZORV_BUILD_TESTS=ON "$@"
fi
cmake --build build --parallel "$(nproc)"
