#!/usr/bin/env bash
# nsrun.sh [--veth NAME ...] -- COMMAND ARGS...
# Runs COMMAND in fresh network, UTS, PID and mount namespaces with loopback
# up. Each --veth NAME adds a veth pair whose inner end is called NAME (and
# whose peer end, NAME-peer, stays in the same namespace) so that interface
# code finds a link. Nothing of the host's network is visible inside.
set -euo pipefail
veths=()
while [ $# -gt 0 ]; do
    case "$1" in
        --veth) veths+=("$2"); shift 2 ;;
        --inner) shift; inner=1 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if [ "${inner:-0}" != 1 ]; then
    args=()
    for v in "${veths[@]+"${veths[@]}"}"; do args+=(--veth "$v"); done
    exec unshare -n -u -p -f --mount-proc "$0" --inner "${args[@]+"${args[@]}"}" -- "$@"
fi
ip link set lo up
hostname ipcam-test
for v in "${veths[@]+"${veths[@]}"}"; do
    ip link add "$v" type veth peer name "$v-peer"
    ip link set "$v-peer" up
done
export IPCAM_NETNS=1
exec "$@"
