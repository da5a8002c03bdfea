#!/usr/bin/env bash
# bench/liveview/run.sh [build dir]
# Runs the live-view benchmark in fresh namespaces (it listens on port 81).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/dev}
# The servers log on standard output; the figures come on standard error.
exec "$root/scripts/nsrun.sh" -- "$root/$build/bench/liveview/liveview_bench" "$root" >/dev/null
