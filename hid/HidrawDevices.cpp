/*
 * Opens the camera head's interface, the foot switch and the strobe light, each in a channel
 * member of its own. The openers all end in openChannel, which looks up the node by product id,
 * opens it and turns a failure into a log line, a listener call or a message. Beside the channels
 * the class keeps cameraControl_, which the opening and closing methods must keep in step with
 * cameraKey_, because property commands are sent only while both agree.
 */
#include "hid/HidrawDevices.h"

#include "hid/HidDevicePath.h"
#include "platform/MessageService.h"

#include <ostream>

namespace divari {

namespace {

constexpr const char *kUdevRule = "70-divari-hid.rules";

// The device as the user knows it.
QString DeviceName(uint16_t product)
{
    switch (product) {
    case kCameraKeyProduct:
        return QStringLiteral("The camera head's key interface");
    case kFootSwitchProduct:
        return QStringLiteral("The foot switch");
    case kStrobeProduct:
        return QStringLiteral("The strobe light");
    default:
        return QStringLiteral("A HID device");
    }
}

} // namespace

HidrawDevices::HidrawDevices(const HidOps &ops, MessageService &messages, std::ostream &log)
    : ops_(ops), messages_(messages), log_(log), cameraKey_(ops), footSwitch_(ops), strobe_(ops)
{
}

HidrawDevices::~HidrawDevices()
{
    // A virtual call in a destructor runs this class's own version, and the members it closes are
    // still alive here.
    CloseHidChannels();
}

// Finds the product's node and opens it in the given channel. True comes back for
// HidOpenStatus::Opened alone; the other outcomes differ only in who is told.
bool HidrawDevices::openChannel(HidChannel &channel, uint16_t product)
{
    const std::string path = FindHidDevicePath(ops_, kHidVendor, product);
    if (path.empty()) {
        // The channel may still hold a device that has since been unplugged; without this it would
        // keep that old node.
        channel.close();
        return false;
    }
    const HidOpenResult result = channel.open(path, kHidVendor, product);
    switch (result.status) {
    case HidOpenStatus::Opened:
        return true;
    case HidOpenStatus::Refused: {
        // No box: a desktop without the rule would show it at every
        // connection. Said once per node.
        if (!refusedReported_.insert(path).second)
            return false;
        const QString text =
            QStringLiteral("%1 (%2) was not opened: permission was refused. Install the udev "
                           "rule %3 into /etc/udev/rules.d, or use the desktop's seat, so "
                           "that the desktop user may use the HID devices.")
                .arg(DeviceName(product), QString::fromStdString(path), QLatin1String(kUdevRule));
        // The listener is copied under the lock and called after it is released, so a listener
        // that itself calls setRefusedListener does not deadlock.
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
        log_ << "DIVARI: HID device not opened: " << result.error << "\n" << std::flush;
        return false;
    case HidOpenStatus::ThreadFailed:
        // Both threads can fail in one attempt, and each failure then gets its own message; 0
        // means that thread has no error to show.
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

bool HidrawDevices::OpenControlChannel(uint16_t product, bool cameraControl)
{
    // There are two choices here: any product other than kCameraKeyProduct goes to the foot
    // switch's channel.
    HidChannel &channel = product == kCameraKeyProduct ? cameraKey_ : footSwitch_;
    const bool opened = openChannel(channel, product);
    // Opening the foot switch must leave the flag alone, or it would switch off commands to a
    // camera interface that is already open.
    if (product == kCameraKeyProduct)
        cameraControl_ = opened && cameraControl;
    return opened;
}

bool HidrawDevices::OpenStrobeChannel()
{
    return openChannel(strobe_, kStrobeProduct);
}

ControlDevices HidrawDevices::OpenControlDevices(bool cameraInterface)
{
    ControlDevices opened;
    // Without a camera interface its channel is not touched here, whereas
    // OpenMissingControlDevices closes it. The foot switch is tried either way.
    if (cameraInterface)
        opened.internalButtons = OpenControlChannel(kCameraKeyProduct, true);
    opened.footSwitch = OpenControlChannel(kFootSwitchProduct, false);
    return opened;
}

ControlDevices HidrawDevices::OpenMissingControlDevices(bool cameraInterface)
{
    ControlDevices opened;
    if (cameraInterface) {
        // When stillOpen() holds, OpenControlChannel is skipped, so both the channel and
        // cameraControl_ stay as they were.
        opened.internalButtons = cameraKey_.stillOpen() || OpenControlChannel(kCameraKeyProduct, true);
    } else if (cameraKey_.isOpen()) {
        // Not this connection's device.
        cameraKey_.close();
        // Cleared by hand because the channel was closed directly, not through
        // CloseControlChannel, which would also close the foot switch.
        cameraControl_ = false;
    }
    opened.footSwitch = footSwitch_.stillOpen() || OpenControlChannel(kFootSwitchProduct, false);
    return opened;
}

void HidrawDevices::setRefusedListener(RefusedListener listener)
{
    // Pairs with the copy in openChannel, which may run on another thread.
    std::lock_guard lock(refusedMutex_);
    refused_ = std::move(listener);
}

bool HidrawDevices::HidCameraControl() const
{
    // Follows the open interface: a closed or unplugged one sends nothing.
    return cameraControl_ && cameraKey_.isOpen();
}

bool HidrawDevices::WriteCameraControlReport(std::span<const uint8_t> report)
{
    // Only the camera head's control interface takes property commands.
    if (!HidCameraControl())
        return false;
    return cameraKey_.writeReport(report);
}

bool HidrawDevices::ConnectStrobe()
{
    return OpenStrobeChannel();
}

void HidrawDevices::CloseControlChannel()
{
    cameraKey_.close();
    footSwitch_.close();
    cameraControl_ = false;
}

void HidrawDevices::CloseHidChannels()
{
    // The control channels go first, which also clears cameraControl_; the strobe light has no
    // flag to reset.
    CloseControlChannel();
    strobe_.close();
}

} // namespace divari
