#!/bin/sh
# First process of the lab VM (busybox sh, from the initramfs).
# Loads the device modules, mounts the host's root read-only and the build
# folder writable at the same path, runs the run folder's command chrooted
# into the host root, leaves its exit status beside its output and powers off.
# Whatever happens, the VM ends: a failure here powers off too, and the host
# side then reports that no status came back.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

say() { echo "devicelab-init: $*"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
halt_vm() { sync; poweroff -f; sleep 5; }
die() { say "$*"; halt_vm; }

run_dir=
build_dir=
for arg in $(cat /proc/cmdline); do
    case "$arg" in
        labrun=*) run_dir=${arg#labrun=} ;;
        labbuild=*) build_dir=${arg#labbuild=} ;;
    esac
done
[ -n "$run_dir" ] && [ -n "$build_dir" ] || die "no labrun= or labbuild= on the kernel command line"

load() {
    # $1 module name, $2 optional parameter string (one argument, blanks kept)
    if [ -n "$2" ]; then
        insmod "/lib/modules/$1.ko" "$2" || die "cannot load module $1 ($2)"
    else
        insmod "/lib/modules/$1.ko" || die "cannot load module $1"
    fi
}

# Host files first: the run's settings live in the build folder.
while read -r mod; do
    load "$mod"
done </modules-host.list

mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host ||
    die "cannot mount the host root"
mount --bind /dev /host/dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t devpts devpts /dev/pts
ln -sf /proc/self/fd /dev/fd
ln -sf /proc/self/fd/0 /dev/stdin
ln -sf /proc/self/fd/1 /dev/stdout
ln -sf /proc/self/fd/2 /dev/stderr
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t tmpfs -o mode=1777 tmp /host/tmp
mount -t tmpfs -o mode=755 run /host/run
# After /tmp and /run: a build folder below them must stay visible.
mkdir -p "/host$build_dir" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=mmap build "/host$build_dir" ||
    die "cannot mount the build folder at $build_dir"
[ -f "/host$run_dir/command.sh" ] || die "no command in $run_dir"

# Run settings written by the host side: LAB_LOOPBACK_OPTIONS, LAB_VIVID,
# LAB_UVC_GADGET, LAB_TIME_LIMIT.
. "/host$run_dir/lab.conf"

while read -r mod; do
    load "$mod"
done </modules-devices.list
if [ -n "$LAB_LOOPBACK_OPTIONS" ]; then
    load v4l2loopback "$LAB_LOOPBACK_OPTIONS"
fi
if [ "$LAB_VIVID" = 1 ]; then
    while read -r mod; do
        load "$mod"
    done </modules-vivid.list
fi

# A camera the command may plug while it runs: a second v4l2loopback under
# its own name, loaded and removed from where the chrooted command sees it.
if [ -f /lib/modules/v4l2loopback_plug.ko ]; then
    mkdir -p /host/run/devicelab
    cat /lib/modules/v4l2loopback_plug.ko >/host/run/devicelab/v4l2loopback_plug.ko ||
        die "cannot leave v4l2loopback_plug for the command"
fi

if [ "$LAB_UVC_GADGET" = 1 ]; then
    # Modules it shares with vivid may be in already. The bus never
    # suspends: a request in flight when dummy_hcd suspends the port is
    # lost and the camera is dropped.
    while read -r mod; do
        if [ "$mod" = usbcore ]; then
            load usbcore autosuspend=-1
        else
            [ -d "/sys/module/${mod//-/_}" ] || load "$mod"
        fi
    done </modules-uvc.list
fi

uptime_s >"/host$run_dir/boot-seconds"
say "ready after $(uptime_s) s"

chroot /host /usr/bin/timeout -k 5 "$LAB_TIME_LIMIT" /bin/bash "$run_dir/command.sh" \
    >"/host$run_dir/output" 2>&1 </dev/null
echo $? >"/host$run_dir/status"
say "command ended after $(uptime_s) s"
sync
umount "/host$build_dir" 2>/dev/null
halt_vm
