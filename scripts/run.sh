#!/usr/bin/env bash
# Sets up the machine, builds, and runs ZorvDeployTool.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
./scripts/build.sh
exec ./build/bin/ZorvDeployTool "$@"
