/*
 * Keeps a list of simulated cameras, filled once at construction, and opens devices that stream
 * from them. A device shares ownership of its camera, so the controls here and the device's
 * streaming thread meet in that one object, under its mutex. A control looks up its camera by
 * position, changes the state under the lock and, where a waiting stream has to react at once,
 * notifies `wake`. Changes of presence are announced to the listeners only after the lock is
 * released.
 */
#include "platform/sim/SimulatedCaptureBackend.h"

#include "platform/sim/SimulatedCamera.h"
#include "platform/sim/SimulatedCaptureDevice.h"

#include <cerrno>

namespace divari {

SimulatedCaptureBackend::SimulatedCaptureBackend(const std::vector<std::string> &cameraNames, bool mjpeg)
    : mjpeg_(mjpeg)
{
    cameras_.reserve(cameraNames.size());
    // The position becomes the camera's number, so two equal names still give two separate
    // cameras.
    for (std::size_t i = 0; i < cameraNames.size(); ++i)
        cameras_.push_back(std::make_shared<SimulatedCamera>(cameraNames[i], static_cast<int>(i)));
}

SimulatedCaptureBackend::~SimulatedCaptureBackend() = default;

std::vector<CaptureDeviceInfo> SimulatedCaptureBackend::listDevices()
{
    std::vector<CaptureDeviceInfo> devices;
    for (const std::shared_ptr<SimulatedCamera> &camera : cameras_) {
        // Each camera is locked in turn, so the list is no single snapshot of all of them.
        std::lock_guard lock(camera->mutex);
        if (camera->plugged)
            devices.push_back(camera->info());
    }
    return devices;
}

std::unique_ptr<CaptureDevice> SimulatedCaptureBackend::open(const CaptureDeviceInfo &device)
{
    return openWithReason(device).device;
}

CaptureBackend::OpenResult SimulatedCaptureBackend::openWithReason(const CaptureDeviceInfo &device)
{
    OpenResult result;
    // Stands for both an id that matches no camera and a camera that is unplugged.
    result.error = ENODEV;
    for (const std::shared_ptr<SimulatedCamera> &camera : cameras_) {
        if (camera->info().id != device.id)
            continue;
        uint64_t unplugCount = 0;
        {
            std::lock_guard lock(camera->mutex);
            if (!camera->plugged)
                return result;
            // The device compares this count with the camera's on each use. Opened at 0, it is
            // dead once an unplug makes the count 1, and a replug does not lower it. An unplug
            // between this block and the construction below is caught the same way.
            unplugCount = camera->unplugCount;
        }
        auto device = std::make_unique<SimulatedCaptureDevice>(camera, unplugCount, mjpeg_, clock_);
        device->setRaisesPriority(raisesPriority_);
        result.device = std::move(device);
        result.error = 0;
        return result;
    }
    return result;
}

SimulatedCamera *SimulatedCaptureBackend::camera(int index) const
{
    if (index < 0 || index >= cameraCount())
        return nullptr;
    return cameras_[static_cast<std::size_t>(index)].get();
}

bool SimulatedCaptureBackend::unplug(int index)
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    bool changed = false;
    {
        std::lock_guard lock(target->mutex);
        if (target->plugged) {
            target->plugged = false;
            ++target->unplugCount;
            target->properties.clear();
            target->headButton = 0;
            target->marker = false;
            // The values were cleared, which is a change too: the version only grows, so a stream
            // cannot mistake the new state for one it has already applied.
            ++target->propertiesVersion;
            target->whiteBalancePushes = 0;
            changed = true;
        }
    }
    // A stalled stream waits without a deadline and would not notice the unplug without this.
    target->wake.notify_all();
    if (changed)
        deviceChanges_.raise();
    return true;
}

bool SimulatedCaptureBackend::replug(int index)
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    bool changed = false;
    {
        std::lock_guard lock(target->mutex);
        if (!target->plugged) {
            target->plugged = true;
            target->stalled = false;
            changed = true;
        }
    }
    // Raised outside the lock, since a listener may call listDevices(), which takes the same
    // mutex. Replugging a camera that is present raises nothing but still returns true.
    if (changed)
        deviceChanges_.raise();
    return true;
}

bool SimulatedCaptureBackend::stall(int index, bool stalled)
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    {
        std::lock_guard lock(target->mutex);
        target->stalled = stalled;
    }
    target->wake.notify_all();
    return true;
}

bool SimulatedCaptureBackend::setBusy(int index, bool busy)
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    std::lock_guard lock(target->mutex);
    // Read only when a stream starts, so a running one carries on and nobody needs waking.
    target->busy = busy;
    return true;
}

std::optional<std::map<CameraProperty, int32_t>> SimulatedCaptureBackend::properties(int index) const
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return std::nullopt;
    std::lock_guard lock(target->mutex);
    return target->properties;
}

int SimulatedCaptureBackend::whiteBalancePushes(int index) const
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return 0;
    std::lock_guard lock(target->mutex);
    return target->whiteBalancePushes;
}

bool SimulatedCaptureBackend::pressStill(int index)
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    {
        std::lock_guard lock(target->mutex);
        // start() zeroes the pending count, so a press without a stream would be lost; it is
        // refused instead.
        if (!target->streamer)
            return false;
        ++target->pendingStills;
    }
    target->wake.notify_all();
    return true;
}

std::string SimulatedCaptureBackend::cameraName(int index) const
{
    const SimulatedCamera *target = camera(index);
    return target ? target->info().name : std::string();
}

bool SimulatedCaptureBackend::plugged(int index) const
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    std::lock_guard lock(target->mutex);
    return target->plugged;
}

bool SimulatedCaptureBackend::stalled(int index) const
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    std::lock_guard lock(target->mutex);
    return target->stalled;
}

bool SimulatedCaptureBackend::holdHeadButton(int index, int button)
{
    SimulatedCamera *target = camera(index);
    // Button 0 releases whichever is held.
    if (!target || button < 0 || button > 2)
        return false;
    std::lock_guard lock(target->mutex);
    if (!target->plugged)
        return false;
    target->headButton = button;
    return true;
}

bool SimulatedCaptureBackend::showMarker(int index, bool shown)
{
    SimulatedCamera *target = camera(index);
    if (!target)
        return false;
    std::lock_guard lock(target->mutex);
    if (!target->plugged)
        return false;
    target->marker = shown;
    return true;
}

} // namespace divari
