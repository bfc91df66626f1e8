#!/bin/bash
# The post-installation script re-applies the rules to the devices plugged
# in before it: the three HID devices' hidraw nodes and the input node of a
# UVC camera's still button, nothing else. Runs the script against a made-up
# sysfs (bound over the real folders in a mount namespace of its own) with a
# udevadm that writes down what it is asked; needs root for the mounts.
# Usage: postinst-triggers.sh <postinst>
set -euo pipefail
postinst=$(realpath "$1")
if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null; then
  echo "SKIP: needs root and mount namespaces to stand in for sysfs"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A camera whose interface uvcvideo drives, with its button's input device,
# and a keyboard beside it.
devices=$work/devices
mkdir -p "$devices/drivers/uvcvideo" "$devices/drivers/usbhid"
add_input() { # event node, interface, driver
  local input=$devices/$2/input/input${1#event}
  mkdir -p "$input/$1"
  ln -s "$devices/drivers/$3" "$devices/$2/driver"
  ln -s "$devices/$2" "$input/device"
  ln -s "$input" "$input/$1/device"
  ln -s "$input/$1" "$work/input/$1"
}
mkdir -p "$work/input" "$work/hid"
add_input event3 1-1:1.0 uvcvideo
add_input event4 1-2:1.0 usbhid
for hid in 0003:0483:4F80.0001 0003:0483:7E60.0002 0003:046D:C077.0003; do
  mkdir -p "$work/hid/$hid"
done

mkdir -p "$work/bin"
cat >"$work/bin/udevadm" <<SHIM
#!/bin/sh
echo "\$*" >>"$work/asked"
SHIM
chmod +x "$work/bin/udevadm"
unshare -m --propagation private sh -c "mount --bind '$work/input' /sys/class/input &&
  mount --bind '$work/hid' /sys/bus/hid/devices && PATH='$work/bin':\$PATH sh '$postinst' configure"

expected="control --reload
trigger --action=change --subsystem-match=hidraw --parent-match=/sys/bus/hid/devices/0003:0483:4F80.0001
trigger --action=change --subsystem-match=hidraw --parent-match=/sys/bus/hid/devices/0003:0483:7E60.0002
trigger --action=change $devices/1-1:1.0/input/input3/event3"
if [[ "$(cat "$work/asked")" != "$expected" ]]; then
  echo "the post-installation script asked udevadm otherwise:" >&2
  diff <(printf '%s\n' "$expected") "$work/asked" >&2 || true
  exit 1
fi
echo "post-installation script triggers the HID nodes and the still button's input node"
