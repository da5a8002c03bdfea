#!/usr/bin/env bash
# bench/rtsp-fanout/run.sh [--ipcamd] [build dir]
# Runs the fan-out benchmark in fresh namespaces (it listens on port 554).
# --ipcamd measures ipcamd itself with its own encoders; without it the RTSP
# server runs in the benchmark, fed from an ffmpeg-made 4 Mbit/s clip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=()
if [ "${1:-}" = "--ipcamd" ]; then mode=(--ipcamd "$root/${2:-build/dev}/camera/app/ipcamd"); shift; fi
build=${1:-build/dev}
# The server logs on standard output; the figures come on standard error.
exec "$root/scripts/nsrun.sh" --veth eth0 -- "$root/$build/bench/rtsp-fanout/rtsp_fanout_bench" "${mode[@]+"${mode[@]}"}" >/dev/null
