#!/usr/bin/env bash
# One case of the signin group of scripts/test-windows.sh, run by it inside a
# private mount and network namespace (unshare --mount --net --fork), so that
# nothing of the machine changes: Samba's winbindd with its own folders and
# configuration holds the Windows user's cached password, as a domain
# member's would; the demo service, its TLS front, the proxy with Windows
# sign-in and zorv_demo_fetch.exe under Wine all meet on this namespace's
# 127.0.0.1. Wine's NTLM asks winbindd's ntlm_auth for the sign-in.
#
# Environment: OUT WINE WINESERVER WINEPREFIX TEST_DIR SERVICE_EXE CATALOG
# PROXY_EXE FRONT TLS_DIR CASE_DIR TARGET_WIN (the Windows path of
# CASE_DIR/fetch), SCHEME (http|https), OFFER (ntlm|negotiate), CACHED (the
# password winbindd holds, empty for none), PASSWORD (the account's, as the
# proxy knows it). Writes CASE_DIR/rc, fetch.out, fetch.err, proxy.log.
set -u
user=$(id -un)
pids=()
stop() {
    local p f
    "$WINESERVER" -k 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for f in /run/samba/winbindd.pid /run/samba/samba-dcerpcd.pid; do
        [ -s "$f" ] || continue
        p=$(cat "$f")
        kill "$p" $(pgrep -P "$p") 2>/dev/null || true
    done
}
trap stop EXIT

# Samba's folders and configuration, for this namespace only.
for d in /run/samba /var/lib/samba /var/cache/samba /var/log/samba; do
    mkdir -p "$d" && mount -t tmpfs tmpfs "$d" || exit 1
done
mkdir -p /var/lib/samba/private /run/samba/winbindd
cat >"$CASE_DIR/smb.conf" <<'CONF'
[global]
    workgroup = CORP
    netbios name = ZORVBOX
    security = user
    server role = standalone server
    winbind offline logon = yes
    log level = 1
CONF
mount --bind "$CASE_DIR/smb.conf" /etc/samba/smb.conf || exit 1
ip link set lo up || exit 1
winbindd -D || exit 1
for i in $(seq 1 50); do wbinfo -p >/dev/null 2>&1 && break; sleep 0.1; done
# With its domain: without one, ntlm_auth answers with a bare prompt and the
# sign-in quietly turns anonymous, which would pass a refusal for the wrong reason.
if [ -n "$CACHED" ]; then
    wbinfo --ccache-save="CORP\\$user%$CACHED" >/dev/null || exit 1
fi

"$SERVICE_EXE" --catalog "$CATALOG" --port-file "$CASE_DIR/service-port" --rate 0 >"$CASE_DIR/service.log" 2>&1 &
pids+=($!)
offer=()
[ "$OFFER" = negotiate ] && offer=(negotiate)
"$PROXY_EXE" "$CASE_DIR/proxy-port" CORP "$user" "$PASSWORD" "${offer[@]}" >"$CASE_DIR/proxy.log" 2>&1 &
pids+=($!)
for i in $(seq 1 100); do [ -s "$CASE_DIR/service-port" ] && [ -s "$CASE_DIR/proxy-port" ] && break; sleep 0.1; done
service_port=$(cat "$CASE_DIR/service-port")
proxy_port=$(cat "$CASE_DIR/proxy-port")
url=http://zorv-service.test:$service_port
if [ "$SCHEME" = https ]; then
    python3 "$FRONT" --backend "$service_port" --port-file "$CASE_DIR/front-port" \
        --cert "$TLS_DIR/server.pem" --key "$TLS_DIR/server.key" >"$CASE_DIR/front.log" 2>&1 &
    pids+=($!)
    for i in $(seq 1 100); do [ -s "$CASE_DIR/front-port" ] && break; sleep 0.1; done
    url=https://zorv-service.test:$(cat "$CASE_DIR/front-port")
fi

# The system's proxy (see set_system_proxy in scripts/test-windows.sh).
field() { printf '%08x' "${#1}" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
"$WINE" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /f \
    /d "460000000000000003000000$(field "127.0.0.1:$proxy_port")$(field "")0000000000000000" >/dev/null 2>&1

mkdir -p "$CASE_DIR/fetch"
rc=0
env -u DISPLAY ZORV_SERVICE_URL="$url" timeout -k 5 120 "$WINE" "$TEST_DIR/zorv_demo_fetch.exe" \
    --target "$TARGET_WIN" ZorvLauncher >"$CASE_DIR/fetch.out" 2>"$CASE_DIR/fetch.err" </dev/null || rc=$?
sleep 0.3 # the proxy's last lines
echo "$rc" >"$CASE_DIR/rc"
echo "proxy port $proxy_port" >"$CASE_DIR/proxy-address"
