#!/usr/bin/env bash
# Stand-in for the board's system programs on a host. Installed under each
# program's name; records "name args..." in $IPCAM_ROOT/var/board/calls.log and
# answers as the program would. A test can give any program a canned answer in
# $IPCAM_ROOT/var/board/answers/<name> (printed) and an exit status in
# $IPCAM_ROOT/var/board/answers/<name>.status.
set -u
name=$(basename "$0")
root=${IPCAM_ROOT:?the board stand-ins run only with IPCAM_ROOT set}
board="$root/var/board"
mkdir -p "$board"
{
    printf '%s' "$name"
    for a in "$@"; do printf ' %q' "$a"; done
    printf '\n'
} >>"$board/calls.log"

answer="$board/answers/$name"
status=0
[ -f "$answer.status" ] && status=$(cat "$answer.status")
if [ -f "$answer" ]; then
    cat "$answer"
    exit "$status"
fi

case "$name" in
    reboot)
        date +%s >"$board/rebooted" ;;
    ps)
        echo "  PID USER       VSZ STAT COMMAND" ;;
    date)
        # Printing the date is harmless; setting it never reaches the host.
        for a in "$@"; do
            case "$a" in -s|--set|-s*|--set=*) exit "$status" ;; esac
        done
        exec /bin/date "$@" ;;
esac
exit "$status"
