#!/usr/bin/env bash
# Runs the Windows product under Wine against services on 127.0.0.1 only:
#
#   cli     the command-line texts (--help, --version, a bad option, a missing
#           -agreeEula) compared with the Linux build, and the console of the
#           GUI-subsystem exe when it is started from cmd.exe
#   deploy  a whole command-line deployment of the sample installers, cross-built
#           and Authenticode-signed here with osslsigncode by a test maker; an
#           unsigned and an other-publisher installer are refused and never run;
#           configuration files with backslashes, in UTF-16 and in a code page
#   window  the window flow on Xvfb against the demo service, one screenshot per
#           stage into docs/screenshots/windows/, the Chinese window once, and the
#           options page at the display DPIs 96, 120, 144 and 192 (the prefix's
#           LogPixels): its size, its glyphs from their @2x images, Escape and
#           Alt+F4
#   https   the lookup and a download through Schannel from a loopback TLS server
#           whose test CA the Wine prefix trusts (and refused before it does)
#   proxy   the lookup and a download through the proxy of the system's Internet
#           settings, and a name on its bypass list going direct
#   fleet   the two steps of docs/fleet.md: the installers downloaded once with
#           --downloadTo, then deployed with the service gone from that folder
#           behind another drive letter, below spaces and Chinese characters; a
#           damaged copy refused; the result file read back; every path in
#           our own lines and in the result file with backslashes
#   signed  the release signed by scripts/build-windows.sh with a test maker's PKCS#12
#           certificate and a loopback RFC 3161 server: every exe and DLL signed and
#           stamped; under Wine the product's own check accepts the exe and names the
#           maker, refuses it with one byte changed, and calls an unsigned build unsigned;
#           the publisher check, a dead timestamp server, and the password nowhere
#   signin  the system's proxy asking for Windows sign-in (NTLM, or Negotiate and
#           NTLM), over http and https: signed in as the logged-on user, whose
#           password Samba's winbindd caches (root, unshare and winbind needed);
#           with a password the proxy refuses, or none cached, the refusal and at
#           most two failed sign-ins
#
#   scripts/test-windows.sh [cli|deploy|window|https|proxy|fleet|signed|signin]...      (default: all)
#
# Builds first: scripts/build-windows.sh --test-build (the toolchain on the very first
# run) and, for the comparison and the demo service, the Linux build in ./build.
# The Wine prefix build-windows/wineprefix is a template (made on the first run); what
# a run writes, its copy of the prefix included, goes to build-windows/test-run, which
# the next run replaces.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
run=$out/test-run
shots=$root/docs/screenshots/windows

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(cli deploy window https proxy fleet signed signin)
for g in "${groups[@]}"; do
    case "$g" in cli|deploy|window|https|proxy|fleet|signed|signin) ;; *) grep -m1 '^#   scripts/test-windows.sh' "$0" >&2; exit 2 ;; esac
done
wants() { local g; for g in "${groups[@]}"; do [ "$g" = "$1" ] && return 0; done; return 1; }

./scripts/setup-deps.sh >/dev/null
for tool in openssl osslsigncode python3 script x86_64-w64-mingw32-gcc-posix Xvfb xdotool import convert unzip; do
    command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing" >&2; exit 1; }
done
wine=$(command -v /usr/lib/wine/wine64 wine64 wine 2>/dev/null | head -n1 || true)
wineserver=$(command -v /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver 2>/dev/null | head -n1 || true)
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "test-windows: Wine is missing (apt-get install wine wine64)" >&2; exit 1; }

echo "== Building"
started=$(date +%s)
./scripts/build-windows.sh --test-build
if [ ! -f build/CMakeCache.txt ]; then ./scripts/build.sh >/dev/null; fi
cmake --build build --target ZorvDeployTool zorv_demo_service zorv_ntlm_proxy >/dev/null
echo "   builds ready after $(( $(date +%s) - started )) s"

version=$(sed -n 's/^#define ZORV_VERSION_TEXT "\(.*\)"/\1/p' src/app/windows/ZorvDeployTool.rc)
release_exe=$out/ZorvDeployTool-$version-win64/ZorvDeployTool.exe
test_dir=$out/test-dist
test_exe=$test_dir/ZorvDeployTool.exe
samples=$out/test/sample-installers
linux_exe=$root/build/bin/ZorvDeployTool
service_exe=$root/build/bin/zorv_demo_service

rm -rf "$run"
mkdir -p "$run"

# ---------------------------------------------------------------------------------------
# Wine: a prefix of our own, quiet, no Mono or Gecko installers, made once as a template
# (build-windows/wineprefix) and copied for each run, so that what one run installed or
# registered is never found by the next. Only this run's wineservers and the processes
# this script started are stopped at the end.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
template=$out/wineprefix

# Wine gives a prefix the drive Z: for the host's root. This one sees build-windows as
# D: instead and nothing of the host beyond it, so that nothing a test runs (the default
# workspace goes on the fixed drive with the most free space) can write outside it.
winpath() {  # the Windows path of a file under build-windows
    case "$1" in "$out"/*) ;; *) echo "test-windows: $1 is outside $out" >&2; exit 1 ;; esac
    local rest=${1#"$out"}
    printf 'D:%s' "${rest//\//\\}"
}

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX=$template "$wineserver" -k 2>/dev/null || true
    [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two settings make the prefix's desktop look like Windows' in the pictures. Windows has
# "Microsoft YaHei", the window's application font, and Wine has no font of that name: the
# host's CJK sans-serif stands in. Windows hides keyboard cues (focus frames, underlined
# shortcuts) until the keyboard is used, and Wine shows them from the start: bit 0x20 of
# UserPreferencesMask (Wine's default 30,00,02,80,...) is cleared. A program that faults
# gets Wine's debugger, which by default waits on a crash dialog (there is a display)
# until someone closes it; without the dialog it writes its report to the faulting
# program's standard output and ends the program, so a crash ends a test at once.
if [ ! -f "$template/.zorv-template-2" ]; then
    echo "== Creating the Wine prefix $template"
    rm -rf "$template"
    (
        export WINEPREFIX=$template
        "$wine" wineboot --init || true
        "$wineserver" -w
        "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' /t REG_SZ \
            /d 'Noto Sans CJK SC' /f
        "$wine" reg add 'HKCU\Control Panel\Desktop' /v UserPreferencesMask /t REG_BINARY \
            /d 1000028012000000 /f
        "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
        "$wineserver" -w
    ) >"$run/wineboot.log" 2>&1
    touch "$template/.zorv-template-2"
fi
export WINEPREFIX=$run/prefix
cp -a "$template" "$WINEPREFIX"
ln -sfn "$out" "$WINEPREFIX/dosdevices/d:"
rm -f "$WINEPREFIX/dosdevices/z:"
# The sample installers and the launcher they install are Qt programs: copies of them
# run from folders the installer chooses, so the Qt DLLs are on the prefix's PATH.
export WINEPATH="$(winpath "$test_dir")"

# The Windows user's folders in the prefix; Wine 8 puts %TEMP% at C:\users\<name>\Temp.
wine_user_dir=$WINEPREFIX/drive_c/users/$(id -un)
wine_temp=$wine_user_dir/Temp

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "   ok    $*"; }
failed() { failures=$((failures + 1)); echo "   FAIL  $*"; }
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then pass "$what"; else failed "$what"; fi
}

# A virtual display for everything that opens one.
xvfb_display=
start_xvfb() {
    [ -n "$xvfb_display" ] && return 0
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
        pids+=($!)
        local i
        for i in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && { xvfb_display=":$n"; return 0; }
            sleep 0.1
        done
    done
    echo "test-windows: Xvfb did not start; see $run/xvfb.log" >&2
    exit 1
}

# crashed OUT ERR: true when a program whose streams went to OUT and ERR faulted, after a
# FAIL that names it. Wine writes "wine: Unhandled ..." to the standard error that the
# program shares with the programs it started (a detached launcher included), and its
# debugger writes the report to the faulting program's standard output: the thread list
# marks that program "(D)". The report is kept beside ERR as .crash.txt.
crashed() {
    local o=$1 e=$2
    grep -q '^wine: Unhandled' "$e" 2>/dev/null || return 1
    # The debugger is still writing while the program ends; its thread list comes last.
    local i who=
    for i in $(seq 1 100); do
        who=$(sed -n 's/^[0-9a-f]\{8\} (D) //p' "$o" 2>/dev/null | head -n1)
        [ -n "$who" ] && break
        sleep 0.1
    done
    cp "$o" "${e%.err}.crash.txt" 2>/dev/null || true
    failed "${who:-a program (no report from the debugger)} crashed: $(grep -m1 '^wine: Unhandled' "$e")"
    grep -m1 -A8 '^Backtrace:' "$o" 2>/dev/null | sed 's/^/     | /' || true
    echo "     the debugger's report: ${e%.err}.crash.txt"
    return 0
}

# A Windows program that hangs is a failure, not a stuck run (124: timed out).
wine_timed() { timeout -k 5 "${wine_timeout:-180}" "$wine" "$@"; }

# run_exe OUTFILE ERRFILE EXE ARGS...: runs a Windows program, sets rc.
run_exe() {
    local o=$1 e=$2; shift 2
    rc=0
    wine_timed "$@" >"$o" 2>"$e" </dev/null || rc=$?
}

# The exe makes a QApplication in both of its modes, and Qt's windows platform plugin
# is the one that works under Wine; it needs a display, even for the command line.
start_xvfb
export DISPLAY=$xvfb_display

# ---------------------------------------------------------------------------------------
group_cli() {
    echo "== 1. Command-line texts: the release exe under Wine against the Linux build"
    local dir=$run/cli
    mkdir -p "$dir/linux-runtime"
    chmod 700 "$dir/linux-runtime"
    # The same arguments on both sides; the Windows side gets a Windows path.
    local -a names=(help version bad-option no-eula)
    local -a cases=("--help" "--version" "--bogus" "-launcherPath=C:/nowhere/ZorvLauncherSetup.exe")
    normalize() {
        # Differences by nature between the two systems: the program's own path in
        # the usage line; the lines that name this machine's disks; the mapping of a
        # default path under C:/users/<name> to the console user's profile, which
        # Linux paths never take; and Qt's help option, which on Windows also
        # answers to "-?" (the column width stays the same).
        sed -e 's/\r$//' -e 's#^Usage: .* \[options\]$#Usage: ZorvDeployTool [options]#' \
            -e '/max disk :/d' -e '/get workspace path :/d' \
            -e '/\] current user name: /d' -e '/\] appDownloadDir: /d' \
            -e 's/^  -?, -h, --help /  -h, --help     /' "$1"
    }
    local i name linux_rc
    for i in "${!cases[@]}"; do
        name=${names[$i]}
        linux_rc=0
        (cd "$dir" && env XDG_RUNTIME_DIR="$dir/linux-runtime" QT_QPA_PLATFORM=offscreen \
            "$linux_exe" "${cases[$i]}" >"$dir/$name.linux.out" 2>"$dir/$name.linux.err" </dev/null) || linux_rc=$?
        run_exe "$dir/$name.win.out" "$dir/$name.win.err" "$release_exe" "${cases[$i]}"
        for stream in out err; do
            normalize "$dir/$name.linux.$stream" >"$dir/$name.linux.$stream.n"
            normalize "$dir/$name.win.$stream" >"$dir/$name.win.$stream.n"
        done
        if [ "$rc" = "$linux_rc" ] && [ "$rc" = 1 ] &&
            cmp -s "$dir/$name.linux.out.n" "$dir/$name.win.out.n" &&
            cmp -s "$dir/$name.linux.err.n" "$dir/$name.win.err.n" &&
            { [ -s "$dir/$name.win.out.n" ] || [ -s "$dir/$name.win.err.n" ]; }; then
            pass "${cases[$i]}: same output and exit code ($rc) as on Linux"
        else
            failed "${cases[$i]}: Windows exit $rc, Linux exit $linux_rc; diff:"
            diff "$dir/$name.linux.out.n" "$dir/$name.win.out.n" | sed 's/^/         /' | head -n 20 || true
            diff "$dir/$name.linux.err.n" "$dir/$name.win.err.n" | sed 's/^/         /' | head -n 20 || true
        fi
    done

    # Started from a console (cmd.exe on a terminal), the GUI-subsystem exe attaches to
    # it: help text and log lines appear there, and cmd gets the exit code. Wine's
    # console host draws on the terminal with escape sequences (a space is "erase,
    # cursor right"), turned back into plain text here.
    on_console() {  # on_console OUTFILE ARGS...
        local file=$1; shift
        console_rc=0
        # script hands its command to a shell: quote the Windows path's backslashes.
        local command
        command=$(printf '%q ' timeout -k 5 120 "$wine" cmd /c "$(winpath "$release_exe")" "$@")
        script -qefc "$command" /dev/null </dev/null >"$file.raw" 2>&1 ||
            console_rc=$?
        perl -pe 's/\e\[\?25[lh]//g; s/\e\[K\e\[(\d*)C/" " x ($1||1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' \
            "$file.raw" >"$file"
    }
    local console_rc=0
    on_console "$dir/console-help.txt" --help
    check "from cmd.exe: --help printed on the console, exit code $console_rc" \
        bash -c "[ $console_rc = 1 ] && grep -q 'Zorv Product Deployment Tool' '$dir/console-help.txt' &&
                 grep -q -- '--launcherPath <path>' '$dir/console-help.txt'"
    on_console "$dir/console-log.txt" -launcherPath=C:/nowhere/ZorvLauncherSetup.exe
    check "from cmd.exe: -launcherPath=... logged on the console, exit code $console_rc" \
        bash -c "[ $console_rc = 1 ] && grep -q 'Arg: launcherPath: C:/nowhere/ZorvLauncherSetup.exe' '$dir/console-log.txt' &&
                 grep -q 'You must agree to the EULA' '$dir/console-log.txt'"

    # Moved away from its DLLs the exe must not fail silently. Windows shows its
    # "was not found" dialog; Wine's loader names the missing DLLs on standard error
    # (its err channel, on by default) and ends the process with STATUS_DLL_NOT_FOUND.
    mkdir -p "$dir/alone"
    cp "$release_exe" "$dir/alone/"
    rc=0
    env -u WINEDEBUG -u WINEPATH timeout -k 5 60 "$wine" "$dir/alone/ZorvDeployTool.exe" --help >"$dir/alone.out" 2>"$dir/alone.err" </dev/null || rc=$?
    check "the exe alone: exit $rc, the loader names the missing Qt5Core.dll" \
        bash -c "[ $rc != 0 ] && [ $rc != 1 ] && grep -q 'Qt5Core.dll.*not found' '$dir/alone.err'"
    grep -m2 'not found' "$dir/alone.err" | sed 's/^/     | /' || true
}

# ---------------------------------------------------------------------------------------
# A test PKI: a root, the maker's code-signing certificate (whose thumbprint the test
# build is told to expect) and another publisher's under the same root.
pki=$run/pki
make_pki() {
    if [ ! -f "$pki/maker.pem" ]; then make_certificates; fi
    maker_thumbprint=$(thumbprint_of maker)
}
ca_ext=(-addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign")
sign_ext=(-addext "basicConstraints=critical,CA:false" -addext "keyUsage=critical,digitalSignature"
    -addext "extendedKeyUsage=codeSigning")
issue() {  # issue NAME SUBJECT ISSUER|- EXTENSIONS...: $pki/NAME.pem and .key, valid two days
    local name=$1 subject=$2 issuer=$3
    shift 3
    local by=()
    [ "$issuer" != - ] && by=(-CA "$pki/$issuer.pem" -CAkey "$pki/$issuer.key")
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "$subject" "${by[@]}" \
        -keyout "$pki/$name.key" -out "$pki/$name.pem" "$@" 2>/dev/null
}
thumbprint_of() { openssl x509 -in "$pki/$1.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'; }
make_certificates() {
    mkdir -p "$pki"
    issue root "/CN=Zorv Windows Test Root" - "${ca_ext[@]}"
    issue maker "/CN=Zorv Test Maker" root "${sign_ext[@]}"
    issue other "/CN=Other Publisher" root "${sign_ext[@]}"
}
# sign SIGNER IN OUT: an Authenticode signature by SIGNER, carrying its chain.
sign() {
    cat "$pki/$1.pem" "$pki/root.pem" >"$pki/$1-chain.pem"
    osslsigncode sign -certs "$pki/$1-chain.pem" -key "$pki/$1.key" -h sha256 -n "Zorv sample installer" \
        -in "$2" -out "$3" >/dev/null
}

group_deploy() {
    echo "== 2. A command-line deployment under Wine (test build, sample installers signed with osslsigncode)"
    make_pki
    local dir=$run/deploy
    mkdir -p "$dir/installers/other" "$dir/installers/unsigned"
    local p
    for p in ZorvLauncherSetup ZorvRenderSetup; do
        sign maker "$samples/$p.exe" "$dir/installers/$p.exe"
    done
    sign other "$samples/ZorvLauncherSetup.exe" "$dir/installers/other/ZorvLauncherSetup.exe"
    cp "$samples/ZorvLauncherSetup.exe" "$dir/installers/unsigned/"
    check "osslsigncode verifies the maker's signature" \
        bash -c "osslsigncode verify -CAfile '$pki/root.pem' -in '$dir/installers/ZorvLauncherSetup.exe' >'$dir/verify.txt' 2>&1"

    deploy() {  # deploy NAME LAUNCHER [RENDER]
        local name=$1 launcher=$2 render=${3:-}
        mkdir -p "$dir/$name-logs"
        local args=(--agreeEula=true "--launcherPath=$(winpath "$launcher")" --isForCurrentUser=true
            "--logDirPath=$(winpath "$dir/$name-logs")")
        [ -n "$render" ] && args+=("--renderPath=$(winpath "$render")"
            "--installPath=$(winpath "$dir/$name-render")" "--workspacePath=$(winpath "$dir/$name-workspace")")
        rc=0
        ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" ZORV_SAMPLE_INSTALL_MS=500 \
            wine_timed "$test_exe" "${args[@]}" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null || rc=$?
    }

    local marker=$dir/before
    touch "$marker"
    deploy signed "$dir/installers/ZorvLauncherSetup.exe" "$dir/installers/ZorvRenderSetup.exe"
    local deploy_log
    deploy_log=$(ls "$dir"/signed-logs/zorv_deploy_*.log 2>/dev/null | head -n1 || true)
    check "signed installers: exit code 0 (was $rc)" [ "$rc" = 0 ]
    check "signed installers: deployment log written (${deploy_log#$root/})" [ -n "$deploy_log" ]
    check "signed installers: both sample installers ran (their setup logs)" \
        bash -c "[ -s '$dir/signed-logs/ZorvLauncher_setup.log' ] && [ -s '$dir/signed-logs/ZorvRender_setup.log' ]"
    check "signed installers: the launcher is installed in the prefix" \
        bash -c "find '$WINEPREFIX/drive_c' -name ZorvLauncher.exe -newer '$marker' | grep -q ."
    if [ -n "$deploy_log" ]; then
        echo "   deployment log (last lines):"
        tail -n 6 "$deploy_log" | sed 's/^/     | /'
    fi

    # A configuration file as administrators write it on Windows: every path with
    # backslashes, lines ending in CR LF, names in any letter case (as Qt's reader and
    # Windows' own take them there). Qt's INI reader took each backslash for an escape
    # and dropped it with the character after it.
    local ini=$dir/deploy.ini
    mkdir -p "$dir/ini-logs"
    printf '[installconfig]\r\nlauncherPath=%s\r\nrenderPath=%s\r\ninstallPath=%s\r\nworkspacePath=%s\r\nlogDirPath=%s\r\nAgreeEula=true\r\n' \
        "$(winpath "$dir/installers/ZorvLauncherSetup.exe")" "$(winpath "$dir/installers/ZorvRenderSetup.exe")" \
        "$(winpath "$dir/ini-render")" "$(winpath "$dir/ini-workspace")" "$(winpath "$dir/ini-logs")" >"$ini"
    rc=0
    ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" ZORV_SAMPLE_INSTALL_MS=500 \
        wine_timed "$test_exe" "--configPath=$(winpath "$ini")" >"$dir/ini.out" 2>"$dir/ini.err" </dev/null || rc=$?
    check "configuration file with backslashes: exit code 0 (was $rc)" [ "$rc" = 0 ]
    # (The workspace is the one the first deployment recorded, whatever the file says.)
    check "configuration file with backslashes: the Launcher installer got the log folder as written" \
        grep -qF -- "-logPath=$(winpath "$dir/ini-logs")" "$dir/ini-logs/ZorvLauncher_setup.log"
    check "configuration file with backslashes: Render installed in the install path as written" \
        grep -qF -- "-installPath=$(winpath "$dir/ini-render")" "$dir/ini-logs/ZorvRender_setup.log"

    # The same file as Windows PowerShell 5.1 saves it with ">" or Out-File: UTF-16 LE with
    # its byte-order mark. It used to read as a file without values ("Loaded configuration
    # from", then the EULA refusal with agreeEula=true in it).
    local ini16=$dir/deploy-utf16.ini
    mkdir -p "$dir/ini16-logs"
    printf '[InstallConfig]\r\nlauncherPath=%s\r\nrenderPath=%s\r\ninstallPath=%s\r\nlogDirPath=%s\r\nagreeEula=true\r\n' \
        "$(winpath "$dir/installers/ZorvLauncherSetup.exe")" "$(winpath "$dir/installers/ZorvRenderSetup.exe")" \
        "$(winpath "$dir/ini16-render")" "$(winpath "$dir/ini16-logs")" |
        python3 -c 'import sys; sys.stdout.buffer.write(b"\xff\xfe" + sys.stdin.read().encode("utf-16-le"))' >"$ini16"
    rc=0
    ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" ZORV_SAMPLE_INSTALL_MS=500 \
        wine_timed "$test_exe" "--configPath=$(winpath "$ini16")" >"$dir/ini16.out" 2>"$dir/ini16.err" </dev/null || rc=$?
    check "configuration file in UTF-16 LE with its byte-order mark: exit code 0 (was $rc)" [ "$rc" = 0 ]
    check "configuration file in UTF-16 LE: Render installed in the install path it names" \
        grep -qF -- "-installPath=$(winpath "$dir/ini16-render")" "$dir/ini16-logs/ZorvRender_setup.log"
    # Saved in the Windows code page instead: refused by name, never "loaded" and empty.
    local ini1252=$dir/deploy-cp1252.ini
    printf '[InstallConfig]\r\ninstallPath=C:\\Z\xf6rv\r\nagreeEula=true\r\n' >"$ini1252"
    rc=0
    ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" \
        wine_timed "$test_exe" "--configPath=$(winpath "$ini1252")" >"$dir/ini1252.out" 2>"$dir/ini1252.err" </dev/null || rc=$?
    check "configuration file in a code page: exit code 1 (was $rc), refused by name, not loaded" bash -c "
        [ $rc = 1 ] && grep -q 'Config file cannot be read: .*deploy-cp1252\.ini' '$dir/ini1252.err' &&
        ! grep -q 'Loaded configuration from' '$dir/ini1252.err'"
    grep -h 'Config file cannot be read' "$dir/ini1252.err" | head -n 1 | sed 's/^/     | /' || true

    local case_name file
    for case_name in unsigned other; do
        file=$dir/installers/$case_name/ZorvLauncherSetup.exe
        deploy "$case_name" "$file"
        check "$case_name installer: exit code 1 (was $rc)" [ "$rc" = 1 ]
        check "$case_name installer: refused for its signature, nothing run" \
            bash -c "grep -qi 'signature' '$dir/$case_name.err' '$dir/$case_name.out' &&
                     ! ls '$dir/$case_name-logs'/*_setup.log >/dev/null 2>&1"
        grep -hi 'signature' "$dir/$case_name.err" "$dir/$case_name.out" | head -n 2 | sed 's/^/     | /' || true
    done
}

# ---------------------------------------------------------------------------------------
service_pid=
service_port=
start_service() {  # start_service DIR RATE: the demo service with the signed Windows installers
    local sdir=$1 rate=$2
    make_pki
    mkdir -p "$sdir/installers"
    sign maker "$samples/ZorvLauncherSetup.exe" "$sdir/installers/ZorvLauncherSetup.exe"
    sign maker "$samples/ZorvRenderSetup.exe" "$sdir/installers/ZorvRenderSetup.exe"
    local catalog=$sdir/installers/catalog.ini
    sed -e 's/^file=\(.*\)$/file=\1.exe/' "$out/test/sample-installers/catalog.ini" >"$catalog"
    rm -f "$sdir/port"
    "$service_exe" --catalog "$catalog" --port-file "$sdir/port" --rate "$rate" >"$sdir/service.log" 2>&1 &
    service_pid=$!
    pids+=("$service_pid")
    local i
    for i in $(seq 1 100); do
        [ -s "$sdir/port" ] && break
        sleep 0.1
    done
    [ -s "$sdir/port" ] || { echo "test-windows: the demo service did not start; see $sdir/service.log" >&2; exit 1; }
    service_port=$(cat "$sdir/port")
}

group_window() {
    echo "== 3. The window under Wine on Xvfb against the demo service"
    local dir=$run/window
    mkdir -p "$dir" "$shots"
    start_xvfb
    start_service "$dir/service" 256
    local url=http://127.0.0.1:$service_port
    local window_pid=""
    local window_name=""
    local log=""
    # Once per window: a crash is reported once.
    local crash_seen=""
    window_crashed() {
        [ -z "$crash_seen" ] && crashed "$dir/$window_name.out" "$dir/$window_name.err" && crash_seen=1
    }

    start_window() {  # start_window NAME [VAR=value...]
        local name=$1; shift
        window_name=$name
        crash_seen=""
        touch "$dir/$name.start"
        env DISPLAY="$xvfb_display" ZORV_SERVICE_URL="$url" ZORV_GA4_ENDPOINT="$url/mp/collect" \
            ZORV_SENSORS_URL_PRODUCTION="$url/sa?project=production" ZORV_SENSORS_URL_TEST="$url/sa?project=default" \
            ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" ZORV_SAMPLE_INSTALL_MS=4000 "$@" \
            "$wine" "$test_exe" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null &
        window_pid=$!
        pids+=("$window_pid")
        log=""
        local i
        for i in $(seq 1 300); do
            log=$(find "$wine_temp/ZorvLogs" -name 'deploy_tool_*.log' -newer "$dir/$name.start" 2>/dev/null | head -n1 || true)
            [ -n "$log" ] && return 0
            kill -0 "$window_pid" 2>/dev/null || break
            sleep 0.1
        done
        failed "the window wrote no diagnostic log"; return 1
    }
    wait_for() {  # wait_for TEXT SECONDS
        local i
        for i in $(seq 1 $(($2 * 10))); do
            grep -qF -- "$1" "$log" 2>/dev/null && return 0
            window_crashed && return 1
            kill -0 "$window_pid" 2>/dev/null || { failed "the window ended before \"$1\""; return 1; }
            sleep 0.1
        done
        failed "no \"$1\" in the window's log within $2 s"; return 1
    }
    # The window by its X class, which Wine takes from the exe: its title is translated.
    window_geometry() {
        local id
        id=$(DISPLAY=$xvfb_display xdotool search --onlyvisible --class '^zorvdeploytool\.exe$' 2>/dev/null | head -n1)
        [ -n "$id" ] || return 1
        eval "$(DISPLAY=$xvfb_display xdotool getwindowgeometry --shell "$id")"
    }
    click_at() { DISPLAY=$xvfb_display xdotool mousemove "$1" "$2" click 1; }
    # Measured from the window's corners, as on Linux: the agreement box, the main
    # button at the bottom right, the close button at the top right.
    # The agreement box sits lower or higher with the fonts the system gives the page,
    # so it is found in the picture: the last bright pixel (its border) in the column
    # of the check boxes, above the main button, is its bottom edge.
    tick_agreement() {
        window_geometry || return 1
        local top=$((HEIGHT - 260)) row
        DISPLAY=$xvfb_display import -window root -crop "1x200+$((X + 64))+$((Y + top))" "$dir/column.png"
        row=$(convert "$dir/column.png" txt:- |
            awk -F'[ ,:()]+' 'NR > 1 && $3 + $4 + $5 > 300 { row = $2 } END { print row }')
        [ -n "$row" ] || { failed "no agreement box found in the window"; return 1; }
        click_at $((X + 64)) $((Y + top + row - 6))
    }
    press_main_button() { window_geometry && click_at $((X + WIDTH - 80)) $((Y + HEIGHT - 45)); }
    close_window() { window_geometry && click_at $((X + WIDTH - 16)) $((Y + 16)); }
    shot() {
        # The window animates to each page's height: wait until it holds still.
        local i before=
        for i in $(seq 1 25); do
            window_geometry || break
            [ "$before" = "$WIDTH $HEIGHT" ] && break
            before="$WIDTH $HEIGHT"
            sleep 0.2
        done
        window_geometry || { failed "no window for the screenshot $1"; return 1; }
        DISPLAY=$xvfb_display import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$dir/shot.png"
        convert "$dir/shot.png" -colors 64 -strip "PNG8:$shots/$1.png"
        pass "screenshot $1 (${WIDTH}x${HEIGHT}): docs/screenshots/windows/$1.png"
    }
    wait_until_ended() {
        local i
        for i in $(seq 1 300); do
            kill -0 "$window_pid" 2>/dev/null || break
            window_crashed && break
            sleep 0.1
        done
        kill -0 "$window_pid" 2>/dev/null && { [ -n "$crash_seen" ] || failed "the window did not close"; return 1; }
        wait "$window_pid" || true
        # A program the window started may still fault after it is gone.
        window_crashed && return 1
        return 0
    }

    start_window english || return 0
    wait_for 'Updated version for "ZorvRender"' 90 && wait_for 'Updated version for "ZorvLauncher"' 20 || return 0
    pass "options page: versions from the demo service"
    sleep 1
    tick_agreement
    sleep 0.5
    shot 1-options
    press_main_button
    wait_for "Starting detection stage" 20 && shot 2-detection
    wait_for "Started downloading" 60 && { sleep 1; shot 3-download; }
    wait_for "Installation progress for ZorvLauncher: 50%" 120 && shot 4-install
    wait_for "Showing completion stage" 120 && { sleep 1; shot 5-completion; }
    press_main_button
    wait_until_ended
    check "\"Run ZorvLauncher\" started the installed launcher" \
        bash -c "find '$WINEPREFIX/drive_c/users' -name launcher.log -newer '$dir/english.start' -exec grep -l 'started: ' {} + | grep -q ."
    cp "$log" "$dir/window-english.log"
    echo "   the window's diagnostic log: $dir/window-english.log"
    grep -E 'stage|Started downloading|Installation progress for ZorvLauncher: 100%|completion' "$log" |
        head -n 12 | sed 's/^/     | /'

    # Wine takes the user's language from the locale of the environment.
    start_window chinese LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 || return 0
    wait_for 'Updated version for "ZorvLauncher"' 90 || return 0
    sleep 1
    shot 6-chinese
    check "Chinese window: the catalogue was loaded" grep -qi 'translat' "$log"
    close_window
    wait_until_ended

    window_scales
    kill "$service_pid" 2>/dev/null || true
}

# The options page at the display DPIs of 100, 125, 150 and 200 %, set as Windows keeps
# it (LogPixels of the user's desktop settings). The window is declared per-monitor aware
# and scales itself: its size grows with the DPI, its glyphs at 200 % are their @2x
# images, and the keys that close it reach its close handling.
window_scales() {
    local dpi expected height96= shown key
    for dpi in 96 120 144 192; do
        "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
        start_window "dpi-$dpi" || continue
        wait_for 'Updated version for "ZorvLauncher"' 90 || continue
        sleep 1
        shot "options-dpi-$dpi"
        window_geometry || continue
        expected=$((500 * dpi / 96))
        check "LogPixels $dpi: the window is $WIDTH px wide ($expected expected)" \
            bash -c "[ $WIDTH -ge $((expected - 2)) ] && [ $WIDTH -le $((expected + 2)) ]"
        if [ "$dpi" = 96 ]; then
            height96=$HEIGHT
        elif [ -n "$height96" ]; then
            expected=$((height96 * dpi / 96))
            check "LogPixels $dpi: the window is $HEIGHT px high (about $expected expected)" \
                bash -c "[ $HEIGHT -ge $((expected - 8)) ] && [ $HEIGHT -le $((expected + 8)) ]"
        fi
        [ "$dpi" = 192 ] && check_twins
        # Escape at 120, Alt+F4 at 144 DPI; the close button at the others.
        case "$dpi" in 120) key=Escape ;; 144) key=alt+F4 ;; *) key= ;; esac
        if [ -n "$key" ]; then
            DISPLAY=$xvfb_display xdotool windowfocus --sync "$(DISPLAY=$xvfb_display xdotool search --onlyvisible \
                --class '^zorvdeploytool\.exe$' | head -n1)" key "$key" 2>/dev/null || true
            shown=1
            for i in $(seq 1 100); do kill -0 "$window_pid" 2>/dev/null || { shown=0; break; }; sleep 0.1; done
            check "LogPixels $dpi: $key closed the window (through its close handling)" [ "$shown" = 0 ]
            [ "$shown" = 0 ] || close_window
        else
            close_window
        fi
        wait_until_ended
    done
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
}

# At 200 % the title strip's glyphs must be drawn from their @2x images, not blown up from
# the 100 % ones: each glyph's middle, as shown, against both.
check_twins() {
    local dir=$run/window name x ae_twin ae_blown
    DISPLAY=$xvfb_display import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$dir/dpi-192.png"
    for name in close minimize; do
        [ "$name" = close ] && x=$((WIDTH - 64)) || x=$((WIDTH - 128))
        convert "$dir/dpi-192.png" -crop "32x32+$((x + 16))+16" +repage "$dir/$name-shown.png"
        convert "resources/images/$name@2x.png" -background '#181A1F' -flatten \
            -crop 32x32+16+16 +repage "$dir/$name-twin.png"
        convert "resources/images/$name.png" -background '#181A1F' -flatten -filter Triangle -resize 200% \
            -crop 32x32+16+16 +repage "$dir/$name-blown.png"
        ae_twin=$(compare -metric AE -fuzz 4% "$dir/$name-shown.png" "$dir/$name-twin.png" null: 2>&1 || true)
        ae_blown=$(compare -metric AE -fuzz 4% "$dir/$name-shown.png" "$dir/$name-blown.png" null: 2>&1 || true)
        check "LogPixels 192: the $name glyph is its @2x image ($ae_twin pixels off; $ae_blown off the 100 % one blown up)" \
            bash -c "[ '$ae_twin' -le 4 ] && [ '$ae_blown' -gt '$ae_twin' ]"
    done
}

# ---------------------------------------------------------------------------------------
# start_front DIR ARGS...: tests/windows/service_front.py for the running demo service;
# sets front_port. Its log is DIR/front.log.
front_port=
start_front() {
    local dir=$1; shift
    rm -f "$dir/front-port"
    python3 tests/windows/service_front.py --backend "$service_port" --port-file "$dir/front-port" "$@" \
        >"$dir/front.log" 2>&1 &
    pids+=($!)
    local i
    for i in $(seq 1 100); do [ -s "$dir/front-port" ] && break; sleep 0.1; done
    [ -s "$dir/front-port" ] || { failed "the service's front did not start; see $dir/front.log"; return 1; }
    front_port=$(cat "$dir/front-port")
}

# demo_fetch DIR NAME URL: the product's DownloadManager (zorv_demo_fetch.exe, QtCore and
# QtNetwork only, so no display) fetches the launcher installer from the service at URL
# into DIR/NAME; sets rc.
demo_fetch() {
    local dir=$1 name=$2 url=$3
    mkdir -p "$dir/$name"
    rc=0
    env -u DISPLAY ZORV_SERVICE_URL="$url" timeout -k 5 180 "$wine" "$test_dir/zorv_demo_fetch.exe" \
        --target "$(winpath "$dir/$name")" ZorvLauncher >"$dir/$name.out" 2>"$dir/$name.err" </dev/null || rc=$?
}

# trust_in_prefix CERT.pem: the prefix's local-machine ROOT store trusts the certificate, as
# an administrator makes Windows trust a root (tests/windows/trust_root.c); rc set.
trust_in_prefix() {
    local der=${1%.pem}.der
    [ -f "$run/trust_root.exe" ] ||
        x86_64-w64-mingw32-gcc-posix -O2 -o "$run/trust_root.exe" tests/windows/trust_root.c -lcrypt32
    openssl x509 -in "$1" -outform DER -out "$der"
    rc=0
    env -u DISPLAY timeout -k 5 60 "$wine" "$run/trust_root.exe" "$(winpath "$der")" >"${1%.pem}.trust.out" 2>&1 </dev/null ||
        rc=$?
}

group_https() {
    echo "== 4. HTTPS through Schannel: lookup and download from a loopback TLS server"
    local dir=$run/https
    mkdir -p "$dir"
    make_pki
    # The server's test CA and certificate for 127.0.0.1.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zorv TLS Test CA" \
        -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -addext "subjectAltName=IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth" \
        -keyout "$dir/server.key" -out "$dir/server.pem" 2>/dev/null

    start_service "$dir/service" 0
    start_front "$dir" --cert "$dir/server.pem" --key "$dir/server.key" || return 0
    local url=https://127.0.0.1:$front_port
    fetch() { demo_fetch "$dir" "$1" "$url"; }
    fetch untrusted
    check "before the prefix trusts the test CA: refused (exit $rc)" bash -c "[ $rc != 0 ] && ! ls '$dir/untrusted'/*.exe >/dev/null 2>&1"
    grep -hi 'ssl\|certif\|error' "$dir/untrusted.err" | head -n 2 | sed 's/^/     | /' || true

    trust_in_prefix "$dir/ca.pem"
    check "the test CA added to the prefix's trusted root store" [ "$rc" = 0 ]
    fetch trusted
    check "after: lookup and download over TLS (exit $rc)" bash -c "[ $rc = 0 ] && ls '$dir/trusted'/ZorvLauncher/ZorvLauncherSetup.exe >/dev/null 2>&1"
    check "the installer arrived intact" cmp -s "$dir/trusted/ZorvLauncher/ZorvLauncherSetup.exe" "$dir/service/installers/ZorvLauncherSetup.exe"
    check "both requests crossed the TLS front" \
        bash -c "grep -q 'POST .*lookup\|POST /' '$dir/front.log' && grep -q 'GET /installers/' '$dir/front.log'"
}

# ---------------------------------------------------------------------------------------
# The system's proxy as Windows keeps it for WinHTTP: the binary value
# DefaultConnectionSettings (version 0x46, a counter, the flags, then the proxy and the
# bypass list, each as a length and its characters, then an empty script address).
set_system_proxy() {  # set_system_proxy SERVER BYPASS
    field() { printf '%08x' "${#1}" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
    local flags=03000000  # direct and proxy
    "$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
        /v DefaultConnectionSettings /t REG_BINARY /f \
        /d "4600000000000000${flags}$(field "$1")$(field "$2")0000000000000000" >/dev/null 2>&1
}

group_proxy() {
    echo "== 5. The system's proxy: lookup and download through it, and its bypass list"
    local dir=$run/proxy
    mkdir -p "$dir"
    start_service "$dir/service" 0
    # The service by a name that only the proxy resolves: without the proxy, no answer.
    local name=zorv-service.test
    start_front "$dir" --proxy-for "$name" || return 0
    local url=http://$name:$service_port

    set_system_proxy "127.0.0.1:$front_port" ""
    demo_fetch "$dir" through "$url"
    check "through the system's proxy: lookup and download (exit $rc)" \
        cmp -s "$dir/through/ZorvLauncher/ZorvLauncherSetup.exe" "$dir/service/installers/ZorvLauncherSetup.exe"
    check "the proxy carried the lookup and the download" \
        bash -c "grep -q 'POST http://$name:' '$dir/front.log' && grep -q 'GET http://$name:.*/installers/' '$dir/front.log'"
    sed 's/^/     | /' "$dir/front.log" | head -n 3

    local before
    before=$(wc -l <"$dir/front.log")
    set_system_proxy "127.0.0.1:$front_port" "$name"
    demo_fetch "$dir" bypassed "$url"
    check "a name on the bypass list goes direct: not found (exit $rc), the proxy saw nothing" \
        bash -c "[ $rc != 0 ] && grep -q 'not found' '$dir/bypassed.err' && [ \$(wc -l <'$dir/front.log') = $before ]"
    grep -h 'not found' "$dir/bypassed.err" | head -n 1 | sed 's/^/     | /' || true
    set_system_proxy "" ""
}

group_fleet() {
    echo "== 6. A fleet: the installers downloaded once, then deployed offline from another drive"
    local dir=$run/fleet
    mkdir -p "$dir"
    start_service "$dir/service" 0
    local url=http://127.0.0.1:$service_port

    # Step 1 of docs/fleet.md, into a folder of build-windows (D:).
    local layout=$dir/download
    rc=0
    LC_ALL=C.UTF-8 ZORV_SERVICE_URL=$url ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" \
        wine_timed "$test_exe" --region=usa "--downloadTo=$(winpath "$layout")" \
        >"$dir/download.out" 2>"$dir/download.err" </dev/null || rc=$?
    check "download once: exit code 0 (was $rc), both installers intact" bash -c "[ $rc = 0 ] &&
        cmp -s '$layout/ZorvLauncher/ZorvLauncherSetup.exe' '$dir/service/installers/ZorvLauncherSetup.exe' &&
        cmp -s '$layout/ZorvRender/ZorvRenderSetup.exe' '$dir/service/installers/ZorvRenderSetup.exe'"
    check "download once: deploy.ini names them relative to itself, with their digests" bash -c "
        grep -qx 'launcherPath=\"ZorvLauncher/ZorvLauncherSetup.exe\"' '$layout/deploy.ini' &&
        grep -qx \"launcherMd5=\$(md5sum <'$layout/ZorvLauncher/ZorvLauncherSetup.exe' | cut -c1-32)\" '$layout/deploy.ini' &&
        grep -qx \"renderMd5=\$(md5sum <'$layout/ZorvRender/ZorvRenderSetup.exe' | cut -c1-32)\" '$layout/deploy.ini'"
    grep -h '  done  ' "$dir/download.err" | sed 's/^/     | /' || true
    # Our own lines name files one way, as Windows writes them (they once mixed D:\… and D:/…).
    check "download once: each line of ours names its file with backslashes only" \
        python3 - "$dir/download.err" <<'PY'
import sys
ours = ("  done  ", "Downloading the installers into ", "Installer in place: ", "Configuration written: ",
        "Installers and their configuration file are ready: ")
lines = [l for l in open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
         if any(o in l for o in ours)]
bad = [l for l in lines if "D:\\" not in l or "/" in l.split("D:", 1)[1]]
missing = [o for o in ours if not any(o in l for l in lines)]
for l in bad:
    print("     mixed: " + l, file=sys.stderr)
for o in missing:
    print("     missing: " + o, file=sys.stderr)
sys.exit(1 if bad or missing else 0)
PY

    # The service is gone; the folder moves behind the drive letter E:, below a path with
    # spaces and Chinese characters.
    kill "$service_pid" 2>/dev/null || true
    local share="$dir/共享 盘" folder="Zorv 部署\\zorv"
    mkdir -p "$share/Zorv 部署"
    mv "$layout" "$share/Zorv 部署/zorv"
    cp -a "$share/Zorv 部署/zorv" "$share/Zorv 部署/damaged"
    printf 'X' | dd of="$share/Zorv 部署/damaged/ZorvRender/ZorvRenderSetup.exe" bs=1 seek=4000 conv=notrunc 2>/dev/null
    ln -sfn "$share" "$WINEPREFIX/dosdevices/e:"
    local result_file=$WINEPREFIX/drive_c/windows/temp/zorv-result.json
    rm -f "$result_file"

    # Step 2 of docs/fleet.md as written, the share at E:.
    install_from() {  # install_from NAME FOLDER
        rc=0
        LC_ALL=C.UTF-8 ZORV_SERVICE_URL=http://127.0.0.1:9 ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" ZORV_SAMPLE_INSTALL_MS=500 \
            wine_timed "$test_exe" "-configPath=E:\\$2\\deploy.ini" -agreeEula=true \
            "-installPath=C:\\Program Files\\Zorv\\Zorv Render" "-resultPath=C:\\Windows\\Temp\\zorv-result.json" \
            >"$dir/$1.out" 2>"$dir/$1.err" </dev/null || rc=$?
    }
    # (Other groups may have installed the launcher in this prefix before: only what
    # appears after the marker counts.)
    local marker=$dir/before
    touch "$marker"
    install_from damaged "Zorv 部署\\damaged"
    check "a damaged copy on the share: exit code 1 (was $rc), refused with the file named, nothing run" bash -c "
        [ $rc = 1 ] && grep -qE 'Installer MD5 verification failed: E:[\\\\]+Zorv 部署[\\\\]+damaged[\\\\]+ZorvRender[\\\\]+ZorvRenderSetup\\.exe' '$dir/damaged.out' '$dir/damaged.err' &&
        ! find '$WINEPREFIX/drive_c' -name ZorvLauncher.exe -newer '$marker' | grep -q ."
    grep -h 'MD5 verification failed' "$dir/damaged.out" "$dir/damaged.err" | head -n 1 | sed 's/^/     | /' || true
    check "a damaged copy: the result file's message names the file as Windows writes it" \
        python3 - "$result_file" <<'PY'
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
want = "Installer MD5 verification failed: E:\\Zorv 部署\\damaged\\ZorvRender\\ZorvRenderSetup.exe"
if r["message"] != want:
    print("     message: " + r["message"], file=sys.stderr)
sys.exit(0 if r["message"] == want and r["outcome"] == "failure" else 1)
PY

    install_from installed "$folder"
    check "from E:\\$folder with the service dead: exit code 0 (was $rc), the launcher installed" bash -c "
        [ $rc = 0 ] && find '$WINEPREFIX/drive_c' -name ZorvLauncher.exe -newer '$marker' | grep -q ."
    check "the run names its result file as given: Result written to: C:\\Windows\\Temp\\zorv-result.json" \
        bash -c "tr -d '\\r' <'$dir/installed.err' | grep -qxF '[INFO] Result written to: C:\Windows\Temp\zorv-result.json'"
    check "the result file read back: success, both products installed from E: with their digests checked" \
        python3 - "$result_file" <<'PY'
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
want = ["E:\\Zorv 部署\\zorv\\ZorvLauncher\\ZorvLauncherSetup.exe", "E:\\Zorv 部署\\zorv\\ZorvRender\\ZorvRenderSetup.exe"]
ok = (r["outcome"] == "success" and r["exitCode"] == 0 and r["message"] == "" and r["deployLog"]
      and "/" not in r["deployLog"]
      and [p["name"] for p in r["products"]] == ["ZorvLauncher", "ZorvRender"]
      and all(p["outcome"] == "installed" and p["installerExitCode"] == 0 and p["digestChecked"] is True
              and p["installerPath"] == w for p, w in zip(r["products"], want)))
if not ok:
    print(json.dumps(r, ensure_ascii=False, indent=1), file=sys.stderr)
sys.exit(0 if ok else 1)
PY

    # Two downloads into one folder at once, from two prefixes (each with a wineserver of
    # its own, so the instance guard does not keep them apart, as for two users), from a
    # service slow enough that the second starts while the first downloads: the second
    # waits for the first's lock, and the folder ends complete.
    local twice=$dir/twice second_prefix=$run/prefix-second first_pid first_rc=0 i
    cp -a "$template" "$second_prefix"
    ln -sfn "$out" "$second_prefix/dosdevices/d:"
    rm -f "$second_prefix/dosdevices/z:"
    start_service "$dir/slow-service" 64
    LC_ALL=C.UTF-8 ZORV_SERVICE_URL=http://127.0.0.1:$service_port ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" \
        wine_timed "$test_exe" --region=usa "--downloadTo=$(winpath "$twice")" \
        >"$dir/twice-first.out" 2>"$dir/twice-first.err" </dev/null &
    first_pid=$!
    for i in $(seq 1 300); do
        [ -d "$twice/ZorvLauncher" ] && break
        sleep 0.1
    done
    rc=0
    WINEPREFIX=$second_prefix LC_ALL=C.UTF-8 ZORV_SERVICE_URL=http://127.0.0.1:$service_port \
        ZORV_SIGNER_THUMBPRINT="$maker_thumbprint" \
        wine_timed "$test_exe" --region=usa "--downloadTo=$(winpath "$twice")" \
        >"$dir/twice-second.out" 2>"$dir/twice-second.err" </dev/null || rc=$?
    wait "$first_pid" || first_rc=$?
    WINEPREFIX=$second_prefix "$wineserver" -k 2>/dev/null || true
    check "two downloads into one folder at once: both exit 0 (were $first_rc and $rc), the second waited for the first" \
        bash -c "[ $first_rc = 0 ] && [ $rc = 0 ] &&
            grep -q 'Another download into D:.*twice is running; waiting for it to end' '$dir/twice-second.err'"
    grep -h 'Another download into' "$dir/twice-second.err" | head -n 1 | sed 's/^/     | /' || true
    check "two downloads into one folder at once: deploy.ini names both installers with their digests" bash -c "
        grep -qx \"launcherMd5=\$(md5sum <'$twice/ZorvLauncher/ZorvLauncherSetup.exe' | cut -c1-32)\" '$twice/deploy.ini' &&
        grep -qx \"renderMd5=\$(md5sum <'$twice/ZorvRender/ZorvRenderSetup.exe' | cut -c1-32)\" '$twice/deploy.ini'"
}

# ---------------------------------------------------------------------------------------
# The release as the maker signs it: scripts/build-windows.sh with a PKCS#12 certificate of a
# test maker (its chain: the test root, a code-signing CA, the maker), the product's own
# signature check on the result under Wine, and a watch on the password.
group_signed() {
    echo "== 7. The signed release: built with the maker's certificate, checked by the product under Wine"
    make_pki
    local dir=$run/signed
    mkdir -p "$dir"
    issue signing-ca "/CN=Zorv Test Code Signing CA" root "${ca_ext[@]}"
    issue release "/O=Zorv/CN=Zorv Release Test Maker" signing-ca "${sign_ext[@]}"
    issue tsa "/CN=Zorv Test Timestamps" root -addext "basicConstraints=critical,CA:false" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping"
    # A password that appears nowhere unless something leaks it.
    local password
    password="zorv-$(openssl rand -hex 16)"
    (umask 077 && printf '%s\n' "$password" >"$dir/password")
    openssl pkcs12 -export -inkey "$pki/release.key" -in "$pki/release.pem" -certfile "$pki/signing-ca.pem" \
        -passout "file:$dir/password" -out "$dir/release.p12"
    openssl pkcs12 -export -inkey "$pki/other.key" -in "$pki/other.pem" -certfile "$pki/root.pem" \
        -passout "file:$dir/password" -out "$dir/other.p12"
    local release_thumbprint
    release_thumbprint=$(thumbprint_of release)

    # The signing tools the build runs, through shims that write down each run's
    # arguments and environment: what any local user could have read in ps or /proc.
    local shims=$dir/shims tool
    mkdir -p "$shims"
    for tool in osslsigncode openssl; do
        printf '#!/bin/sh\n{ printf "%%s" "%s"; printf " [%%s]" "$@"; echo; env | sed "s/^/    env: /"; } >>"%s"\nexec "%s" "$@"\n' \
            "$tool" "$dir/tools.log" "$(command -v "$tool")" >"$shims/$tool"
        chmod +x "$shims/$tool"
    done

    # An RFC 3161 time-stamping authority on 127.0.0.1 (openssl ts behind a small HTTP server).
    rm -f "$dir/tsa-port"
    python3 tests/windows/timestamp_server.py --cert "$pki/tsa.pem" --key "$pki/tsa.key" \
        --chain "$pki/root.pem" --port-file "$dir/tsa-port" >"$dir/tsa.log" 2>&1 &
    pids+=($!)
    local i
    for i in $(seq 1 100); do [ -s "$dir/tsa-port" ] && break; sleep 0.1; done
    [ -s "$dir/tsa-port" ] || { failed "the timestamp server did not start; see $dir/tsa.log"; return 0; }
    local tsa_url=http://127.0.0.1:$(cat "$dir/tsa-port")/

    local dist=$out/ZorvDeployTool-$version-win64
    # release_build NAME [VAR=value...] -- ARGS...: the release build; its output in NAME.out, rc set,
    # what it made kept in NAME/ (the folder, unzipped from the zip).
    release_build() {
        local name=$1; shift
        local vars=()
        while [ "$1" != -- ]; do vars+=("$1"); shift; done
        shift
        mkdir -p "$dir/$name-tmp"
        rc=0
        # (export, not env VAR=...: a password in env's own arguments would show in ps.)
        ( export PATH="$shims:$PATH" TMPDIR="$dir/$name-tmp" no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 "${vars[@]}"
          exec ./scripts/build-windows.sh "$@" ) >"$dir/$name.out" 2>&1 </dev/null || rc=$?
        rm -rf "$dir/$name"
        if [ -f "$out/ZorvDeployTool-$version-win64.zip" ]; then
            (cd "$dir" && mkdir "$name" && cd "$name" && unzip -q "$out/ZorvDeployTool-$version-win64.zip")
        fi
    }
    unsigned_pe() {  # the PE files of a release folder without a signature osslsigncode accepts
        local f
        find "$1" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort | while read -r f; do
            osslsigncode verify -CAfile "$pki/root.pem" -TSA-CAfile "$pki/root.pem" -in "$f" >"$f.verify" 2>&1 ||
                echo "${f#"$1"/}"
        done
    }

    # 1. The password from a file, a timestamp, the publisher checked strictly (it matches).
    release_build stamped -- --sign-pkcs12 "$dir/release.p12" --sign-password-file "$dir/password" \
        --timestamp-url "$tsa_url" --require-publisher-match
    local signed_dir=$dir/stamped/ZorvDeployTool-$version-win64
    [ -f "$signed_dir/ZorvDeployTool.exe" ] || { failed "the signed build made no release (exit $rc); see $dir/stamped.out"; return 0; }
    local pe_count bad
    pe_count=$(find "$signed_dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) | wc -l)
    check "signed, stamped build: exit 0 (was $rc), the last lines name the maker, the $pe_count files and the timestamp" \
        bash -c "[ $rc = 0 ] && tail -n 4 '$dir/stamped.out' | grep -q 'signed (Authenticode, SHA-256) by \"Zorv Release Test Maker\": $pe_count files' &&
                 tail -n 4 '$dir/stamped.out' | grep -q 'Timestamped by $tsa_url'"
    tail -n 2 "$dir/stamped.out" | sed 's/^/     | /'
    bad=$(unsigned_pe "$signed_dir" | tr '\n' ' ')
    check "the zip's $pe_count exe and DLL files all carry the maker's SHA-256 signature (osslsigncode verify)${bad:+; not: $bad}" \
        bash -c "[ $pe_count -ge 9 ] && [ -z '$bad' ] && grep -q 'Message digest algorithm  : SHA256' '$signed_dir/ZorvDeployTool.exe.verify'"
    check "each signature carries the loopback server's RFC 3161 timestamp ($(grep -c stamped "$dir/tsa.log") stamped)" \
        bash -c "[ \$(grep -l 'Timestamp Server Signature verification: ok' \$(find '$signed_dir' -name '*.verify') | wc -l) = $pe_count ] &&
                 [ \$(grep -c 'stamped' '$dir/tsa.log') = $pe_count ]"
    grep -m1 'Timestamp time:' "$signed_dir/ZorvDeployTool.exe.verify" | sed 's/^\s*/     | /' || true

    # 2. The product's own check under Wine, with the test root trusted as an administrator
    # would trust the maker's root.
    cp "$pki/root.pem" "$dir/root.pem"
    trust_in_prefix "$dir/root.pem"
    check "the test root added to the prefix's trusted root store" [ "$rc" = 0 ]
    verdict() {  # verdict NAME FILE: the test build's signature check on FILE; rc set
        rc=0
        env -u DISPLAY ZORV_SIGNER_THUMBPRINT="$release_thumbprint" timeout -k 5 60 "$wine" \
            "$test_dir/zorv_signature_check.exe" "$(winpath "$2")" >"$dir/$1.check" 2>&1 </dev/null || rc=$?
        sed -i 's/\r$//' "$dir/$1.check"
    }
    cp "$signed_dir/ZorvDeployTool.exe" "$dir/signed.exe"
    verdict signed "$dir/signed.exe"
    check "the product's check accepts the signed exe (exit $rc) and names the maker" \
        bash -c "[ $rc = 0 ] && grep -qx 'status: Verified' '$dir/signed.check' &&
                 grep -qx 'signer: CN=Zorv Release Test Maker, O=Zorv' '$dir/signed.check' &&
                 grep -qx 'maker: accepted' '$dir/signed.check'"
    sed 's/^/     | /' "$dir/signed.check"
    verdict qtcore "$signed_dir/Qt5Core.dll"
    check "and a signed DLL of the release (Qt5Core.dll, exit $rc)" \
        bash -c "[ $rc = 0 ] && grep -qx 'maker: accepted' '$dir/qtcore.check'"
    # One byte of the program, well before the signature, turned over.
    cp "$dir/signed.exe" "$dir/tampered.exe"
    local offset byte
    offset=$(( $(stat -c %s "$dir/tampered.exe") / 3 ))
    byte=$(od -An -tu1 -j "$offset" -N1 "$dir/tampered.exe" | tr -d ' ')
    printf "$(printf '\\%03o' $(( byte ^ 0xff )))" | dd of="$dir/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
    verdict tampered "$dir/tampered.exe"
    check "one byte changed after signing: refused (exit $rc), the signature no longer matches" \
        bash -c "[ $rc = 1 ] && grep -qx 'status: BadSignature' '$dir/tampered.check' && grep -qx 'maker: refused' '$dir/tampered.check'"

    # 3. The password from the variable; another publisher's certificate, whose name is not the
    # version resource's company: refused when asked, signed with a note otherwise.
    release_build strict ZORV_SIGN_PASSWORD="$password" -- --sign-pkcs12 "$dir/other.p12" --require-publisher-match
    check "another name than the version resource's, strictly: refused (exit $rc), no release left" \
        bash -c "[ $rc != 0 ] && grep -q \"step 'release: publisher vs version resource' failed\" '$dir/strict.out' &&
                 grep -q 'CompanyName \"Zorv\" is not the certificate.s common name \"Other Publisher\"' '$dir/strict.out' &&
                 [ ! -e '$dist' ] && [ ! -e '$out/ZorvDeployTool-$version-win64.zip' ]"
    release_build lax ZORV_SIGN_PASSWORD="$password" -- --sign-pkcs12 "$dir/other.p12"
    check "the same without --require-publisher-match: built (exit $rc), unstamped and the mismatch noted in the last lines" \
        bash -c "[ $rc = 0 ] && last_lines() { tail -n 4 '$dir/lax.out' | grep -q -- \"\$1\"; } &&
                 last_lines 'by \"Other Publisher\"' && last_lines 'Not timestamped' && last_lines 'Note: .*CompanyName \"Zorv\"'"
    verdict other "$dir/lax/ZorvDeployTool-$version-win64/ZorvDeployTool.exe"
    check "its exe: a valid signature, but not the maker's (exit $rc)" \
        bash -c "[ $rc = 1 ] && grep -qx 'status: Verified' '$dir/other.check' &&
                 grep -qx 'signer: CN=Other Publisher' '$dir/other.check' && grep -qx 'maker: refused' '$dir/other.check'"

    # 4. A timestamp server that does not answer: no release at all rather than an unstamped one.
    release_build deaf -- --sign-pkcs12 "$dir/release.p12" --sign-password-file "$dir/password" --timestamp-url http://127.0.0.1:9/
    check "a timestamp server that does not answer: refused (exit $rc), neither folder nor zip left" \
        bash -c "[ $rc != 0 ] && grep -q \"step 'release: sign (Authenticode SHA-256)' failed\" '$dir/deaf.out' &&
                 [ ! -e '$dist' ] && [ ! -e '$out/ZorvDeployTool-$version-win64.zip' ]"
    release_build not-a-url -- --sign-pkcs12 "$dir/release.p12" --sign-password-file "$dir/password" --timestamp-url "file:///etc/passwd"
    check "a timestamp address that is not http(s): refused before building (exit $rc)" \
        bash -c "[ $rc != 0 ] && grep -q 'must be an http:// or https:// address' '$dir/not-a-url.out'"

    # 5. No certificate: the release builds and says it is unsigned; the product agrees.
    release_build unsigned --
    check "no certificate: built (exit $rc), the last lines say the release is unsigned" \
        bash -c "[ $rc = 0 ] && tail -n 3 '$dir/unsigned.out' | grep -q 'release: UNSIGNED'"
    tail -n 2 "$dir/unsigned.out" | sed 's/^/     | /'
    verdict unsigned "$dir/unsigned/ZorvDeployTool-$version-win64/ZorvDeployTool.exe"
    check "the product's check on the unsigned exe: not signed, refused (exit $rc)" \
        bash -c "[ $rc = 1 ] && grep -qx 'status: NotSigned' '$dir/unsigned.check'"

    # 6. The password: in no argument or environment of the signing tools (which did run), in
    # no build's output, in nothing under build-windows but this test's own files, and in no
    # file left in a build's TMPDIR.
    check "the signing tools ran with the password through a pipe: $(grep -c '^osslsigncode .*\[-readpass\]' "$dir/tools.log") signings" \
        bash -c "[ \$(grep -c '^osslsigncode .*\[-readpass\] \[/dev/fd/' '$dir/tools.log') -ge $((pe_count * 2)) ] &&
                 ! grep -q '^osslsigncode .*\[-pass\]' '$dir/tools.log'"
    local leaks
    leaks=$( { grep -lF -- "$password" "$dir/tools.log" "$dir"/*.out "$dir"/*.check 2>/dev/null
               grep -rlF --exclude-dir=test-run --exclude-dir=wineprefix -- "$password" "$out" 2>/dev/null
               grep -rlF -- "$password" "$dir"/stamped "$dir"/lax "$dir"/*-tmp 2>/dev/null
               true; } |
             sed "s#^$root/##" | tr '\n' ' ')
    check "the password is nowhere: not in the tools' arguments or environment, the builds' output, build-windows/, the zips or a temporary file${leaks:+; found in: $leaks}" \
        [ -z "$leaks" ]
}

# ---------------------------------------------------------------------------------------
maker_thumbprint=
make_pki
# ---------------------------------------------------------------------------------------
# Windows sign-in to the system's proxy. Wine's NTLM signs in through Samba's ntlm_auth
# with the password winbindd caches for the user, as on a domain member; each case runs
# in a namespace of its own (tests/windows/signin_case.sh), where winbindd, the service,
# its TLS front and the proxy (zorv_ntlm_proxy, which verifies the NTLMv2 answer and
# prints every sign-in) meet on a 127.0.0.1 of their own.
group_signin() {
    echo "== 7. Windows sign-in to the system's proxy as the logged-on user (NTLM, Negotiate)"
    local dir=$run/signin
    mkdir -p "$dir"
    if [ "$(id -u)" != 0 ] || ! command -v unshare winbindd wbinfo ntlm_auth >/dev/null 2>&1; then
        echo "   skip  needs root, unshare and Samba's winbind (winbindd, wbinfo, ntlm_auth; apt-get install winbind)"
        return 0
    fi
    local password=Pr0xy-S3cret-4e1 wrong=Wr0ng-S3cret-77c user rc
    user=$(id -un)
    # The signed installers of the service (as start_service, which also starts it here).
    make_pki
    mkdir -p "$dir/service/installers"
    sign maker "$samples/ZorvLauncherSetup.exe" "$dir/service/installers/ZorvLauncherSetup.exe"
    sign maker "$samples/ZorvRenderSetup.exe" "$dir/service/installers/ZorvRenderSetup.exe"
    sed -e 's/^file=\(.*\)$/file=\1.exe/' "$out/test/sample-installers/catalog.ini" >"$dir/service/installers/catalog.ini"
    # A certificate for the name only the proxy resolves (and for 127.0.0.1, where the
    # front sends the download, direct), and a prefix of the group's own that trusts its
    # authority (each case's wineserver starts in its namespace).
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zorv Sign-in Test CA" \
        -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=zorv-service.test" -CA "$dir/ca.pem" \
        -CAkey "$dir/ca.key" -addext "subjectAltName=DNS:zorv-service.test,IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth" \
        -keyout "$dir/server.key" -out "$dir/server.pem" 2>/dev/null
    openssl x509 -in "$dir/ca.pem" -outform DER -out "$dir/ca.der"
    x86_64-w64-mingw32-gcc-posix -O2 -o "$dir/trust_root.exe" tests/windows/trust_root.c -lcrypt32
    local prefix=$dir/prefix
    cp -a "$template" "$prefix"
    ln -sfn "$out" "$prefix/dosdevices/d:"
    rm -f "$prefix/dosdevices/z:"
    rc=0
    WINEPREFIX=$prefix env -u DISPLAY timeout -k 5 60 "$wine" "$dir/trust_root.exe" "$(winpath "$dir/ca.der")" \
        >"$dir/trust.out" 2>&1 </dev/null || rc=$?
    check "the test CA added to the group's prefix (exit $rc)" [ "$rc" = 0 ]
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true

    local scheme offer cached name cdir accepted failed
    for name in http-ntlm-right https-ntlm-right https-negotiate-right http-ntlm-wrong https-ntlm-wrong \
        https-negotiate-wrong https-ntlm-none; do
        IFS=- read -r scheme offer cached <<<"$name"
        cdir=$dir/$name
        mkdir -p "$cdir"
        case "$cached" in right) cached=$password ;; wrong) cached=$wrong ;; none) cached= ;; esac
        unshare --mount --net --fork env OUT="$out" WINE="$wine" WINESERVER="$wineserver" WINEPREFIX="$prefix" \
            TEST_DIR="$test_dir" SERVICE_EXE="$service_exe" CATALOG="$dir/service/installers/catalog.ini" \
            PROXY_EXE="$root/build/tests/support/zorv_ntlm_proxy" FRONT="$root/tests/windows/service_front.py" \
            TLS_DIR="$dir" CASE_DIR="$cdir" TARGET_WIN="$(winpath "$cdir/fetch")" SCHEME="$scheme" OFFER="$offer" \
            CACHED="$cached" PASSWORD="$password" bash tests/windows/signin_case.sh >"$cdir/case.log" 2>&1 || true
        rc=$(cat "$cdir/rc" 2>/dev/null || echo none)
        accepted=$(grep -c "^signin [A-Za-z]* CORP\\\\$user ok\$" "$cdir/proxy.log" 2>/dev/null || true)
        failed=$(grep -c ' refused$' "$cdir/proxy.log" 2>/dev/null || true)
        if [ "$name" = "${name%-right}" ]; then
            # Every failed sign-in, if any, in the user's name: none anonymous.
            check "$scheme, $offer, ${name##*-} password cached: the refusal (exit $rc), $failed failed sign-in(s)" \
                bash -c "[ '$rc' = 1 ] && [ $failed -le 2 ] && [ $accepted = 0 ] \
                    && grep -q 'Proxy authentication required: 127.0.0.1:' '$cdir/fetch.err' \
                    && [ \$(grep -c \"^signin [A-Za-z]* CORP\\\\\\\\$user refused\$\" '$cdir/proxy.log') = $failed ] \
                    && { [ '$cached' = '' ] || [ $failed -ge 1 ]; }"
        else
            check "$scheme, $offer: signed in as CORP\\$user, lookup and download (exit $rc)" \
                bash -c "[ '$rc' = 0 ] && [ $failed = 0 ] && [ $accepted -ge 1 ] \
                    && cmp -s '$cdir/fetch/ZorvLauncher/ZorvLauncherSetup.exe' '$dir/service/installers/ZorvLauncherSetup.exe'"
        fi
        grep -h '^signin' "$cdir/proxy.log" 2>/dev/null | sort | uniq -c | sed 's/^/     | /' || true
        grep -h 'Proxy authentication required' "$cdir/fetch.err" 2>/dev/null | head -n 1 | sed 's/^/     | /' || true
    done
}

timed() {
    local started=$(date +%s)
    "$@"
    echo "   ($1 took $(( $(date +%s) - started )) s)"
}
wants cli && timed group_cli
wants deploy && timed group_deploy
wants window && timed group_window
wants https && timed group_https
wants proxy && timed group_proxy
wants fleet && timed group_fleet
wants signed && timed group_signed
wants signin && timed group_signin

# Crashes no group waited for: a program that faulted after its group had looked.
for err in $(grep -rl '^wine: Unhandled' "$run" --include='*.err' 2>/dev/null); do
    [ -f "${err%.err}.crash.txt" ] || crashed "${err%.err}.out" "$err" || true
done

echo
echo "test-windows: $passes passed, $failures failed (logs in ${run#$root/})"
[ "$failures" = 0 ]
