#!/usr/bin/env bash
# Installs what is missing, builds the host (dev), the cross (arm) and the
# libFuzzer (fuzz) presets, runs every test and then a short smoke run of
# every fuzz target (FUZZ_SMOKE_SECONDS each, default 30).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh dev
./scripts/build.sh arm
./scripts/build.sh fuzz
ctest --preset dev -j "$(nproc)" "$@"
./scripts/fuzz-smoke.sh build/fuzz
