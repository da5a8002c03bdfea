#!/usr/bin/env bash
# bench/rtsp-fanout/run.sh [--ipcamd] [--reference-only] [build dir]
# Runs the fan-out benchmark in fresh namespaces (it listens on ports 554 and
# 8554). --ipcamd measures ipcamd itself with its own encoders; without it the
# RTSP server runs in the benchmark, fed from an ffmpeg-made 4 Mbit/s clip.
# GStreamer's RTSP server serves the same clip as the reference afterwards;
# --reference-only measures it alone. About ten minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ipcamd=0
mode=()
while [ $# -gt 0 ]; do
    case "$1" in
        --ipcamd) ipcamd=1 ;;
        --reference-only) mode+=(--reference-only) ;;
        *) break ;;
    esac
    shift
done
build=${1:-build/dev}
if [ $ipcamd = 1 ]; then mode+=(--ipcamd "$root/$build/camera/app/ipcamd"); fi
# The server logs on standard output; the figures come on standard error.
exec "$root/scripts/nsrun.sh" --veth eth0 -- "$root/$build/bench/rtsp-fanout/rtsp_fanout_bench" "${mode[@]+"${mode[@]}"}" >/dev/null
