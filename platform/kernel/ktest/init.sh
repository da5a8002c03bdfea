#!/bin/busybox sh
# /init of the guest: loads the framework, the services, the board and every
# driver, runs the client's scenarios, unloads everything in reverse order
# and prints the verdict line that scripts/ktest.sh looks for.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp
mount -t tmpfs tmpfs /tmp

failed=""
fail() {
    [ -n "$failed" ] || failed=$1
    echo "ktest: FAIL $1"
}

fault=""
zone=""
for arg in $(cat /proc/cmdline); do
    case $arg in
    ktest.fault=*) fault=${arg#ktest.fault=} ;;
    ktest.zone=*) zone=${arg#ktest.zone=} ;;
    esac
done

loaded=""
# The capture stand-in drives the ISP: it comes after the drivers.
for m in kmx_log linux_osal kmx_zubi kmx_services kmx_board $(cat /modules.order) kmx_capture_sim; do
    params=""
    [ "$m" = kmx_board ] && [ -n "$fault" ] && params="fault=$fault"
    [ "$m" = kmx_services ] && [ -n "$zone" ] && params="zone_phys=${zone%,*} zone_size=${zone#*,}"
    if insmod /lib/modules/$m.ko $params; then
        loaded="$m $loaded"
    else
        fail "insmod $m"
    fi
done

echo "== /proc/modules"
cat /proc/modules
echo "== device nodes"
ls -l /dev/cve /dev/cvx_isp_dev /dev/cvx_isp_chn /dev/ge2d /dev/kmx_mem /dev/audio_input /dev/audio_output

if [ -z "$failed" ]; then
    /ktest_client || fail "client $(cat /tmp/ktest-step 2>/dev/null)"
fi

# The client may have reloaded a driver: unload what is loaded now.
for m in $loaded; do
    grep -q "^$m " /proc/modules || continue
    rmmod "$m" || fail "rmmod $m"
done
echo "== modules left"
cat /proc/modules

if [ -z "$failed" ]; then
    echo "KTEST PASS"
else
    echo "KTEST FAIL $failed"
fi
poweroff -f
