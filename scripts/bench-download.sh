#!/usr/bin/env bash
# Builds and runs the download benchmark (DownloadManager against curl -o and
# md5sum on a file served over loopback). Options go to bench_download:
#   --size-mib N (default 1024)  --pairs K (default 3)  --dir PATH
# It writes up to three files of the chosen size at once into the temporary
# folder (or --dir) and removes them afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ZORV_BENCH_BUILD_DIR:-build-bench}"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_BUILD_BENCH=ON -DZORV_RUNTIME_OVERRIDES=ON
fi
cmake --build "$build" --target bench_download --parallel 2
exec "$build/bench/bench_download" "$@"
