#!/usr/bin/env bash
# bench/updater-download/run.sh [build dir]
# The updater's downloads against curl on the same files, in the same run:
# 200 Base64 files of 256 KiB on the local HTTPS server of the updater's
# tests, inside fresh namespaces with the test CA mounted over
# /etc/ssl/certs.
#   ours:   Cvx_tool_updater (offscreen, one argument), from "check started"
#           to the last "all downloads finished" (Qt's process times)
#   theirs: curl --parallel --parallel-max 6 fetching the same URLs
# Prints both times and the ratio (ours / theirs; at most 1.2 is the target).
# Build first: cmake --build build/dev --target Cvx_tool_updater
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/dev}
if [ "${IPCAM_NETNS:-}" != 1 ]; then
    exec "$root/scripts/nsrun.sh" -- "$0" "$@"
fi
updater="$root/$build/pc/tailorix/tool/corvane_tool_update/Cvx_tool_updater.exe"
work=$(mktemp -d /tmp/updater-download-bench-XXXXXX)
trap 'kill $server 2>/dev/null || true; umount /etc/ssl/certs 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
    -out server.pem >/dev/null 2>&1
mkdir certs && cp ca.pem certs/ && openssl rehash certs >/dev/null
mount --bind certs /etc/ssl/certs

mkdir -p srv/up app tool curl-out
entries=()
for i in $(seq 1 200); do
    head -c $((256 << 10)) /dev/urandom > "plain$i"
    base64 -w 76 "plain$i" > "srv/up/f$i.b64"
    hash=$(sha256sum "plain$i" | cut -d' ' -f1)
    entries+=("{\"pcPath\": \"/f$i.bin\", \"hash\": \"$hash\", \"serverPath\": \"/f$i.b64\"}")
done
(IFS=,; printf '{"info": [%s]}\n' "${entries[*]}") > srv/up/version_info.json
/usr/bin/python3 "$root/pc/updater/tests/https_server.py" srv server.pem server.key 8443 requests.log > server.out &
server=$!
for _ in $(seq 1 300); do grep -q serving server.out 2>/dev/null && break; sleep 0.1; done

cp "$updater" app/Cvx_tool_updater.exe
printf '{"general": {"server_address": "https://127.0.0.1:8443/up", "exe_name": "x", "tool_path": "../tool", "update_type": "files"}}\n' > app/save.json
printf 'wait-text labelPrint "You need to update!" 600\nquit\n' > script
(cd app && QT_QPA_PLATFORM=offscreen TAILORIX_TEST_SCRIPT=../script QT_MESSAGE_PATTERN='%{time process} %{message}' \
    ./Cvx_tool_updater.exe bench > ../updater.out 2> ../updater.err)
ours=$(awk '/check started/ { t0 = $1 } /all downloads finished/ { t1 = $1 } END { print t1 - t0 }' updater.err)
[ "$(ls app/download/*.b64 | wc -l)" = 200 ] || { echo "the updater did not save all 200 files" >&2; exit 1; }

: > curl.cfg
for i in $(seq 1 200); do
    printf 'url = "https://127.0.0.1:8443/up/f%s.b64"\noutput = "curl-out/f%s.b64"\n' "$i" "$i" >> curl.cfg
done
start=$(date +%s.%N)
curl --no-progress-meter --fail --cacert ca.pem --parallel --parallel-max 6 -K curl.cfg
end=$(date +%s.%N)
theirs=$(echo "$end - $start" | bc -l)
printf 'updater %.3f s, curl %.3f s, ratio %.2f (target <= 1.2)\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
