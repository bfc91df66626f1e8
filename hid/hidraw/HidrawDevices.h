#pragma once

#include "hid/HidDevices.h"
#include "hid/HidOps.h"

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace divari {

class MessageService;
struct HidDeviceRow;

// The HID devices of the device table on the system's hidraw nodes (or,
// with other operations, on nodes that behave like them): one channel per
// row, each opened on the first node with the row's ids.
class HidrawDevices final : public HidDevices {
public:
    // `log` gets the one line that says how to let a desktop user open the
    // devices when the system refuses.
    HidrawDevices(const HidOps &ops, MessageService &messages, std::ostream &log);
    ~HidrawDevices() override;

    HidChannel &Channel(HidRole role) override;
    bool OpenDevice(HidRole role) override;
    void CloseDevice(HidRole role) override;
    bool HidCameraControl() const override;
    bool WriteCameraControlReport(std::span<const uint8_t> report) override;
    using HidDevices::WriteCameraControlReport;
    void setRefusedListener(RefusedListener listener) override;

private:
    bool openChannel(const HidDeviceRow &device, HidChannel &channel);

    HidOps ops_;
    MessageService &messages_;
    std::ostream &log_;
    std::vector<std::unique_ptr<HidChannel>> channels_; // by role
    // The camera head's interface is open for property commands; read by
    // the camera command worker too.
    std::atomic<bool> cameraControl_{false};
    std::set<std::string> refusedReported_;
    std::mutex refusedMutex_;
    RefusedListener refused_;
};

} // namespace divari
