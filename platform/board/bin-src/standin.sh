#!/usr/bin/env bash
# Stand-in for the board's system programs on a host. Installed under each
# program's name; records "name args..." in $IPCAM_ROOT/var/board/calls.log and
# answers as the program would. A test can give any program a canned answer in
# $IPCAM_ROOT/var/board/answers/<name> (printed) and an exit status in
# $IPCAM_ROOT/var/board/answers/<name>.status.
#
# Network programs keep a small simulated board under $IPCAM_ROOT/var/board:
#   net/<if>.addr|netmask|flags|hwaddr|link   interface state, shared with the
#                         board layer's simulated ioctls; net/interfaces lists
#                         the interfaces when a test wants others than
#                         eth0, wlan0, wlan1 and lo
#   procs/<pid>           the daemons started (wpa_supplicant, hostapd, dnsmasq,
#                         DHCP clients), which ps lists and kill/killall end
#   wifi/scan_results     the access points in range (default: fixtures/)
#   wifi/status           a fixed "wpa_cli status" answer (default: COMPLETED
#                         when the supplicant's network is in range)
#   dhcp/lease            "ip=A mask=M router=G": a DHCP server on the link
# Inside the test's own namespaces (IPCAM_NETNS=1) the interface tools act on
# the namespace's veth interfaces for real, and read them back with ip.
set -u
name=${0##*/}
root=${IPCAM_ROOT:?the board stand-ins run only with IPCAM_ROOT set}
board="$root/var/board"
fixtures() { # the fixtures folder beside this script, in $REPLY
    local self
    self=$(readlink -f "$0")
    REPLY="${self%/bin-src/*}/fixtures"
}
[ -d "$board" ] || mkdir -p "$board"
# One write per line: stand-ins run at once must not interleave their records.
record=$(printf '%s' "$name"; for a in "$@"; do printf ' %q' "$a"; done)
printf '%s\n' "$record" >>"$board/calls.log"

answer="$board/answers/$name"
status=0
[ -f "$answer.status" ] && read -r status <"$answer.status"
if [ -f "$answer" ]; then
    cat "$answer"
    exit "$status"
fi

netdir="$board/net"
procdir="$board/procs"

real_net() { [ "${IPCAM_NETNS:-}" = 1 ]; }
# The real ip tool (the name "ip" on PATH is a stand-in too).
ip() { /usr/sbin/ip "$@"; }
# Only veth interfaces are touched for real: the ones nsrun.sh made.
is_veth() { ip -d link show "$1" 2>/dev/null | grep -q ' veth '; }

# ---- simulated processes ----

proc_start() {
    mkdir -p "$procdir"
    (
        flock -x 9
        pid=$(cat "$procdir/.next" 2>/dev/null || echo 1000)
        echo $((pid + 1)) >"$procdir/.next"
        printf '%s\n' "$*" >"$procdir/$pid"
    ) 9>"$procdir/.lock"
}

proc_list() {
    [ -d "$procdir" ] || return 0
    local f cmd
    for f in "$procdir"/[0-9]*; do
        [ -f "$f" ] || continue
        read -r cmd <"$f"
        printf '%s %s\n' "${f##*/}" "$cmd"
    done
}

proc_running() {
    local pid prog rest
    while read -r pid prog rest; do
        [ "$prog" = "$1" ] && return 0
    done < <(proc_list)
    return 1
}

# ---- interfaces ----

sim_ifaces() { # in $REPLY
    REPLY="eth0 wlan0 wlan1 lo"
    [ -f "$netdir/interfaces" ] && REPLY=$(<"$netdir/interfaces")
    return 0
}

sim_exists() {
    sim_ifaces
    local i
    for i in $REPLY; do [ "$i" = "$1" ] && return 0; done
    return 1
}

# sim_get IF KEY: the value in $REPLY (no subshell: the stand-ins run often).
sim_get() {
    REPLY=""
    [ -f "$netdir/$1.$2" ] && read -r REPLY <"$netdir/$1.$2"
    return 0
}

sim_set() {
    [ -d "$netdir" ] || mkdir -p "$netdir"
    printf '%s\n' "$3" >"$netdir/$1.$2"
}

sim_flags() { # in $REPLY
    sim_get "$1" flags
    [ -n "$REPLY" ] || REPLY=65 # IFF_UP | IFF_RUNNING, as the board layer assumes
}

sim_up() { sim_flags "$1"; ((REPLY & 1)); }

sim_mac() { # in $REPLY
    sim_get "$1" hwaddr
    if [ -z "$REPLY" ]; then
        if [ "$1" = lo ]; then REPLY=00:00:00:00:00:00; else printf -v REPLY '02:1c:27:00:%02x:%02x' "'${1:0:1}" "'${1: -1}"; fi
    fi
    REPLY=${REPLY^^}
}

# One interface in busybox ifconfig's layout.
show_iface() {
    local ifc=$1 up=$2 mac=$3 addr=$4 mask=$5
    if [ "$ifc" = lo ]; then
        printf '%-10sLink encap:Local Loopback  \n' "$ifc"
    else
        printf '%-10sLink encap:Ethernet  HWaddr %s  \n' "$ifc" "$mac"
    fi
    if [ -n "$addr" ] && [ "$addr" != 0.0.0.0 ]; then
        printf '          inet addr:%s  Mask:%s\n' "$addr" "${mask:-255.255.255.0}"
    fi
    if [ "$ifc" = lo ]; then
        printf '          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n'
    elif [ "$up" = 1 ]; then
        printf '          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n'
    else
        printf '          BROADCAST MULTICAST  MTU:1500  Metric:1\n'
    fi
    printf '          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n'
    printf '          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n\n'
}

# The namespace's interfaces, read once with two calls of ip: R_UP, R_MAC and
# R_CIDR by name, R_NAMES in ip's order.
declare -A R_UP R_MAC R_CIDR
R_NAMES=()
real_load() {
    local idx ifc flags rest
    while read -r idx ifc flags rest; do
        ifc=${ifc%:}
        ifc=${ifc%@*}
        R_NAMES+=("$ifc")
        R_UP[$ifc]=0
        case "$flags" in *[\<,]UP[,\>]*) R_UP[$ifc]=1 ;; esac
        rest=${rest#*link/* }
        R_MAC[$ifc]=${rest%% *}
    done < <(ip -o link show)
    local fam cidr
    while read -r idx ifc fam cidr rest; do
        [ -n "${R_CIDR[$ifc]:-}" ] || R_CIDR[$ifc]=$cidr
    done < <(ip -o -4 addr show)
}

iface_exists() {
    if real_net; then
        [ ${#R_NAMES[@]} -gt 0 ] || real_load
        [ -n "${R_UP[$1]:-}" ]
    else
        sim_exists "$1"
    fi
}

bits_mask() { # prefix length -> dotted mask, in $REPLY
    local m=$(((0xffffffff << (32 - $1)) & 0xffffffff))
    REPLY="$(((m >> 24) & 255)).$(((m >> 16) & 255)).$(((m >> 8) & 255)).$((m & 255))"
}

iface_show() {
    local ifc=$1 up=0 mac addr mask cidr
    if real_net; then
        [ ${#R_NAMES[@]} -gt 0 ] || real_load
        up=${R_UP[$ifc]:-0}
        mac=${R_MAC[$ifc]:-00:00:00:00:00:00}
        mac=${mac^^}
        cidr=${R_CIDR[$ifc]:-}
        addr=${cidr%/*}
        mask=""
        if [ -n "$cidr" ]; then
            bits_mask "${cidr#*/}"
            mask=$REPLY
        fi
    else
        sim_up "$ifc" && up=1
        sim_mac "$ifc"
        mac=$REPLY
        sim_get "$ifc" addr
        addr=$REPLY
        sim_get "$ifc" netmask
        mask=$REPLY
    fi
    show_iface "$ifc" "$up" "$mac" "$addr" "$mask"
}

iface_up() {
    if real_net; then
        is_veth "$1" && ip link set "$1" "$2"
    else
        sim_flags "$1"
        local f=$REPLY
        if [ "$2" = up ]; then f=$((f | 65)); else f=$((f & ~65)); fi
        sim_set "$1" flags "$f"
    fi
}

mask_bits() {
    local IFS=. bits=0 o
    for o in $1; do
        while ((o & 128)); do bits=$((bits + 1)); o=$(((o << 1) & 255)); done
    done
    echo "$bits"
}

iface_addr() {
    local ifc=$1 addr=$2 mask=$3
    if real_net; then
        is_veth "$ifc" || return 0
        ip -4 addr flush dev "$ifc"
        [ "$addr" = 0.0.0.0 ] || ip addr add "$addr/$(mask_bits "$mask")" dev "$ifc"
        ip link set "$ifc" up
    else
        sim_set "$ifc" addr "$addr"
        sim_set "$ifc" netmask "$mask"
        iface_up "$ifc" up
    fi
}

hex_addr() { # dotted -> the kernel's route-table hex (little-endian host)
    local IFS=.
    set -- $1
    printf '%02X%02X%02X%02X' "$4" "$3" "$2" "$1"
}

dotted() { # route-table hex -> dotted
    local h=$1
    printf '%d.%d.%d.%d' "0x${h:6:2}" "0x${h:4:2}" "0x${h:2:2}" "0x${h:0:2}"
}

route_table() { if real_net; then echo /proc/net/route; else echo "$root/proc/net/route"; fi; }

do_ifconfig() {
    if [ $# -eq 0 ] || [ "$1" = -a ]; then
        local all=0 ifc up
        [ $# -gt 0 ] && all=1
        if real_net; then
            # /sys shows the host's interfaces here: ask the namespace.
            real_load
            for ifc in "${R_NAMES[@]}"; do
                [ "${R_UP[$ifc]}" = 1 ] || [ "$all" = 1 ] && iface_show "$ifc"
            done
        else
            sim_ifaces
            for ifc in $REPLY; do
                sim_up "$ifc" || [ "$all" = 1 ] && iface_show "$ifc"
            done
        fi
        return 0
    fi
    local ifc=$1
    shift
    if ! iface_exists "$ifc"; then
        echo "ifconfig: $ifc: error fetching interface information: Device not found" >&2
        return 1
    fi
    if [ $# -eq 0 ]; then
        iface_show "$ifc"
        return 0
    fi
    local addr="" mask=""
    while [ $# -gt 0 ]; do
        case "$1" in
            up | down) iface_up "$ifc" "$1" ;;
            netmask) mask=$2; shift ;;
            [0-9]*.*) addr=$1 ;;
        esac
        shift
    done
    if [ -n "$addr" ]; then
        iface_addr "$ifc" "$addr" "${mask:-255.255.255.0}"
    elif [ -n "$mask" ]; then
        sim_get "$ifc" addr
        iface_addr "$ifc" "$REPLY" "$mask"
    fi
    return 0
}

do_route() {
    # Listing only; routes change through the board layer's ioctls.
    local table
    table=$(route_table)
    echo "Kernel IP routing table"
    echo "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface"
    [ -f "$table" ] || return 0
    tail -n +2 "$table" | while read -r ifc dst gw flags _ _ metric mask _; do
        local f=""
        ((0x$flags & 1)) && f+=U
        ((0x$flags & 2)) && f+=G
        ((0x$flags & 4)) && f+=H
        printf '%-15s %-15s %-15s %-5s %-6s %-6s %3s %s\n' "$(dotted "$dst")" "$(dotted "$gw")" "$(dotted "$mask")" \
            "$f" "$metric" 0 0 "$ifc"
    done
}

# The lease a DHCP server on the link gives, applied as the client's script would.
dhcp_lease() {
    local ifc=$1 lease ip="" mask=255.255.255.0 router="" kv
    lease="$board/dhcp/lease"
    [ -f "$lease" ] || return 0
    for kv in $(cat "$lease"); do
        case "$kv" in
            ip=*) ip=${kv#ip=} ;;
            mask=*) mask=${kv#mask=} ;;
            router=*) router=${kv#router=} ;;
        esac
    done
    [ -n "$ip" ] || return 0
    iface_addr "$ifc" "$ip" "$mask"
    [ -n "$router" ] || return 0
    if real_net; then
        is_veth "$ifc" && ip route replace default via "$router" dev "$ifc"
    else
        local table
        table=$(route_table)
        mkdir -p "$(dirname "$table")"
        [ -f "$table" ] || printf 'Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n' >"$table"
        printf '%s\t00000000\t%s\t0003\t0\t0\t0\t00000000\t0\t0\t0\n' "$ifc" "$(hex_addr "$router")" >>"$table"
    fi
}

# "wpa_cli status": COMPLETED when the network of the running supplicant's
# file is in range, else still scanning.
wpa_status() {
    if [ -f "$board/wifi/status" ]; then
        cat "$board/wifi/status"
        return 0
    fi
    local ifc=$1 conf="" ssid="" pid prog words line
    while read -r pid prog words; do
        [ "$prog" = wpa_supplicant ] || continue
        set -- $words
        while [ $# -gt 1 ]; do
            [ "$1" = -c ] && conf=$2
            shift
        done
    done < <(proc_list)
    if [ -z "$conf" ]; then
        echo "Failed to connect to non-global ctrl_ifname: $ifc  error: No such file or directory"
        return 255
    fi
    if [ -f "$conf" ]; then
        while read -r line; do
            case "$line" in ssid=\"*\") ssid=${line#ssid=\"}; ssid=${ssid%\"}; break ;; esac
        done <"$conf"
    fi
    fixtures
    local in_range=0 f1 f2 f3 f4 f5
    if [ -n "$ssid" ]; then
        while IFS=$'\t' read -r f1 f2 f3 f4 f5; do
            [ "$f5" = "$ssid" ] && in_range=1
        done < <(scan_results)
    fi
    if [ "$in_range" = 1 ]; then
        while read -r line; do printf '%s\n' "${line//@SSID@/$ssid}"; done <"$REPLY/wpa_status_completed.txt"
    else
        cat "$REPLY/wpa_status_scanning.txt"
    fi
}

scan_results() {
    if [ -f "$board/wifi/scan_results" ]; then
        cat "$board/wifi/scan_results"
    else
        fixtures
        cat "$REPLY/scan_results.txt"
    fi
}

do_wpa_cli() {
    local ifc=wlan0
    while [ $# -gt 0 ]; do
        case "$1" in
            -i) ifc=$2; shift 2 ;;
            -i*) ifc=${1#-i}; shift ;;
            -p) shift 2 ;;
            *) break ;;
        esac
    done
    case "${1:-}" in
        status | scan | scan_results)
            if ! proc_running wpa_supplicant; then
                echo "Failed to connect to non-global ctrl_ifname: $ifc  error: No such file or directory"
                return 255
            fi ;;
    esac
    case "${1:-}" in
        status) wpa_status "$ifc" ;;
        scan_results) scan_results ;;
        *) echo OK ;;
    esac
}

do_kill() {
    local rc=0 p
    for p in "$@"; do
        case "$p" in
            -[0-9]* | -[A-Z]*) continue ;;
        esac
        if [ -f "$procdir/$p" ]; then
            rm -f "$procdir/$p"
        else
            echo "kill: can't kill pid $p: No such process" >&2
            rc=1
        fi
    done
    return $rc
}

do_killall() {
    local rc=0 p pid prog killed
    for p in "$@"; do
        case "$p" in -*) continue ;; esac
        killed=0
        while read -r pid prog _; do
            [ "$prog" = "$p" ] || continue
            rm -f "$procdir/$pid"
            killed=1
        done < <(proc_list)
        if [ "$killed" = 0 ]; then
            echo "killall: $p: no process killed" >&2
            rc=1
        fi
    done
    return $rc
}

dhcp_client_iface() { # the interface: after -i for udhcpc, the last word for dhcpcd
    local ifc="" prev=""
    for a in "$@"; do
        [ "$prev" = -i ] && ifc=$a
        prev=$a
    done
    [ -n "$ifc" ] || ifc=${!#}
    echo "$ifc"
}

rc=0
case "$name" in
    reboot)
        date +%s >"$board/rebooted" ;;
    ps)
        echo "  PID USER       VSZ STAT COMMAND"
        echo "    1 root      1580 S    init"
        proc_list | while read -r pid cmd; do printf '%5s root      2048 S    %s\n' "$pid" "$cmd"; done ;;
    kill) do_kill "$@" || rc=1 ;;
    killall) do_killall "$@" || rc=1 ;;
    ifconfig) do_ifconfig "$@" || rc=1 ;;
    route) do_route ;;
    lsmod) echo "Module                  Size  Used by    Tainted: G" ;;
    wpa_supplicant) proc_start wpa_supplicant "$@" ;;
    hostapd) proc_start hostapd "$@" ;;
    dnsmasq) proc_start dnsmasq "$@" ;;
    udhcpc | dhcpcd)
        proc_start "$name" "$@"
        dhcp_lease "$(dhcp_client_iface "$@")" ;;
    wpa_cli) do_wpa_cli "$@" || rc=$? ;;
    S42wifi | S29netplug | S41dhcpcd) ;;
    mknod)
        # The simulated card's numbers (179, 0 and 1) make its device link to
        # the inserted image, as the real program makes the node.
        if [ $# -eq 4 ] && [ "$2" = b ] && [ "$3" = 179 ] && [ -f "$board/sdcard/image" ]; then
            case "$1:$4" in
                /dev/mmcblk0:0 | /dev/mmcblk0p1:1)
                    mkdir -p "$root/dev"
                    ln -sfn "$(cat "$board/sdcard/image")" "$root$1" ;;
            esac
        fi ;;
    date)
        # Printing the date is harmless; setting it never reaches the host.
        for a in "$@"; do
            case "$a" in -s|--set|-s*|--set=*) exit "$status" ;; esac
        done
        exec /bin/date "$@" ;;
esac
[ "$status" != 0 ] && exit "$status"
exit "$rc"
