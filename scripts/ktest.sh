#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (TCG, 2 processors) with an initramfs of
# busybox, the framework, service, board and driver modules and the static
# test client, and checks the console: the verdict "KTEST PASS" must be
# there and no line may show a kernel failure. The console is kept as
# OUT/console.log. The audio scenario plays OUT/tone.raw (made here with
# ffmpeg) and sends its capture out on the guest's second serial port, kept
# as OUT/audio-capture.raw and checked by frequency and level with numpy.
#   scripts/ktest.sh [OUT]            (default build/ktest)
# KTEST_MODULES: folder of a build-modules.sh run (built into OUT when unset)
# KTEST_CLIENT: the static client (built with the dev preset when unset)
# KTEST_FAULT=sleep: the board makes a hard handler take a sleeping lock, so
# the run must fail on the warning; it proves the detector.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/ktest}
mkdir -p "$out"
out=$(cd "$out" && pwd)

rel=$("$root/scripts/kernel-abi.sh")
kernel=/var/cache/ipcam-guest/$rel/boot/vmlinuz-$rel
if [ ! -s "$kernel" ]; then
    echo "ktest: no guest kernel $kernel (scripts/install-deps.sh fetches it)" >&2
    exit 1
fi

modules=${KTEST_MODULES:-}
if [ -z "$modules" ]; then
    modules=$out/kbuild
    "$root/platform/kernel/kbuild/build-modules.sh" "$root" "$modules" > "$out/kbuild.log" 2>&1 ||
        { echo "ktest: module build failed ($out/kbuild.log)" >&2; exit 1; }
fi
client=${KTEST_CLIENT:-}
if [ -z "$client" ]; then
    cmake --build "$root/build/dev" --target kmx_ktest_client -j6 > "$out/client-build.log" 2>&1 ||
        { echo "ktest: client build failed ($out/client-build.log; configure with cmake --preset dev)" >&2; exit 1; }
    client=$root/build/dev/platform/kernel/kmx_ktest_client
fi

# Every module must have been built for the image's release.
image_rel=$(file -b "$kernel" | sed -n 's/.*version \([^ ,]*\).*/\1/p')
kos=("$modules"/platform/kernel/kbuild/*.ko "$modules"/kernel/*/*.ko)
for ko in "${kos[@]}"; do
    vm=$(/usr/sbin/modinfo -F vermagic "$ko")
    if [[ $vm != "$image_rel "* ]]; then
        echo "ktest: $(basename "$ko") has vermagic '$vm', the image is $image_rel" >&2
        exit 1
    fi
done
echo "ktest: ${#kos[@]} modules built for $image_rel, the image's release"

initrd=$out/initrd
rm -rf "$initrd"
mkdir -p "$initrd"/{bin,dev,proc,sys,tmp,lib/modules}
cp /bin/busybox "$initrd/bin/"
cp "$root/platform/kernel/ktest/init.sh" "$initrd/init"
cp "$client" "$initrd/ktest_client"
cp "${kos[@]}" "$initrd/lib/modules/"
# The tone of the audio loop: 2 s of 1 kHz, 48 kHz 16-bit stereo.
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -ac 2 \
    -f s16le "$out/tone.raw" < /dev/null || { echo "ktest: ffmpeg could not make the tone" >&2; exit 1; }
cp "$out/tone.raw" "$initrd/tone.raw"
# Drivers in a fixed order after the framework, services and board.
for ko in "$modules"/kernel/*/*.ko; do
    basename "$ko" .ko
done > "$initrd/modules.order"
(cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1) > "$out/initrd.gz"

append="console=ttyS0 panic=-1 oops=panic slub_debug=FZPU init_on_free=1"
# The media zone: 64 MiB that the guest kernel leaves alone, for areas larger
# than its page allocator hands out (the ISP's memories of a 1080p picture).
append="$append memmap=64M\$0x18000000 ktest.zone=0x18000000,0x4000000"
[ -n "${KTEST_FAULT:-}" ] && append="$append ktest.fault=$KTEST_FAULT"
log=$out/console.log
capture=$out/audio-capture.raw
rm -f "$capture"
status=0
timeout 300 qemu-system-x86_64 -accel tcg -smp 2 -m 512M -nographic -no-reboot \
    -serial mon:stdio -serial "file:$capture" \
    -kernel "$kernel" -initrd "$out/initrd.gz" -append "$append" < /dev/null > "$log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
    echo "ktest: qemu exited with $status" >&2
fi

bad=$(grep -n -E '\bBUG\b|Oops|WARNING:|Call Trace|general protection fault|corruption|blocked for more than' "$log" || true)
verdict=$(grep -a -m1 -E '^KTEST (PASS|FAIL)' "$log" | tr -d '\r' || true)
if [ -n "$bad" ]; then
    echo "ktest: kernel failure on the console ($log):" >&2
    echo "$bad" | head -n 20 >&2
    exit 1
fi
if [ "$verdict" != "KTEST PASS" ]; then
    echo "ktest: ${verdict:-no verdict on the console} ($log)" >&2
    grep -a -E 'ktest: FAIL|FAIL ' "$log" | head -n 20 >&2 || true
    exit 1
fi
[ $status -eq 0 ] || exit 1
if ! /usr/bin/python3 "$root/kernel/audio/tests/tone_check.py" "$capture" "$out/tone.raw" 48000 1000; then
    echo "ktest: the audio capture ($capture) is not the tone" >&2
    exit 1
fi
echo "KTEST PASS"
