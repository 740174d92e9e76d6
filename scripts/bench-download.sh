#!/usr/bin/env bash
# Builds and runs the download benchmark: DownloadManager and zorv_demo_fetch
# against curl -o and md5sum on files served over loopback, in pairs of
# alternating order, each side on an emptied folder. Options go to
# bench_download:
#   --size-mib N (default 1024)  --fetch-size-mib M (default 512)
#   --pairs K (default 10)  --dir PATH  --series fetch,transfer,parallel,md5
# At most three files of the chosen size exist at once (in the temporary
# folder or --dir); they are removed between the sides and at the end.
# The start-up and polling figures: scripts/bench-startup.sh.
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
cmake --build "$build" --target bench_download --parallel 2
exec "$build/bench/bench_download" "$@"
