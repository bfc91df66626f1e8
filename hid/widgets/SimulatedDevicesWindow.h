#pragma once

#include <QWidget>

#include <map>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace divari {

class SimulatedHidKernel;
enum class SimulatedHidKind;

// The one way to drive the simulated HID devices by hand: the foot switch's
// pedals (pressed while the mouse button or F5/F6 is held), the camera
// head's key, plugging and unplugging each device, and the strobe light's
// last frames with buttons that make it send its status frames.
class SimulatedDevicesWindow : public QWidget {
    Q_OBJECT

public:
    SimulatedDevicesWindow(SimulatedHidKernel &kernel, QWidget *parent = nullptr);

    // The text of the plug button of a device: "Unplug" while plugged.
    QPushButton *plugButton(SimulatedHidKind kind) const;
    // Shows the strobe's frames and the plug states as they are now.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void pedal(uint8_t report, bool pressed);

    SimulatedHidKernel &kernel_;
    std::map<SimulatedHidKind, QPushButton *> plugButtons_;
    QPlainTextEdit *strobeFrames_ = nullptr;
    QTimer *refreshTimer_ = nullptr;
};

} // namespace divari
