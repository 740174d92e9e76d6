#!/usr/bin/env bash
# Runs the platform contract tests with everything they expect around them:
#
#   run-contract.sh native TESTS PROGRAM   the Linux backend, in a temporary folder
#   run-contract.sh wine TESTS PROGRAM     the Windows backend under Wine; WINEPREFIX
#                                          must name a prepared prefix
#
# TESTS is the contract_tests executable, PROGRAM the one to sign
# (contract_payload). The user name is not ASCII on purpose. The suite runs
# twice: whole under an English locale, then the language case under a
# Chinese one (Wine reads the locale when a process starts).
set -euo pipefail

mode="${1:-}" tests="${2:-}" program="${3:-}"
case "$mode" in native|wine) ;; *) sed -n '4,5p' "$0" >&2; exit 2 ;; esac
[ -f "$tests" ] && [ -f "$program" ] || { sed -n '4,5p' "$0" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
user='zorv-tëst-用户'

work="$(mktemp -d "${TMPDIR:-/tmp}/zorv-contract.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
signed="$work/signed-fïles-签名"

export ZORV_CONTRACT_CONSOLE_USER="$user"
if [ "$mode" = native ]; then
    bash "$here/make-signed-files.sh" zorvsig "$program" "$signed"
    mkdir -p "$work/home/$user/.local/share" "$work/tmp" "$work/config" "$work/cache"
    export HOME="$work/home" TMPDIR="$work/tmp"
    export XDG_DATA_HOME="$work/home/$user/.local/share" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
    export ZORV_REGISTRY_USER_ROOT="$work/registry/user" ZORV_REGISTRY_MACHINE_ROOT="$work/registry/machine"
    export SUDO_USER="$user"
    unset PKEXEC_UID LC_MESSAGES LANG ZORV_PROGRAM_FILES
    export ZORV_CONTRACT_ROAMING_APPDATA="$XDG_DATA_HOME" ZORV_CONTRACT_PROGRAM_FILES=/opt
    export ZORV_CONTRACT_SIGNED_DIR="$signed"
    run=("$tests")
else
    bash "$here/make-signed-files.sh" authenticode "$program" "$signed"
    : "${WINEPREFIX:?WINEPREFIX must name the prefix}"
    wine=""
    for candidate in /usr/lib/wine/wine64 wine64 wine; do
        wine="$(command -v "$candidate" || true)"
        [ -n "$wine" ] && break
    done
    [ -n "$wine" ] || { echo "run-contract: Wine is not installed" >&2; exit 1; }
    # Wine makes the profile of whatever user USER names.
    export USER="$user" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    export ZORV_CONTRACT_ROAMING_APPDATA="C:/users/$user/AppData/Roaming" ZORV_CONTRACT_PROGRAM_FILES="C:/Program Files"
    # Drive Z: is the root of the Linux file system.
    export ZORV_CONTRACT_SIGNED_DIR="Z:$signed"
    run=("$wine" "$tests")
fi
set -a
# shellcheck disable=SC1091
. "$signed/env"
set +a

status=0
env LC_ALL=C.UTF-8 ZORV_CONTRACT_PRIMARY_LANGUAGE=0x09 "${run[@]}" || status=1
env LC_ALL=zh_CN.UTF-8 ZORV_CONTRACT_PRIMARY_LANGUAGE=0x04 "${run[@]}" \
    --gtest_filter='Environment.LanguageFollowsTheUserLocale' || status=1
exit "$status"
