#!/usr/bin/env bash
# Lays out the folders of a camera root that the board image would have, and
# the web pages, so a fresh root behaves like a camera's first boot.
set -euo pipefail
root=${1:?root}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root"/{opt/config,opt/log,data,tmp,etc/init.d,var/board,sys/class/gpio,web/var/www}
if [ -d "$here/camera/app/web" ]; then
    cp -a "$here/camera/app/web/." "$root/web/" 2>/dev/null || true
fi
# The board's GPIO lines as the kernel shows them once exported: outputs low,
# the reset key (504) released.
for n in 500 501 502 503 504 507 508; do
    d="$root/sys/class/gpio/gpio$n"
    mkdir -p "$d"
    [ -f "$d/direction" ] || echo in >"$d/direction"
    [ -f "$d/value" ] || echo 0 >"$d/value"
done
touch "$root/sys/class/gpio/export" "$root/sys/class/gpio/unexport"
# The simulated sensor bus fits the default sensor (an IMX307 on i2c bus 2),
# so the first start finds it instead of probing every chip in vain.
[ -f "$root/var/board/bus-devices" ] || echo "i2c 2 IMX307" >"$root/var/board/bus-devices"
