#pragma once

#include <cstdint>
#include <span>

namespace divari {

// What a control device's report asks of the main window.
enum class ControlAction { None, Freeze, Record };

// The foot switch's input reports (byte 0 the pedal, 5 or 6; byte 1 zero
// for released): a held pedal acts once, the next press only after its
// release has been seen. Other pedal values are consumed and ignored.
class FootSwitchLatches {
public:
    ControlAction onReport(std::span<const uint8_t> report);
    // A reopened foot switch starts with both pedals released, so that a
    // latch left from before does not swallow the first press.
    void clear();

private:
    bool pedal5_ = false;
    bool pedal6_ = false;
};

// The camera head's key: 05 01 freezes, every time (no latch).
ControlAction CameraKeyAction(std::span<const uint8_t> report);

} // namespace divari
