#!/usr/bin/env bash
# Cross-builds the Windows product, ZorvDeployTool.exe, on Debian 12 with mingw-w64.
#
# Debian ships no Qt for mingw-w64, so the first run builds one (and libcurl for the
# analytics client) from Debian's own source packages and keeps it in a cache outside
# the checkout, keyed by the recipe; later runs only build the project.
#
#   scripts/build-windows.sh                     toolchain (once), release exe, distributable + zip
#   scripts/build-windows.sh --toolchain-only    just make sure the cached toolchain is there
#   scripts/build-windows.sh --print-toolchain   print the toolchain folder (exit 1 while incomplete)
#   scripts/build-windows.sh --test-build        also the build with the run-time overrides on,
#                                                plus tests/tools, for scripts/test-windows.sh
#
# Signing the release (Authenticode, SHA-256, every exe and DLL of the distributable):
#   --sign-pkcs12 FILE             the maker's certificate and key (or ZORV_SIGN_PKCS12)
#   --sign-password-file FILE      its password, the file's first line (or ZORV_SIGN_PASSWORD_FILE,
#                                  or the password itself in ZORV_SIGN_PASSWORD); never an argument
#   --timestamp-url URL            an RFC 3161 time-stamping server (or ZORV_SIGN_TIMESTAMP_URL)
#   --require-publisher-match      refuse a version resource whose CompanyName is neither the
#                                  certificate's organisation nor its common name
#                                  (or ZORV_SIGN_REQUIRE_PUBLISHER_MATCH=1)
# Without a certificate the release is built unsigned, and the last lines say so.
#
# Every step prints its time; a failed step stops the script with the step's name and its log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# ---------------------------------------------------------------------------------------
# The recipe. Anything that changes what the toolchain holds belongs here, because the
# cache folder's name is a hash of it.
recipe_revision=1
qt_version=5.15.8
qt_configure_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -release -shared -opensource -confirm-license
    -nomake examples -nomake tests
    -no-dbus -no-opengl -no-icu -schannel -no-openssl
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz
    # Modules and plugins the product and its tests do not use.
    -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer
    -no-feature-direct2d -no-feature-vulkan
    # Debian's repacked source has no wintab.h; an installer needs no tablet input.
    -no-feature-tabletevent
)
curl_cmake_options=(
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF
    -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON
)
mingw_version() {
    # The compiler and the mingw-w64 headers/import libraries the toolchain is built against.
    printf '%s\n' "$(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null)" \
        "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null)"
}
toolchain_key() {
    {
        echo "revision $recipe_revision"
        echo "qt $qt_version"; printf '%s\n' "${qt_configure_options[@]}"
        echo curl; printf '%s\n' "${curl_cmake_options[@]}"
        mingw_version
    } | sha256sum | cut -c1-16
}
cache_root=${ZORV_TOOLCHAIN_CACHE:-/var/cache/zorv-toolchain}
toolchain=$cache_root/$(toolchain_key)
qt_prefix=$toolchain/qt
curl_prefix=$toolchain/curl
# Written last: only a folder holding it is a whole toolchain.
toolchain_stamp=$toolchain/complete

# The version the exe's version resource carries.
version=$(sed -n 's/^#define ZORV_VERSION_TEXT "\(.*\)"/\1/p' src/app/windows/ZorvDeployTool.rc)
dist_name=ZorvDeployTool-$version-win64
out=$repo/build-windows
logs=$out/logs

# ---------------------------------------------------------------------------------------
step_started=0
step_log=
step() {  # step NAME LOG: announce a step; its output goes to LOG
    step_name=$1; step_log=$2; step_started=$(date +%s)
    mkdir -p "$(dirname "$step_log")"
    : >"$step_log"
    printf '%-38s ' "$step_name"
}
step_done() {
    local took=$(( $(date +%s) - step_started ))
    printf 'ok   %2dm%02ds\n' $((took / 60)) $((took % 60))
}
fail() {
    echo "FAILED"
    echo "build-windows: step '$step_name' failed; log: $step_log" >&2
    tail -n 25 "$step_log" >&2 2>/dev/null || true
    exit 1
}
run() { "$@" >>"$step_log" 2>&1 || fail; }

need_tools() {
    local missing=()
    for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "build-windows: missing tools: ${missing[*]}" >&2
        echo "  apt-get install g++-mingw-w64-x86-64-posix qttools5-dev-tools cmake ninja-build dpkg-dev zip" >&2
        exit 1
    fi
}

# ---------------------------------------------------------------------------------------
# Toolchain steps. Each part has its own stamp, so a run that failed late resumes there.

# Debian's source packages through the machine's own apt source: a deb-src twin of it.
ensure_deb_src() {
    local twin=/etc/apt/sources.list.d/zorv-deb-src.sources
    [ -f "$twin" ] && return 0
    local own=/etc/apt/sources.list.d/debian.sources
    [ -f "$own" ] || { echo "build-windows: no $own to take the source packages' address from" >&2; exit 1; }
    step "apt source list (deb-src)" "$toolchain/logs/apt-update.log"
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    sed 's/^Types:.*/Types: deb-src/' "$own" | "${sudo_cmd[@]}" tee "$twin" >/dev/null || fail
    run "${sudo_cmd[@]}" apt-get update
    step_done
}

# The posix-thread compilers under the plain names Qt's mkspec calls.
compiler_dir() {
    local dir=$toolchain/work/bin
    mkdir -p "$dir"
    ln -sf "$(command -v x86_64-w64-mingw32-gcc-posix)" "$dir/x86_64-w64-mingw32-gcc"
    ln -sf "$(command -v x86_64-w64-mingw32-g++-posix)" "$dir/x86_64-w64-mingw32-g++"
    echo "$dir"
}

build_qt() {
    [ -f "$qt_prefix/.complete" ] && return 0
    local work=$toolchain/work src=$toolchain/work/qtbase build=$toolchain/work/qt-build
    local jobs=${ZORV_TOOLCHAIN_JOBS:-$(nproc)}
    # Each stage leaves a stamp; a run that was cut resumes after the last whole stage,
    # and make carries on an interrupted build where it stopped.
    local unpacked=$work/.qt-unpacked configured=$work/.qt-configured
    rm -rf "$qt_prefix"
    if [ ! -f "$unpacked" ]; then
        rm -rf "$src" "$build" "$configured"
        mkdir -p "$work/download"

        step "qt: source package" "$toolchain/logs/qt-source.log"
        (cd "$work/download" && rm -rf ./* && apt-get source --download-only qtbase-opensource-src) >>"$step_log" 2>&1 || fail
        local dsc
        dsc=$(ls "$work"/download/qtbase-opensource-src_*.dsc 2>/dev/null | head -n1)
        [ -n "$dsc" ] || fail
        case "$(basename "$dsc")" in
            qtbase-opensource-src_"$qt_version"+*) ;;
            *) echo "the source package is not Qt $qt_version: $(basename "$dsc")" >>"$step_log"; fail ;;
        esac
        run dpkg-source -x "$dsc" "$src"
        # Qt names the Schannel libraries as Windows spells them; the mingw-w64 import
        # libraries on a case-sensitive file system are lower case.
        run sed -i 's/"-lSecur32" "-lCrypt32"/"-lsecur32" "-lcrypt32"/' "$src/src/network/ssl/ssl.pri"
        grep -q '"-lsecur32" "-lcrypt32"' "$src/src/network/ssl/ssl.pri" || fail
        touch "$unpacked"
        step_done
    fi

    local bin
    bin=$(compiler_dir)
    if [ ! -f "$configured" ]; then
        step "qt: configure" "$toolchain/logs/qt-configure.log"
        rm -rf "$build"
        mkdir -p "$build"
        (cd "$build" && PATH=$bin:$PATH "$src/configure" -prefix "$qt_prefix" "${qt_configure_options[@]}") \
            >>"$step_log" 2>&1 || fail
        touch "$configured"
        step_done
    fi

    step "qt: build (make -j$jobs, long)" "$toolchain/logs/qt-build.log"
    # A compiler that was killed leaves an empty or cut object file that make
    # takes for a finished one: drop those before make carries on.
    find "$build" -name '*.o' -size 0 -delete
    find "$build" -name '*.o' -printf '%T@ %p\n' | sort -n | tail -n 8 | cut -d' ' -f2- |
        while read -r object; do
            x86_64-w64-mingw32-objdump -h "$object" >/dev/null 2>&1 || rm -f "$object"
        done
    (cd "$build" && PATH=$bin:$PATH make -j"$jobs" sub-src) >>"$step_log" 2>&1 || fail
    step_done

    step "qt: install" "$toolchain/logs/qt-install.log"
    (cd "$build" && PATH=$bin:$PATH make -j"$jobs" install) >>"$step_log" 2>&1 || fail
    [ -f "$qt_prefix/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ] || fail
    [ -f "$qt_prefix/plugins/platforms/qwindows.dll" ] || fail
    touch "$qt_prefix/.complete"
    step_done
}

build_curl() {
    [ -f "$curl_prefix/.complete" ] && return 0
    local work=$toolchain/work src=$toolchain/work/curl build=$toolchain/work/curl-build
    rm -rf "$src" "$build" "$curl_prefix"
    mkdir -p "$work/download-curl"
    step "curl: source package" "$toolchain/logs/curl-source.log"
    (cd "$work/download-curl" && rm -rf ./* && apt-get source --download-only curl) >>"$step_log" 2>&1 || fail
    local dsc
    dsc=$(ls "$work"/download-curl/curl_*.dsc 2>/dev/null | head -n1)
    [ -n "$dsc" ] || fail
    run dpkg-source -x "$dsc" "$src"
    step_done

    step "curl: build (Schannel)" "$toolchain/logs/curl-build.log"
    run cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$curl_prefix" \
        "${curl_cmake_options[@]}"
    run nice -n 19 cmake --build "$build" --parallel "$(nproc)"
    run cmake --install "$build"
    [ -f "$curl_prefix/lib/libcurl.a" ] || fail
    touch "$curl_prefix/.complete"
    step_done
}

ensure_toolchain() {
    [ -f "$toolchain_stamp" ] && return 0
    need_tools x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix apt-get dpkg-source make cmake ninja
    mkdir -p "$toolchain/logs"
    echo "toolchain: $toolchain (first run: Qt $qt_version from source, about half an hour on 2 cores)"
    ensure_deb_src
    # The small parts first: a recipe fault there shows in minutes, not after Qt.
    build_curl
    build_qt
    rm -rf "$toolchain/work"
    date -u +%FT%TZ >"$toolchain_stamp"
}

# ---------------------------------------------------------------------------------------
# Signing. The password lives in this shell's memory only: every tool reads it from a pipe
# (`<(...)`, which printf, a builtin, fills), so it is in no process's arguments or
# environment and in no file; nothing prints it.

declare -A signed_files=()
signer_cn= signer_o= signer_until= publisher_note=
password_line() { printf '%s\n' "$sign_password"; }

prepare_signing() {
    [ -f "$sign_pkcs12" ] && [ -r "$sign_pkcs12" ] || { echo "build-windows: cannot read the certificate $sign_pkcs12" >&2; exit 1; }
    if [ -n "$sign_password_file" ]; then
        [ -f "$sign_password_file" ] && [ -r "$sign_password_file" ] ||
            { echo "build-windows: cannot read the password file $sign_password_file" >&2; exit 1; }
        sign_password=
        IFS= read -r sign_password <"$sign_password_file" || [ -n "$sign_password" ] || true
        sign_password=${sign_password%$'\r'}
    elif [ -z "$sign_password_given" ]; then
        echo "build-windows: $sign_pkcs12 needs its password: --sign-password-file FILE," \
            "ZORV_SIGN_PASSWORD_FILE or ZORV_SIGN_PASSWORD" >&2
        exit 1
    fi
    if [ -n "$timestamp_url" ]; then
        case "$timestamp_url" in
            http://?*|https://?*) ;;
            *) echo "build-windows: the timestamp URL must be an http:// or https:// address: $timestamp_url" >&2; exit 1 ;;
        esac
    fi
    need_tools openssl osslsigncode x86_64-w64-mingw32-windres

    # Before any build: a wrong password or an expired certificate shows in a second.
    # (PKCS#12 files exported by older tools use ciphers OpenSSL 3 keeps in its legacy provider.)
    local leaf
    leaf=$(openssl pkcs12 -in "$sign_pkcs12" -nokeys -clcerts -passin file:<(password_line) 2>/dev/null ||
        openssl pkcs12 -legacy -in "$sign_pkcs12" -nokeys -clcerts -passin file:<(password_line) 2>/dev/null) ||
        { echo "build-windows: cannot open $sign_pkcs12 (wrong password?)" >&2; exit 1; }
    grep -q 'BEGIN CERTIFICATE' <<<"$leaf" ||
        { echo "build-windows: $sign_pkcs12 holds no certificate of its own key" >&2; exit 1; }
    if ! openssl x509 -noout -checkend 0 <<<"$leaf" >/dev/null; then
        echo "build-windows: the certificate in $sign_pkcs12 has expired ($(openssl x509 -noout -enddate <<<"$leaf" | cut -d= -f2))" >&2
        exit 1
    fi
    local usage_ext
    usage_ext=$(openssl x509 -noout -ext extendedKeyUsage <<<"$leaf" 2>/dev/null || true)
    if [ -n "$usage_ext" ] && ! grep -q 'Code Signing' <<<"$usage_ext"; then
        echo "build-windows: the certificate in $sign_pkcs12 is not for code signing (extended key usage:" \
            "$(tail -n +2 <<<"$usage_ext" | sed 's/^ *//'))" >&2
        exit 1
    fi
    local subject
    subject=$(openssl x509 -noout -subject -nameopt sep_multiline,utf8,sname,-esc_msb <<<"$leaf")
    signer_cn=$(sed -n 's/^ *CN=//p' <<<"$subject" | head -n1)
    signer_o=$(sed -n 's/^ *O=//p' <<<"$subject" | head -n1)
    signer_until=$(openssl x509 -noout -enddate <<<"$leaf" | cut -d= -f2)
}

# version_string EXE NAME: a string of the exe's version resource, as Explorer shows it.
version_string() {
    x86_64-w64-mingw32-windres -i "$1" -J coff -O rc 2>/dev/null |
        sed -n "s/^ *VALUE \"$2\", \"\\(.*\\)\"\$/\\1/p" | head -n1
}

# The publisher Windows names in its elevation prompt is the certificate's; Explorer shows
# the version resource's company. Makers name themselves differently in the two (a short
# name against the registered one), so a mismatch is refused only when asked.
check_publisher() {
    local exe=$1 company
    step "release: publisher vs version resource" "$logs/release-publisher.log"
    company=$(version_string "$exe" CompanyName)
    {
        echo "version resource: CompanyName \"$company\", ProductName \"$(version_string "$exe" ProductName)\""
        echo "certificate: CN \"$signer_cn\", O \"$signer_o\""
    } >>"$step_log"
    if [ -n "$company" ] && { [ "$company" = "$signer_cn" ] || [ "$company" = "$signer_o" ]; }; then
        step_done
        return 0
    fi
    publisher_note="the version resource's CompanyName \"$company\" is not the certificate's common name \"$signer_cn\""
    [ -z "$signer_o" ] || publisher_note+=" nor its organisation \"$signer_o\""
    echo "$publisher_note" >>"$step_log"
    if [ "$require_publisher_match" = 1 ]; then
        echo "refused: --require-publisher-match" >>"$step_log"
        fail
    fi
    echo "differs (see the last lines)"
}

# sign_release FOLDER: every exe and DLL in it, in place. Each signed copy replaces its
# file only once whole; a failure leaves no distributable behind at all.
sign_release() {
    local dist=$1 file description stamp=()
    step "release: sign (Authenticode SHA-256)" "$logs/release-sign.log"
    description=$(version_string "$dist/ZorvDeployTool.exe" FileDescription)
    [ -n "$timestamp_url" ] && stamp=(-ts "$timestamp_url")
    while IFS= read -r -d '' file; do
        echo "== ${file#"$out/"}" >>"$step_log"
        rm -f "$file.signing"
        if ! osslsigncode sign -pkcs12 "$sign_pkcs12" -readpass <(password_line) -h sha256 \
            -n "${description:-ZorvDeployTool}" "${stamp[@]}" -in "$file" -out "$file.signing" >>"$step_log" 2>&1; then
            rm -rf "$dist"
            fail
        fi
        mv -f "$file.signing" "$file"
        signed_files[$file]=1
    done < <(find "$dist" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
    step_done
}

signing_summary() {
    echo
    if [ -z "$sign_pkcs12" ]; then
        echo "release: UNSIGNED (no certificate: --sign-pkcs12 FILE or ZORV_SIGN_PKCS12)."
        echo "  Windows will name an \"Unknown publisher\" when it asks to run it as administrator."
        return 0
    fi
    echo "release: signed (Authenticode, SHA-256) by \"$signer_cn\": ${#signed_files[@]} files, the exe and every DLL."
    if [ -n "$timestamp_url" ]; then
        echo "  Timestamped by $timestamp_url: the signatures stay valid after the certificate expires ($signer_until)."
    else
        echo "  Not timestamped: the signatures are valid only until the certificate expires ($signer_until)."
    fi
    [ -z "$publisher_note" ] || echo "  Note: $publisher_note."
}

# ---------------------------------------------------------------------------------------
# The product.

cmake_configure() {  # cmake_configure BUILD_DIR EXTRA_CMAKE_OPTIONS...
    local dir=$1; shift
    local launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    run cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
        -DZORV_WINDOWS_PREFIXES="$qt_prefix;$curl_prefix" -DQt5_DIR="$qt_prefix/lib/cmake/Qt5" \
        -DQt5LinguistTools_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools \
        -DCURL_DIR="$curl_prefix/lib/cmake/CURL" \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZORV_BUILD_TESTS=OFF "${launcher[@]}" "$@"
}

# The DLLs a Windows program or library imports that come from the cached Qt or the
# compiler's runtime, found by walking the import tables (system DLLs are left out).
runtime_dirs=()
find_runtime_dll() {
    local name=$1 dir
    for dir in "${runtime_dirs[@]}"; do
        [ -f "$dir/$name" ] && { echo "$dir/$name"; return 0; }
    done
    return 1
}
dll_closure() {  # dll_closure FILE...: prints each needed DLL's path once
    local -A seen=()
    local queue=("$@") file name path
    while [ ${#queue[@]} -gt 0 ]; do
        file=${queue[0]}; queue=("${queue[@]:1}")
        while read -r name; do
            [ -n "${seen[${name,,}]:-}" ] && continue
            seen[${name,,}]=1
            if path=$(find_runtime_dll "$name"); then
                echo "$path"
                queue+=("$path")
            fi
        done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
}

# make_dist EXE FOLDER: the exe, the Qt plugins it loads, and every DLL they import.
make_dist() {
    local exe=$1 dist=$2
    rm -rf "$dist"
    mkdir -p "$dist/platforms" "$dist/imageformats"
    cp "$exe" "$dist/"
    # The window's platform, and the icon reader for the application icon resource.
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$dist/platforms/"
    cp "$qt_prefix/plugins/imageformats/qico.dll" "$dist/imageformats/"
    local dll
    while read -r dll; do
        cp "$dll" "$dist/"
    done < <(dll_closure "$dist/$(basename "$exe")" "$dist/platforms/qwindows.dll" "$dist/imageformats/qico.dll" | sort -u)
    # Debian's compiler runtime carries its debug sections (libstdc++ is 23 MiB
    # with them, 2 MiB without); nobody debugs the shipped folder.
    find "$dist" -type f \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
}

build_release() {
    local dir=$out/release dist=$out/$dist_name
    step "release: configure" "$logs/release-configure.log"
    cmake_configure "$dir" -DZORV_RUNTIME_OVERRIDES=OFF
    step_done
    step "release: build ZorvDeployTool.exe" "$logs/release-build.log"
    run cmake --build "$dir" --target ZorvDeployTool --parallel "$(nproc)"
    step_done

    # Nothing of an earlier run may stand in for what this run fails to finish.
    rm -rf "$dist" "$out/$dist_name.zip"
    [ -z "$sign_pkcs12" ] || check_publisher "$dir/bin/ZorvDeployTool.exe"
    step "release: distributable" "$logs/release-dist.log"
    make_dist "$dir/bin/ZorvDeployTool.exe" "$dist" >>"$step_log" 2>&1 || fail
    step_done
    [ -z "$sign_pkcs12" ] || sign_release "$dist"
    step "release: zip" "$logs/release-zip.log"
    (cd "$out" && zip -r -X -q "$dist_name.zip" "$dist_name") >>"$step_log" 2>&1 || fail
    step_done
    (cd "$out" && find "$dist_name" -type f | sort | while read -r f; do
        printf '  %-60s %8d KiB%s\n' "$f" $(( $(stat -c %s "$f") / 1024 )) \
            "$([ -n "${signed_files[$out/$f]:-}" ] && echo '  signed')"
    done)
    echo "  $out/$dist_name.zip ($(( $(stat -c %s "$out/$dist_name.zip") / 1024 )) KiB)"
}

# The same sources with the run-time overrides on (the tests point the exe at 127.0.0.1
# and at their own test certificates), and the sample installers as Windows programs.
build_test() {
    local dir=$out/test
    step "test build: configure" "$logs/test-configure.log"
    cmake_configure "$dir" -DZORV_RUNTIME_OVERRIDES=ON
    step_done
    step "test build: exe + sample installers" "$logs/test-build.log"
    run cmake --build "$dir" --target ZorvDeployTool zorv_sample_installers zorv_demo_fetch zorv_signature_check \
        --parallel "$(nproc)"
    step_done
    step "test build: runnable folder" "$logs/test-dist.log"
    make_dist "$dir/bin/ZorvDeployTool.exe" "$out/test-dist" >>"$step_log" 2>&1 || fail
    cp "$dir/bin/zorv_demo_fetch.exe" "$dir/bin/zorv_signature_check.exe" "$out/test-dist/"
    # The sample installers are Qt programs too; the tests put this folder on the
    # prefix's PATH so that copies of them run wherever the installer puts them.
    local exe
    for exe in "$dir"/sample-installers/*.exe; do
        dll_closure "$exe" >>"$out/test-dist/.sample-dlls"
    done
    sort -u "$out/test-dist/.sample-dlls" | while read -r dll; do cp -n "$dll" "$out/test-dist/"; done
    rm -f "$out/test-dist/.sample-dlls"
    step_done
}

# ---------------------------------------------------------------------------------------
test_build=0
sign_pkcs12=${ZORV_SIGN_PKCS12:-}
sign_password_file=${ZORV_SIGN_PASSWORD_FILE:-}
timestamp_url=${ZORV_SIGN_TIMESTAMP_URL:-}
require_publisher_match=${ZORV_SIGN_REQUIRE_PUBLISHER_MATCH:-0}
usage() { sed -n '8,22p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --print-toolchain)
            echo "$toolchain"
            [ -f "$toolchain_stamp" ]; exit ;;
        --toolchain-only)
            ./scripts/setup-deps.sh >/dev/null
            ensure_toolchain; exit 0 ;;
        --test-build) test_build=1 ;;
        --sign-pkcs12|--sign-password-file|--timestamp-url)
            [ $# -ge 2 ] && [ -n "$2" ] || { echo "build-windows: $1 needs a value" >&2; usage; }
            case "$1" in
                --sign-pkcs12) sign_pkcs12=$2 ;;
                --sign-password-file) sign_password_file=$2 ;;
                --timestamp-url) timestamp_url=$2 ;;
            esac
            shift ;;
        --require-publisher-match) require_publisher_match=1 ;;
        # Only the option's name: what follows "=" may be a password typed where it must not be.
        *) echo "build-windows: unknown option ${1%%=*}" >&2; usage ;;
    esac
    shift
done
# The compilers and every other tool of the build inherit the environment: the password
# stays in this shell alone.
sign_password=${ZORV_SIGN_PASSWORD-}
sign_password_given=${ZORV_SIGN_PASSWORD+1}
unset ZORV_SIGN_PASSWORD
[ -n "$sign_pkcs12" ] && prepare_signing
./scripts/setup-deps.sh >/dev/null
ensure_toolchain
need_tools x86_64-w64-mingw32-objdump x86_64-w64-mingw32-strip lrelease zip ninja
runtime_dirs=("$qt_prefix/bin" "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
    /usr/x86_64-w64-mingw32/lib)
build_release
[ "$test_build" = 1 ] && build_test
signing_summary
exit 0
