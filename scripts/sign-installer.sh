#!/usr/bin/env bash
# Signs a file in the Linux stand-in for an embedded code signature: a
# detached CMS (PKCS #7) signature in DER of the file's bytes, appended to the
# file, followed by the 20-byte trailer "ZORVSIG1 " + the signature's length
# as 10 decimal digits + a newline.
#
#   scripts/sign-installer.sh --cert signer.pem --key signer.key [--chain chain.pem] FILE
#
# --chain adds certificates (intermediates) to the signature. The file is
# signed in place; a file that already carries a signature is refused.
set -euo pipefail

usage() {
    sed -n '6p' "$0" >&2
    exit 2
}

cert="" key="" chain="" file=""
while [ $# -gt 0 ]; do
    case "$1" in
        --cert) cert="${2:-}"; shift 2 ;;
        --key) key="${2:-}"; shift 2 ;;
        --chain) chain="${2:-}"; shift 2 ;;
        -h|--help) usage ;;
        --) shift; file="${1:-}"; shift || true ;;
        -*) echo "sign-installer: unknown option $1" >&2; usage ;;
        *) file="$1"; shift ;;
    esac
done
[ -n "$cert" ] && [ -n "$key" ] && [ -n "$file" ] || usage
[ -f "$file" ] || { echo "sign-installer: no such file: $file" >&2; exit 1; }

if [ "$(stat -c %s -- "$file")" -ge 20 ] && tail -c 20 -- "$file" | head -c 9 | grep -q '^ZORVSIG1 $'; then
    echo "sign-installer: $file is already signed" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

extra=()
[ -n "$chain" ] && extra=(-certfile "$chain")
openssl cms -sign -binary -md sha256 -nosmimecap -in "$file" -signer "$cert" -inkey "$key" \
    "${extra[@]}" -outform DER -out "$work/signature.der"

length="$(stat -c %s -- "$work/signature.der")"
cat -- "$work/signature.der" >> "$file"
printf 'ZORVSIG1 %010d\n' "$length" >> "$file"
