#!/usr/bin/env bash
# Builds and runs the download benchmark. Every figure runs to a verified
# file, as a user waits for it: DownloadManager (in zorv_demo_fetch, and in a
# process that shows the window) against curl -o and md5sum, on files served
# over loopback, in pairs of alternating order, each side on an emptied
# folder. Options go to bench_download:
#   --size-mib N (default 512)  --pairs K (default 10)  --dir PATH
#   --series fetch,parallel,link,startup (default all four; md5 on request)
# The link figure runs in a private network namespace whose loopback is
# shaped to 800 Mbit/s (a tc token bucket); it needs root, ip and tc, and is
# skipped with a line otherwise. The start-up figure is bench_startup's
# (scripts/bench-startup.sh has its options). Ends with the table of figures.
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

series="fetch,parallel,link,startup"
pairs=()
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --series) series="$2"; shift 2 ;;
        --series=*) series="${1#--series=}"; shift ;;
        --pairs) pairs=(--pairs "$2"); args+=("$1" "$2"); shift 2 ;;
        --pairs=*) pairs=("$1"); args+=("$1"); shift ;;
        *) args+=("$1"); shift ;;
    esac
done
has() { case ",$series," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
loopback=$(tr ',' '\n' <<<"$series" | grep -Ev '^(link|startup)$' | paste -sd, - || true)

targets=(bench_download)
has startup && targets+=(bench_startup)
cmake --build "$build" --target "${targets[@]}" --parallel 2

work=$(mktemp -d)
ns="zorv-bench-$$"
cleanup() {
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The lines after a run's last empty line are its figures.
figures() { awk 'NF == 0 { n = 0; delete l; next } { l[n++] = $0 } END { for (i = 0; i < n; i++) print l[i] }' "$1"; }

if [ -n "$loopback" ]; then
    "$build/bench/bench_download" --series "$loopback" "${args[@]}" | tee "$work/loopback"
    figures "$work/loopback" >>"$work/table"
fi
if has link; then
    if [ "$(id -u)" = 0 ] && command -v ip >/dev/null 2>&1 && command -v tc >/dev/null 2>&1 &&
        ip netns add "$ns" 2>/dev/null; then
        ip netns exec "$ns" ip link set lo up
        # Packets on loopback are up to 64 KiB; the bucket holds 16 of them.
        ip netns exec "$ns" tc qdisc add dev lo root tbf rate 800mbit burst 1mb latency 100ms
        ip netns exec "$ns" "$build/bench/bench_download" --series link --link-mbit 800 "${args[@]}" | tee "$work/link"
        figures "$work/link" >>"$work/table"
    else
        echo "a link of 800 Mbit/s: skipped (needs root, ip netns and tc)" | tee -a "$work/table"
    fi
fi
if has startup; then
    "$build/bench/bench_startup" --series startup "${pairs[@]}" | tee "$work/startup"
    figures "$work/startup" >>"$work/table"
fi

echo
echo "== Figures"
cat "$work/table"
