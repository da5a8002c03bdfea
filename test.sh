#!/usr/bin/env bash
# Installs what is missing, builds the host (dev) and the cross (arm) presets,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh dev
./scripts/build.sh arm
ctest --preset dev -j "$(nproc)" "$@"
