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

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Several builds may install at once: wait for the package lock, don't fail on it.
lock=(-o DPkg::Lock::Timeout=900)

# Debian's kernel image of the headers' release, for booting the modules under
# QEMU: downloaded once and unpacked under /var/cache/ipcam-guest/<release>/
# without its maintainer scripts, so the host's /boot stays untouched (only
# boot/ is kept). When
# the mirror no longer has that release, the headers move to the current one.
guest_cache=/var/cache/ipcam-guest
guest_kernel() {
    local rel img tmp
    rel=$("$here/kernel-abi.sh") || return 1
    [ -s "$guest_cache/$rel/boot/vmlinuz-$rel" ] && return 0
    tmp=$(mktemp -d)
    if ! (cd "$tmp" && apt-get download -qq "linux-image-$rel" 2>/dev/null); then
        "${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
        "${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends linux-headers-amd64
        rel=$("$here/kernel-abi.sh")
        (cd "$tmp" && apt-get download -qq "linux-image-$rel")
    fi
    img=$(ls "$tmp"/linux-image-*.deb | head -n 1)
    "${sudo_cmd[@]}" mkdir -p "$guest_cache/$rel.part.$$"
    "${sudo_cmd[@]}" dpkg-deb -x "$img" "$guest_cache/$rel.part.$$"
    # Only the image and its config are booted: the in-tree modules stay out.
    "${sudo_cmd[@]}" find "$guest_cache/$rel.part.$$" -mindepth 1 -maxdepth 1 ! -name boot -exec rm -rf {} +
    "${sudo_cmd[@]}" rm -rf "$guest_cache/$rel"
    "${sudo_cmd[@]}" mv "$guest_cache/$rel.part.$$" "$guest_cache/$rel"
    rm -rf "$tmp"
    echo "install-deps: guest kernel $rel in $guest_cache/$rel"
}

# npm peers of the tests, pinned by tests/node/package-lock.json; reinstalled only when the lock changed.
npm_peers() {
    local dir="$here/../tests/node"
    command -v npm >/dev/null || { echo "install-deps: npm not found" >&2; return 1; }
    if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.ipcam-lock" 2>/dev/null; then
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.ipcam-lock)
    fi
}

if [ ${#missing[@]} -eq 0 ]; then
    guest_kernel
    npm_peers
    exit 0
fi

if [ $need_armhf -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi
echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
# With fresh lists the kernel headers move to the current release too (the
# guest image follows them).
"${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" linux-headers-amd64
guest_kernel
npm_peers
