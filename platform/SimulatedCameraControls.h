#pragma once

#include <string>

namespace divari {

// What a user at a simulated camera does to it, for the window that drives
// the simulated devices by hand. Cameras are addressed by their position in
// the simulated backend's list; a position that names no camera gives false.
// Any thread.
class SimulatedCameraControls {
public:
    virtual ~SimulatedCameraControls() = default;

    virtual int cameraCount() const = 0;
    virtual std::string cameraName(int index) const = 0;

    virtual bool plugged(int index) const = 0;
    virtual bool unplug(int index) = 0;
    virtual bool replug(int index) = 0;
    virtual bool stalled(int index) const = 0;
    virtual bool stall(int index, bool stalled) = 0;
    virtual bool pressStill(int index) = 0;
    // Holds head button 1 or 2 down, or lets go (0): while it is held the
    // camera's Zoom property reads the button's number and, for the first
    // button, its Iris property reads 10.
    virtual bool holdHeadButton(int index, int button) = 0;
    // The capture box draws its button marker into every frame while set.
    virtual bool showMarker(int index, bool shown) = 0;
};

} // namespace divari
