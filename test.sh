#!/usr/bin/env bash
# Installs what is missing, builds the host (dev), the cross (arm), the
# libFuzzer (fuzz) and the Windows (win) presets, runs every test (the win
# preset's under wine, after the dev preset's, whose comparison of the two
# treeloom front ends needs the Windows build) and then a short smoke run of
# every fuzz target (FUZZ_SMOKE_SECONDS each, default 30).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh dev
./scripts/build.sh arm
./scripts/build.sh fuzz
./scripts/build.sh win
ctest --preset dev -j "$(nproc)" "$@"
ctest --preset win -j "$(nproc)"
./scripts/fuzz-smoke.sh build/fuzz
