#!/usr/bin/env bash
# The product at work in one command: sets up the machine, builds into
# ./build, starts the demo installer-information service on 127.0.0.1 and
# installs the sample products from it with ZorvDeployTool, in its window when
# a display is available, on its command line otherwise. Everything it writes
# stays in ./demo (or --dir). Running it again reinstalls.
#
#   scripts/demo.sh [--cli | --window] [--fresh] [--dir DIR]
#
# The steps after the build are tools/demo-service/run-demo.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

./scripts/setup-deps.sh
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_RUNTIME_OVERRIDES=ON
fi
cmake --build build --target zorv_demo --parallel "$(nproc)"
exec tools/demo-service/run-demo.sh --build build "$@"
