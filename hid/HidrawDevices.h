#pragma once

#include "hid/HidDevices.h"
#include "hid/HidOps.h"

#include <atomic>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>

namespace divari {

class MessageService;

// The HID devices on the system's hidraw nodes (or, with other operations,
// on devices that behave like them).
class HidrawDevices final : public HidDevices {
public:
    // `log` gets the one line that says how to let a desktop user open the
    // devices when the system refuses.
    HidrawDevices(const HidOps &ops, MessageService &messages, std::ostream &log);
    ~HidrawDevices() override;

    ControlDevices OpenControlDevices(bool cameraInterface) override;
    ControlDevices OpenMissingControlDevices(bool cameraInterface) override;
    bool HidCameraControl() const override;
    bool ConnectStrobe() override;
    void CloseControlChannel() override;
    void CloseHidChannels() override;
    HidChannel &CameraKeyChannel() override { return cameraKey_; }
    HidChannel &FootSwitchChannel() override { return footSwitch_; }
    HidChannel &StrobeChannel() override { return strobe_; }
    bool WriteCameraControlReport(std::span<const uint8_t> report) override;
    using HidDevices::WriteCameraControlReport;
    void setRefusedListener(RefusedListener listener) override;

    // Opens the camera head's interface (0x7E60) or the foot switch (0x4F80)
    // in its channel; `cameraControl` marks the camera's control interface.
    bool OpenControlChannel(uint16_t product, bool cameraControl);
    bool OpenStrobeChannel();

private:
    bool openChannel(HidChannel &channel, uint16_t product);

    HidOps ops_;
    MessageService &messages_;
    std::ostream &log_;
    HidChannel cameraKey_;
    HidChannel footSwitch_;
    HidChannel strobe_;
    // Read by the camera command worker too.
    std::atomic<bool> cameraControl_{false};
    std::set<std::string> refusedReported_;
    std::mutex refusedMutex_;
    RefusedListener refused_;
};

} // namespace divari
