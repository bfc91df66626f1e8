#pragma once

#include "models/CameraModels.h"
#include "platform/CaptureBackend.h"
#include "platform/sim/TissuePicture.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace divari {

// One simulated camera as the backend and its open devices share it: what the
// tests do to it (unplug, stall, still button) and what it remembers
// (property values, prepared pictures). An open device keeps it alive after
// the backend is gone.
class SimulatedCamera {
public:
    SimulatedCamera(std::string name, int number);

    const CaptureDeviceInfo &info() const { return info_; }
    // Index of the known model, -1 for any other name.
    int modelIndex() const { return modelIndex_; }
    // The sizes and rates the camera streams at: the model's entries, or
    // 640 x 480 at 30 fps for a name that is no known model.
    const std::vector<ResolutionEntry> &modes() const { return modes_; }
    // The model's default of a property it has; none when it lacks it.
    std::optional<int32_t> defaultValue(CameraProperty property) const;

    // The picture loop for a frame size, prepared on first use and kept.
    std::shared_ptr<const TissueLoop> tissueLoop(int width, int height);
    // The same loop encoded as JPEGs, encoded on first use and kept.
    std::shared_ptr<const JpegLoop> jpegLoop(int width, int height);

    // Guards everything below; `wake` tells a streaming thread that one of
    // them changed.
    std::mutex mutex;
    std::condition_variable wake;
    bool plugged = true;
    // Counts the unplugs: a device opened before the last one is dead.
    uint64_t unplugCount = 0;
    bool stalled = false;
    // Another program streams it: a stream does not start.
    bool busy = false;
    int pendingStills = 0;
    // The device that streams now, if any; one at a time.
    const void *streamer = nullptr;
    std::map<CameraProperty, int32_t> properties;
    // The head button held down (0 none, 1 or 2): Zoom reads its number,
    // and Iris 10 for the first.
    int headButton = 0;
    // The capture box draws its button marker into every frame.
    bool marker = false;
    // Counts the changes of `properties`, so that a stream notices them.
    uint64_t propertiesVersion = 0;
    int whiteBalancePushes = 0;

private:
    CaptureDeviceInfo info_;
    int modelIndex_ = -1;
    uint32_t seed_;
    std::vector<ResolutionEntry> modes_;

    // Preparing takes a while; it has its own lock so that the controls
    // above stay quick meanwhile.
    std::mutex pictureMutex_;
    std::map<std::pair<int, int>, std::shared_ptr<const TissueLoop>> loops_;
    std::map<std::pair<int, int>, std::shared_ptr<const JpegLoop>> jpegLoops_;
};

} // namespace divari
