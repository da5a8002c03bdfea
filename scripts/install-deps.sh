#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Package lists live in scripts/deps/*.txt (one package a line, '#' comments);
# names ending in :armhf are the cross build's libraries. Idempotent: when
# everything is installed it only asks dpkg and returns.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

need_armhf=0
missing=()
for pkg in "${wanted[@]}"; do
    [[ $pkg == *:armhf ]] && need_armhf=1
    if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed'; then
        missing+=("$pkg")
    fi
done

# npm peers of the tests, pinned by tests/node/package-lock.json; reinstalled only when the lock changed.
npm_peers() {
    local dir="$here/../tests/node"
    command -v npm >/dev/null || { echo "install-deps: npm not found" >&2; return 1; }
    if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.ipcam-lock" 2>/dev/null; then
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.ipcam-lock)
    fi
}

if [ ${#missing[@]} -eq 0 ]; then
    npm_peers
    exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ $need_armhf -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Several builds may install at once: wait for the package lock, don't fail on it.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
npm_peers
