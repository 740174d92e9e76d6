#!/usr/bin/env bash
# The demo on a built tree (scripts/demo.sh sets up and builds first):
# makes a demo CA and signs the sample installers with it, starts the demo
# installer-information service on 127.0.0.1, and installs the products with
# ZorvDeployTool, in its window when a display is available, else on its
# command line. Every file it writes, and every file the installer and the
# sample installers write, stays in the demo folder: HOME, the XDG folders,
# TMPDIR, the registry stand-ins, the Program Files stand-in and the drive
# list all point into it, and only the demo CA is trusted.
#
#   run-demo.sh --build BUILD_DIR [--dir DEMO_DIR] [--cli | --window] [--fresh]
#
#   --dir      the demo folder (default: demo/ in the checkout)
#   --cli      the command line even when a display is available
#   --window   the window (needs a display)
#   --fresh    remove the demo folder first (only one this script made)
#
# Settings: ZORV_DEMO_RATE (KiB/s per download, default 2048; 0: no limit),
# ZORV_SAMPLE_INSTALL_MS (how long each sample installer takes, default 3000).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

usage() {
    sed -n '11,16p' "$0" | sed 's/^# \{0,1\}//'
    exit "${1:-2}"
}
die() {
    echo "demo: $*" >&2
    exit 1
}

build="" dir="$root/demo" mode=auto fresh=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="${2:-}"; shift 2 || usage ;;
        --dir) dir="${2:-}"; shift 2 || usage ;;
        --cli) mode=cli; shift ;;
        --window) mode=window; shift ;;
        --fresh) fresh=1; shift ;;
        -h|--help) usage 0 ;;
        *) echo "demo: unknown argument $1" >&2; usage ;;
    esac
done
[ -n "$build" ] && [ -n "$dir" ] || usage
build="$(cd "$build" && pwd)" || die "no build folder $build"
for program in bin/ZorvDeployTool bin/zorv_demo_service bin/zorv_demo_fetch \
    sample-installers/ZorvLauncherSetup sample-installers/ZorvRenderSetup sample-installers/ZorvLiteSetup; do
    [ -x "$build/$program" ] || die "$build/$program is missing; build the target zorv_demo first"
done
command -v openssl >/dev/null || die "openssl is missing (scripts/setup-deps.sh)"

if [ "$mode" = auto ]; then
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then mode=window; else mode=cli; fi
fi
if [ "$mode" = window ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    die "--window needs a display (DISPLAY or WAYLAND_DISPLAY); try --cli or xvfb-run"
fi

# The folder is ours only when it is new or carries our marker, so --fresh
# never removes a folder that someone else filled.
mkdir -p -- "$dir"
dir="$(cd "$dir" && pwd)"
marker="$dir/.zorv-demo"
if [ ! -e "$marker" ] && [ -n "$(ls -A -- "$dir")" ]; then
    die "$dir is not empty and was not made by the demo; choose another --dir"
fi
if [ "$fresh" = 1 ]; then
    rm -rf -- "$dir"
    mkdir -p -- "$dir"
fi
touch "$marker"

for sub in home/.config home/.local/share home/.local/state home/.cache runtime tmp registry/user \
    registry/machine programs downloads local logs service/installers ca; do
    mkdir -p "$dir/$sub"
done
chmod 700 "$dir/runtime" "$dir/ca"

# A window needs the display's credentials, which live in the real home and
# runtime folder.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-/nonexistent}/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi
if [ "$mode" = cli ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$dir/runtime"
fi
export HOME="$dir/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
export TMPDIR="$dir/tmp"
export ZORV_REGISTRY_USER_ROOT="$dir/registry/user" ZORV_REGISTRY_MACHINE_ROOT="$dir/registry/machine"
export ZORV_PROGRAM_FILES="$dir/programs" ZORV_FIXED_DRIVES="$HOME"

launcher_exe="$ZORV_PROGRAM_FILES/Zorv/Zorv Launcher/ZorvLauncher.exe"
render_dir="$ZORV_PROGRAM_FILES/Zorv/Zorv Render"

# --- The demo CA: a root and the maker's code-signing certificate, made
# here and trusted by nothing but this demo's settings.
ca="$dir/ca"
ca_made=0
if ! { [ -f "$ca/maker.pem" ] && [ -f "$ca/maker.key" ] &&
    openssl x509 -in "$ca/root.pem" -noout -checkend 86400 >/dev/null 2>&1 &&
    openssl x509 -in "$ca/maker.pem" -noout -checkend 86400 >/dev/null 2>&1; }; then
    echo "== Making the demo CA in $ca"
    rm -f -- "$ca"/*.pem "$ca"/*.key
    (
        umask 077
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
            -subj "/CN=Zorv Demo Root CA" -addext basicConstraints=critical,CA:true \
            -addext keyUsage=critical,keyCertSign -keyout "$ca/root.key" -out "$ca/root.pem" 2>/dev/null
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
            -subj "/CN=Zorv Demo Maker" -CA "$ca/root.pem" -CAkey "$ca/root.key" \
            -addext basicConstraints=critical,CA:false -addext keyUsage=critical,digitalSignature \
            -addext extendedKeyUsage=codeSigning -keyout "$ca/maker.key" -out "$ca/maker.pem" 2>/dev/null
    ) || die "openssl could not make the demo CA"
    ca_made=1
fi
thumbprint="$(openssl x509 -in "$ca/maker.pem" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g' | tr a-f A-F)"
export ZORV_TRUST_BUNDLE="$ca/root.pem" ZORV_SIGNER_THUMBPRINT="$thumbprint"

# A signed copy is kept while it still holds the built installer, so that its
# MD5 stays the same from run to run and a second run can reuse downloads.
sign_copy() {
    local src="$1" dst="$2" size
    size="$(stat -c %s -- "$src")"
    if [ "$ca_made" = 0 ] && [ -f "$dst" ] && [ "$(stat -c %s -- "$dst")" -gt "$size" ] &&
        cmp -s -n "$size" -- "$src" "$dst"; then
        return 0
    fi
    cp -- "$src" "$dst.unsigned"
    bash "$root/scripts/sign-installer.sh" --cert "$ca/maker.pem" --key "$ca/maker.key" "$dst.unsigned"
    mv -f -- "$dst.unsigned" "$dst"
    echo "   signed $dst"
}
echo "== Signing the sample installers with the demo CA"
installers="$dir/service/installers"
sign_copy "$build/sample-installers/ZorvLauncherSetup" "$installers/ZorvLauncherSetup"
sign_copy "$build/sample-installers/ZorvRenderSetup" "$installers/ZorvRenderSetup"
cp -- "$build/sample-installers/catalog.ini" "$installers/catalog.ini"
# The service has no endpoint for Lite: it is handed over as a local file.
sign_copy "$build/sample-installers/ZorvLiteSetup" "$dir/local/ZorvLiteSetup"

# --- The service, stopped (by its process id) however this script ends.
service_pid=""
stop_service() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    service_pid=""
}
# The installer runs in the background, so that a signal reaches these traps
# at once (bash holds them back while a foreground command runs).
installer_pid=""
stop_installer() {
    if [ -n "$installer_pid" ] && kill -0 "$installer_pid" 2>/dev/null; then
        # A product installer it runs would carry on alone.
        local children
        children="$(pgrep -P "$installer_pid" || true)"
        kill "$installer_pid" 2>/dev/null || true
        wait "$installer_pid" 2>/dev/null || true
        if [ -n "$children" ]; then kill $children 2>/dev/null || true; fi
    fi
    installer_pid=""
}
trap 'stop_installer; stop_service' EXIT
trap 'exit 130' INT TERM

# Runs ZorvDeployTool with its output on the terminal and in the console log
# named first; sets status to its exit code.
run_installer() {
    local console="$1" tee_pid
    shift
    exec 3> >(tee -a "$console")
    tee_pid=$!
    "$build/bin/ZorvDeployTool" "$@" >&3 2>&1 &
    installer_pid=$!
    exec 3>&-
    status=0
    wait "$installer_pid" || status=$?
    installer_pid=""
    # The last lines, unless a program that the installer started keeps the
    # output open.
    for _ in $(seq 1 20); do
        kill -0 "$tee_pid" 2>/dev/null || break
        sleep 0.1
    done
}

service_log="$dir/service/service.log"
rm -f -- "$dir/service/port"
"$build/bin/zorv_demo_service" --catalog "$installers/catalog.ini" --port-file "$dir/service/port" \
    --rate "${ZORV_DEMO_RATE:-2048}" >>"$service_log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
    [ -s "$dir/service/port" ] && break
    kill -0 "$service_pid" 2>/dev/null || die "the demo service did not start; see $service_log"
    sleep 0.1
done
[ -s "$dir/service/port" ] || die "the demo service did not start in time; see $service_log"
port="$(cat "$dir/service/port")"
service_url="http://127.0.0.1:$port"
echo "== Demo service on $service_url (pid $service_pid, log $service_log)"

export ZORV_SERVICE_URL="$service_url"
# Usage events go to the demo service too, never to a real collector.
export ZORV_GA4_ENDPOINT="$service_url/mp/collect"
export ZORV_SENSORS_URL_PRODUCTION="$service_url/sa?project=production"
export ZORV_SENSORS_URL_TEST="$service_url/sa?project=default"

# For a look around afterwards: the launcher in the demo's surroundings.
{
    echo '#!/usr/bin/env bash'
    echo '# Starts the installed demo launcher with the settings of the demo.'
    for name in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME TMPDIR \
        ZORV_REGISTRY_USER_ROOT ZORV_REGISTRY_MACHINE_ROOT ZORV_PROGRAM_FILES ZORV_FIXED_DRIVES; do
        printf 'export %s=%q\n' "$name" "${!name}"
    done
    printf 'exec %q "$@"\n' "$launcher_exe"
} >"$dir/run-launcher.sh"
chmod +x "$dir/run-launcher.sh"

status=0
if [ "$mode" = cli ]; then
    echo "== 1/3 Downloading the installers from the service (the product's downloader, as the window uses it)"
    fetched="$dir/downloads/fetched.txt"
    "$build/bin/zorv_demo_fetch" --target "$dir/downloads" ZorvLauncher ZorvRender >"$fetched" ||
        die "the download failed; see above and $service_log"
    launcher_installer="$(sed -n 's/^ZorvLauncher=//p' "$fetched")"
    render_installer="$(sed -n 's/^ZorvRender=//p' "$fetched")"
    # A download is a plain file on Linux; running it is the user's decision.
    chmod u+x -- "$launcher_installer" "$render_installer"

    echo "== 2/3 Installing with the command line of ZorvDeployTool"
    args=(--agreeEula=true "--launcherPath=$launcher_installer" "--renderPath=$render_installer"
        "--litePath=$dir/local/ZorvLiteSetup" --isForCurrentUser=false "--installPath=$render_dir"
        "--workspacePath=$HOME/Zorv WorkSpace" "--logDirPath=$dir/logs")
    printf '   %q' "$build/bin/ZorvDeployTool" "${args[@]}"
    echo
    run_installer "$dir/logs/deploy-console.log" "${args[@]}"
    echo "   ZorvDeployTool exit code: $status"

    if [ "$status" = 0 ]; then
        echo "== 3/3 Starting the installed launcher, as the completion page's \"Run ZorvLauncher\" does"
        "$launcher_exe" || status=$?
    fi
else
    echo "== The installer window: choose, press \"Install Now\", and close the window when it is done"
    run_installer "$dir/logs/window-console.log"
    echo "   ZorvDeployTool exit code: $status"
fi

stop_service

newest() { ls -t -- "$@" 2>/dev/null | head -n 1; }
show() { printf '   %-20s %s\n' "$1" "$2"; }
# The install folder a sample installer recorded (the registry stand-in
# writes one value per line).
recorded_folder() {
    local key
    for key in "$dir/registry/user/$1.json" "$dir/registry/machine/$1.json"; do
        [ -f "$key" ] && sed -n 's/^ *"InstallPath": "\(.*\)",\{0,1\}$/\1/p' "$key"
    done
    return 0
}
echo
echo "== Where things are (demo folder $dir)"
echo "   Installed (as recorded by the installers):"
found=0
while IFS='|' read -r name key program; do
    while IFS= read -r folder; do
        if [ -n "$folder" ] && [ -x "$folder/$program" ]; then
            show "$name" "$folder/$program"
            found=1
        fi
    done < <(recorded_folder "$key")
done <<'PRODUCTS'
Zorv Launcher|Software/Zorv/Zorv Launcher|ZorvLauncher.exe
Zorv Render|Software/Zorv Render/Render|zorv_launcher.exe
Zorv Lite|Software/Zorv/Zorv Lite|ZorvLite.exe
PRODUCTS
if [ "$found" = 0 ]; then show "" "(nothing)"; fi
echo "   Logs:"
show "deployment log" "$(newest "$dir"/logs/zorv_deploy_*.log "$TMPDIR"/ZorvLogs/zorv_deploy_*.log)"
show "installer logs" "$dir/logs/*_setup.log, $TMPDIR/ZorvLogs/*_setup.log"
if [ "$mode" = window ]; then show "window's log" "$(newest "$TMPDIR"/ZorvLogs/deploy_tool_*.log)"; fi
show "console output" "$dir/logs/$([ "$mode" = cli ] && echo deploy || echo window)-console.log"
show "service log" "$service_log"
show "launcher's own log" "$XDG_DATA_HOME/ZorvLauncher/logs/launcher.log"
show "records" "$dir/registry (the registry stand-in)"
if [ -x "$launcher_exe" ]; then echo "   Run the launcher again: $dir/run-launcher.sh"; fi
exit "$status"
