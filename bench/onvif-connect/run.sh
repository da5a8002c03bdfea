#!/usr/bin/env bash
# bench/onvif-connect/run.sh [build dir] [sequences]
# Runs the ONVIF first-contact benchmark in fresh namespaces (ipcamd listens
# on 554, 8005, ...). Build first:
#   cmake --build build/dev --target ipcamd onvif_connect_bench
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/dev}
# ipcamd logs on standard output; the figures come on standard error.
exec "$root/scripts/nsrun.sh" --veth eth0 -- "$root/$build/bench/onvif-connect/onvif_connect_bench" \
    "$root/$build/camera/app/ipcamd" "${2:-2000}" >/dev/null
