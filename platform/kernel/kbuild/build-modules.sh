#!/usr/bin/env bash
# Builds the framework stand-ins and every driver folder with a Kbuild file
# (kernel/*/Kbuild) as out-of-tree modules against Debian's kernel headers
# of the release that linux-headers-amd64 names (the guest image's), with
# W=1, in a scratch copy of the sources; fails on any compiler or modpost
# warning, and checks that every driver depends on the framework.
# The copy keeps time stamps, so a second run rebuilds only what changed; a
# failed run removes the scratch folder so that its warnings show again.
#   build-modules.sh <source dir> <scratch dir>
set -euo pipefail
src=$1
out=$2

# The release of the guest image that the modules are booted in (its vermagic).
rel=$("$src/scripts/kernel-abi.sh")
headers=/usr/src/linux-headers-$rel
if [ ! -d "$headers" ]; then
    echo "no kernel headers $headers (package linux-headers-amd64, scripts/install-deps.sh)" >&2
    exit 1
fi
echo "kernel headers: $headers"
modinfo=$(command -v modinfo || echo /usr/sbin/modinfo)

mkdir -p "$out/platform/kernel" "$out/kernel"
fail() {
    echo "$1" >&2
    rm -rf "$out"
    exit 1
}
cp -rp "$src/platform/kernel/include" "$src/platform/kernel/kbuild" "$out/platform/kernel/"
echo "obj-m += platform/kernel/kbuild/" > "$out/Kbuild"
drivers=()
for kb in "$src"/kernel/*/Kbuild; do
    [ -e "$kb" ] || continue
    d=$(basename "$(dirname "$kb")")
    mkdir -p "$out/kernel/$d"
    (cd "$src/kernel/$d" && find . -path ./tests -prune -o -type f \( -name '*.[ch]' -o -name Kbuild -o -name '*.py' \) \
        -exec cp -p --parents {} "$out/kernel/$d/" \;)
    # A driver's generated sources (data of the build) are written into the copy.
    if [ -f "$src/kernel/$d/tools/gen_tables.py" ]; then
        /usr/bin/python3 "$src/kernel/$d/tools/gen_tables.py" "$out/kernel/$d/src/aud_tables.c" ||
            fail "generating the tables of kernel/$d failed"
    fi
    echo "obj-m += kernel/$d/" >> "$out/Kbuild"
    drivers+=("$d")
done

log=$out/build.log
if ! make -C "$headers" M="$out" W=1 -j4 modules > "$log" 2>&1; then
    cat "$log"
    fail "kernel build failed"
fi
if grep -E 'warning:|error:|WARNING:' "$log"; then
    fail "kernel build has warnings"
fi

status=0
for ko in "$out"/platform/kernel/kbuild/*.ko "$out"/kernel/*/*.ko; do
    [ -e "$ko" ] || continue
    echo "== $(basename "$ko")"
    "$modinfo" "$ko" | grep -E '^(name|version|depends|parm|license):' || true
    case $ko in
    "$out"/kernel/*)
        deps=$("$modinfo" -F depends "$ko")
        for m in kmx_zubi linux_osal kmx_log; do
            if [[ ",$deps," != *",$m,"* ]]; then
                echo "$(basename "$ko") does not depend on $m (depends: $deps)" >&2
                status=1
                rm -rf "$out"
            fi
        done
        ;;
    esac
done

# Every compatible string a driver matches is an of: alias of one of its
# modules, so that the device tree loads it (modpost writes spaces as "_").
for d in "${drivers[@]}"; do
    aliases=$(for ko in "$out/kernel/$d"/*.ko; do [ -e "$ko" ] && "$modinfo" -F alias "$ko"; done)
    while IFS= read -r compat; do
        [ -n "$compat" ] || continue
        want="of:N*T*C${compat// /_}"
        if ! grep -qxF "$want" <<<"$aliases"; then
            echo "$d: no module alias $want" >&2
            status=1
        else
            echo "$d: alias $want"
        fi
    done < <(grep -rhoE '\.compatible = "[^"]+"' "$src/kernel/$d/src" 2>/dev/null | sed -E 's/.*"(.*)"/\1/')
done
echo "drivers built: ${drivers[*]:-none}"
exit $status
