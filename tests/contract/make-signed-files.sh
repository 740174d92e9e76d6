#!/usr/bin/env bash
# Makes the files of the signature contract tests from one program:
#
#   make-signed-files.sh authenticode|zorvsig PROGRAM OUTDIR
#
# authenticode signs with osslsigncode (Windows); zorvsig with
# scripts/sign-installer.sh (the Linux stand-in). Certificates are made here
# with openssl and live for two days. OUTDIR gets unsigned.exe, tampered.exe,
# other.exe, other-carrying-maker.exe, stranger.exe, maker.exe,
# "földer-目录/maker.exe", the keys and certificates in pki/, and an "env"
# file with ZORV_SIGNER_THUMBPRINT, ZORV_CONTRACT_CHAIN_THUMBPRINTS and
# ZORV_TRUST_BUNDLE.
set -euo pipefail

format="${1:-}" program="${2:-}" out="${3:-}"
case "$format" in authenticode|zorvsig) ;; *) sed -n '4p' "$0" >&2; exit 2 ;; esac
[ -f "$program" ] && [ -n "$out" ] || { sed -n '4p' "$0" >&2; exit 2; }
root_dir="$(cd "$(dirname "$0")/../.." && pwd)"

pki="$out/pki"
mkdir -p "$pki"

ca_ext=(-addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign")
signing_ext=(-addext "basicConstraints=critical,CA:false" -addext "keyUsage=critical,digitalSignature"
             -addext "extendedKeyUsage=codeSigning")

# make_cert NAME SUBJECT ISSUER|- EXTENSIONS...
make_cert() {
    local name="$1" subject="$2" issuer="$3"
    shift 3
    local by_issuer=()
    [ "$issuer" != - ] && by_issuer=(-CA "$pki/$issuer.pem" -CAkey "$pki/$issuer.key")
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "$subject" \
        -keyout "$pki/$name.key" -out "$pki/$name.pem" "${by_issuer[@]}" "$@" 2>/dev/null
}

thumbprint() {
    openssl x509 -in "$pki/$1.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'a-f' 'A-F'
}

make_cert root "/CN=Zorv Contract Root" - "${ca_ext[@]}"
make_cert intermediate "/CN=Zorv Contract Intermediate" root "${ca_ext[@]}"
make_cert maker "/CN=Zorv Contract Maker" intermediate "${signing_ext[@]}"
make_cert other "/CN=Other Publisher" root "${signing_ext[@]}"
make_cert stranger-root "/CN=Stranger Root" - "${ca_ext[@]}"
make_cert stranger "/CN=Stranger" stranger-root "${signing_ext[@]}"

# sign SIGNER OUTPUT CERTIFICATES... : the signer's certificate and key sign a
# copy of the program; the listed certificates travel in the signature.
sign() {
    local signer="$1" output="$2"
    shift 2
    local carried="$pki/carried-$signer-$#.pem"
    : > "$carried"
    for c in "$@"; do cat "$pki/$c.pem" >> "$carried"; done
    mkdir -p "$(dirname "$output")"
    if [ "$format" = authenticode ]; then
        # -certs: the signer first, then the chain it names.
        cat "$pki/$signer.pem" "$carried" > "$pki/certs-$signer.pem"
        osslsigncode sign -certs "$pki/certs-$signer.pem" -key "$pki/$signer.key" -h sha256 \
            -in "$program" -out "$output" >/dev/null
    else
        cp -- "$program" "$output"
        local chain=()
        [ -s "$carried" ] && chain=(--chain "$carried")
        bash "$root_dir/scripts/sign-installer.sh" --cert "$pki/$signer.pem" --key "$pki/$signer.key" \
            "${chain[@]}" "$output"
    fi
}

# sign_carrying SIGNER OUTPUT EXTRA CHAIN... : like sign, with EXTRA added to
# the signature's certificates without being part of the signer's chain.
sign_carrying() {
    local signer="$1" output="$2" extra="$3"
    shift 3
    if [ "$format" = authenticode ]; then
        local carried="$pki/carried-$signer-for-$extra.pem"
        cat "$pki/$signer.pem" > "$carried"
        for c in "$@"; do cat "$pki/$c.pem" >> "$carried"; done
        osslsigncode sign -certs "$carried" -key "$pki/$signer.key" -ac "$pki/$extra.pem" -h sha256 \
            -in "$program" -out "$output" >/dev/null
    else
        sign "$signer" "$output" "$extra" "$@"
    fi
}

cp -- "$program" "$out/unsigned.exe"
sign maker "$out/maker.exe" intermediate root
sign maker "$out/földer-目录/maker.exe" intermediate root
sign other "$out/other.exe" root
sign_carrying other "$out/other-carrying-maker.exe" maker root
sign stranger "$out/stranger.exe" stranger-root

# One byte of the program itself, well before the signature, turned over.
cp -- "$out/maker.exe" "$out/tampered.exe"
offset=$(( $(stat -c %s -- "$program") / 2 ))
byte=$(od -An -tu1 -j "$offset" -N1 -- "$out/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(( byte ^ 0xff )))" | dd of="$out/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none

cat > "$out/env" <<EOT
ZORV_SIGNER_THUMBPRINT=$(thumbprint maker)
ZORV_CONTRACT_CHAIN_THUMBPRINTS=$(thumbprint maker),$(thumbprint intermediate),$(thumbprint root)
ZORV_TRUST_BUNDLE=$pki/root.pem
EOT
