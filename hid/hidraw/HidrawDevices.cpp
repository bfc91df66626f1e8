/*
 * Plays the devices of the device table on hidraw nodes, with one channel per row, indexed by
 * role. OpenDevice joins a role's row and channel and hands both to openChannel, which finds the
 * node, opens it and reports failures. The camera head's role also drives cameraControl_, which
 * the command path checks before it writes.
 */
#include "hid/hidraw/HidrawDevices.h"

#include "hid/HidDeviceTable.h"
#include "hid/hidraw/HidDevicePath.h"
#include "platform/MessageService.h"

#include <ostream>

namespace divari {

namespace {
constexpr const char *kUdevRule = "70-divari-hid.rules";
}

HidrawDevices::HidrawDevices(const HidOps &ops, MessageService &messages, std::ostream &log)
    : ops_(ops), messages_(messages), log_(log)
{
    // Row i serves the role with index i, so the table must keep one row per role in the enum's
    // order: CameraKey 0, FootSwitch 1, Strobe 2. The channels are created once and then reused
    // for each opening.
    for (std::size_t i = 0; i < HidDeviceTable().size(); ++i)
        channels_.push_back(std::make_unique<HidChannel>(ops));
}

HidrawDevices::~HidrawDevices()
{
    CloseHidChannels();
}

HidChannel &HidrawDevices::Channel(HidRole role)
{
    // The index is not checked: a role added to the enum needs its table row too, or this reads
    // past the end.
    return *channels_[HidRoleIndex(role)];
}

bool HidrawDevices::OpenDevice(HidRole role)
{
    const bool opened = openChannel(HidDevice(role), Channel(role));
    // Only this role carries the flag. A failed reopening clears it, so commands stop being
    // accepted.
    if (role == HidRole::CameraKey)
        cameraControl_ = opened;
    return opened;
}

bool HidrawDevices::openChannel(const HidDeviceRow &device, HidChannel &channel)
{
    const std::string path = FindHidDevicePath(ops_, device.vendor, device.product);
    if (path.empty()) {
        // Leaves the channel closed when its device is gone, as OpenDevice promises its callers.
        channel.close();
        return false;
    }
    const HidOpenResult result = channel.open(path, device.vendor, device.product);
    switch (result.status) {
    case HidOpenStatus::Opened:
        return true;
    case HidOpenStatus::Refused: {
        // No box: a desktop without the rule would show it at every
        // connection. Said once per node.
        if (!refusedReported_.insert(path).second)
            return false;
        // userName is a string_view, which need not end in a zero, so its length is passed along.
        const QString text =
            QStringLiteral("%1 (%2) was not opened: permission was refused. Install the udev "
                           "rule %3 into /etc/udev/rules.d, or use the desktop's seat, so "
                           "that the desktop user may use the HID devices.")
                .arg(QString::fromUtf8(device.userName.data(), qsizetype(device.userName.size())),
                     QString::fromStdString(path), QLatin1String(kUdevRule));
        // The copy lets the listener run without refusedMutex_ held; it may then replace itself
        // through setRefusedListener.
        RefusedListener listener;
        {
            std::lock_guard lock(refusedMutex_);
            listener = refused_;
        }
        if (listener)
            listener(text);
        else
            log_ << "divari: " << text.toStdString() << "\n" << std::flush;
        return false;
    }
    case HidOpenStatus::Failed:
        log_ << "divari: HID device not opened: " << result.error << "\n" << std::flush;
        return false;
    case HidOpenStatus::ThreadFailed:
        // The two error numbers are tested separately, since either thread or both may have failed
        // to start.
        if (result.readThreadError != 0)
            messages_.showMessage(
                QString::asprintf("Error occured when creating Read thread (%d)\n", result.readThreadError));
        if (result.writeThreadError != 0)
            messages_.showMessage(QString::asprintf("Error occured when creating Write thread (%d)\n",
                                                    result.writeThreadError));
        return false;
    }
    return false;
}

void HidrawDevices::CloseDevice(HidRole role)
{
    // Between this close and the clearing of the flag, HidCameraControl() already answers false,
    // because it also asks the channel whether it is open.
    Channel(role).close();
    if (role == HidRole::CameraKey)
        cameraControl_ = false;
}

void HidrawDevices::setRefusedListener(RefusedListener listener)
{
    // openChannel reads refused_ under the same mutex, so a replacement never meets a half-made
    // copy.
    std::lock_guard lock(refusedMutex_);
    refused_ = std::move(listener);
}

bool HidrawDevices::HidCameraControl() const
{
    // Follows the open interface: a closed or unplugged one sends nothing.
    return cameraControl_ && channels_[HidRoleIndex(HidRole::CameraKey)]->isOpen();
}

bool HidrawDevices::WriteCameraControlReport(std::span<const uint8_t> report)
{
    // Only the camera head's control interface takes property commands.
    if (!HidCameraControl())
        return false;
    return Channel(HidRole::CameraKey).writeReport(report);
}

} // namespace divari
