#!/usr/bin/env bash
# bench/tailorix-images/run.sh [build dir]
# The image readers of Tailorix against Debian's tools on the same input, in
# the same run: a 1 GiB ext4 image of large and small files, made here and
# turned sparse with img2simg.
#   expansion:  tailorix-backend call sparseExpand  vs  simg2img
#   extraction: tailorix-backend call ext4Extract   vs  7z x
# Prints both ratios (ours / theirs; at most 1.0 is the target). Build first:
#   cmake --build build/dev --target tailorix-backend
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/dev}
tool="$root/$build/pc/tailorix/tool/tailorix-backend"
work=$(mktemp -d /tmp/tailorix-images-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
cd "$work"

mkdir -p src/big src/small
for i in 1 2 3 4 5 6; do head -c $((128 << 20)) /dev/urandom > "src/big/file$i"; done
for d in $(seq 1 20); do
    mkdir -p "src/small/d$d"
    for f in $(seq 1 100); do head -c $(((d * 997 + f * 131) % 20000 + 1)) /dev/urandom > "src/small/d$d/f$f"; done
done
mke2fs -q -t ext4 -O ^64bit -d src e.img 1G
img2simg e.img s.img
sync

now() { date +%s.%N; }
best() {  # best of three runs of a command, in seconds
    local best=""
    for _ in 1 2 3; do
        rm -rf out ref.raw raw
        local t0 t1
        t0=$(now)
        "$@" >/dev/null 2>&1
        t1=$(now)
        best=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if b=='' or a<float(b) else b)" \
            "$(python3 -c "print($t1-$t0)")" "$best")
    done
    echo "$best"
}

ref_expand=$(best simg2img s.img ref.raw)
our_expand=$(best "$tool" call sparseExpand "$work/s.img" "$work/raw")
"$tool" call sparseExpand "$work/s.img" "$work/raw" >/dev/null
cmp raw e.img

ref_extract=$(best 7z x -y -oout e.img)
our_extract=$(best "$tool" call ext4Extract "$work/e.img" "$work/out")
"$tool" call ext4Extract "$work/e.img" "$work/out" >/dev/null
diff -r -x lost+found -x cvx_link_list src out

python3 - "$our_expand" "$ref_expand" "$our_extract" "$ref_extract" <<'PY'
import sys
oe, re_, ox, rx = map(float, sys.argv[1:])
print(f"expansion:  sparseExpand {oe:.3f} s, simg2img {re_:.3f} s, ratio {oe / re_:.2f}")
print(f"extraction: ext4Extract {ox:.3f} s, 7z x {rx:.3f} s, ratio {ox / rx:.2f}")
PY
