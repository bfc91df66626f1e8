#pragma once

#include "hid/HidRole.h"

#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace divari {

class SimulatedHidKernel;
class SimulatedCameraControls;

// The one way to drive the simulated devices by hand: the foot switch's
// pedals (pressed while the mouse button or F5/F6 is held), the camera
// head's key, plugging and unplugging each device, the strobe light's last
// frames with buttons that make it send its status frames, and the
// simulated cameras.
class SimulatedDevicesWindow : public QWidget {
    Q_OBJECT

public:
    SimulatedDevicesWindow(SimulatedHidKernel &kernel, QWidget *parent = nullptr);
    // HID devices and cameras, either of them absent (null). A simulated
    // camera has a row of its own: unplug and re-plug, stall, still button,
    // head buttons (pressed while held) and the capture box's frame marker.
    SimulatedDevicesWindow(SimulatedHidKernel *kernel, SimulatedCameraControls *cameras,
                           QWidget *parent = nullptr);
    ~SimulatedDevicesWindow() override;

    // The text of the plug button of a device: "Unplug" while plugged.
    QPushButton *plugButton(HidRole kind) const;
    // Shows the strobe's frames and the plug states as they are now.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void pedal(uint8_t report, bool pressed);
    void addCameraRows(QLayout *layout);
    void refreshCameras();

    // Stands in for the HID kernel when no HID device is simulated.
    std::unique_ptr<SimulatedHidKernel> noHid_;
    SimulatedHidKernel &kernel_;
    SimulatedCameraControls *cameras_ = nullptr;
    // Per simulated camera: its plug button and its stall and marker toggles.
    struct CameraRow {
        QPushButton *plug = nullptr;
        QPushButton *stall = nullptr;
        QPushButton *marker = nullptr;
    };
    std::vector<CameraRow> cameraRows_;
    std::map<HidRole, QPushButton *> plugButtons_;
    QPlainTextEdit *strobeFrames_ = nullptr;
    QTimer *refreshTimer_ = nullptr;
};

} // namespace divari
