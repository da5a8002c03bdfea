#!/usr/bin/env bash
# Installs what is missing, builds, and starts the simulated camera on this
# host's loopback with its board root under build/root. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh dev
export IPCAM_ROOT=${IPCAM_ROOT:-$PWD/build/root}
export IPCAM_BOARD_BIN=$PWD/build/dev/platform/board/bin
mkdir -p "$IPCAM_ROOT"
./scripts/seed-root.sh "$IPCAM_ROOT"
# The camera's SD card: a sparse 32 GiB image, formatted once as the camera
# formats its cards, inserted before ipcamd starts. Its files live beside it
# in build/sdcard.img.files (the host kernel reads no FAT).
card=${IPCAM_SDCARD:-$PWD/build/sdcard.img}
if [ ! -e "$card" ]; then
    truncate -s 32G "$card"
    ./build/dev/camera/app/src/modules/record/rec-tool mkfat32 "$card" >/dev/null || { rm -f "$card"; exit 1; }
fi
./build/dev/platform/board/sdcard-sim insert "$card"
echo "  SD card:  $card (recordings in $card.files/video)"
echo "ipcamd: root $IPCAM_ROOT (Ctrl-C stops it)"
echo "  RTSP:     rtsp://127.0.0.1:554/stream0 (and stream1)"
echo "  web page: http://127.0.0.1/ (also port 443, plain HTTP)"
exec ./build/dev/camera/app/ipcamd
