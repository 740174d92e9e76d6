#!/usr/bin/env bash
# Builds and runs the start-up benchmark: ZorvDeployTool from exec to its
# window shown against a bare QApplication + QMainWindow, in pairs of
# alternating order (offscreen platform unless QT_QPA_PLATFORM says
# otherwise), and the processor time of ZorvDeployTool while it polls an
# installer's progress file. Options go to bench_startup:
#   --pairs K (default 20)  --poll-runs N (default 10)  --poll-seconds S (default 5)
#   --series startup,poll
# Uses the same build folder as scripts/bench-download.sh, whose
# ZorvDeployTool can end right after its first show (only there, and only
# when ZORV_BENCH_EXIT_AFTER_SHOW is set).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ZORV_BENCH_BUILD_DIR:-build-bench}"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_BUILD_BENCH=ON -DZORV_RUNTIME_OVERRIDES=ON
fi
cmake --build "$build" --target bench_startup --parallel 2
exec "$build/bench/bench_startup" "$@"
