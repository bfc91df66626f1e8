// Device change and reconnection: the device-nodes-changed event and the
// stall rule's teardown and rebuild of the camera's stream.
#include "app/MainWindow.h"

#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "capture/ReconnectTarget.h"
#include "capture/StallRule.h"
#include "hid/HidDevices.h"
#include "models/CameraModels.h"
#include "platform/CaptureBackend.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/QueuedCall.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <chrono>
#include <thread>
#include <utility>

namespace divari {

void DIVUZAV30Eze::SubscribeDeviceChanges()
{
    for (DeviceChangeListeners *source :
         {services_.deviceChanges, services_.capture->deviceChanges(), services_.hid->deviceChanges()}) {
        if (!source)
            continue;
        bool known = false;
        for (const auto &subscription : deviceChangeSubscriptions_)
            known = known || subscription.first == source;
        if (known)
            continue;
        // Raised on any thread: handled on the GUI thread.
        const int id = source->add([this] { PostQueued(this, [this] { OnDeviceChange(); }); });
        deviceChangeSubscriptions_.emplace_back(source, id);
    }
}

void DIVUZAV30Eze::UnsubscribeDeviceChanges()
{
    for (const auto &[source, id] : deviceChangeSubscriptions_)
        source->remove(id);
    deviceChangeSubscriptions_.clear();
}

void DIVUZAV30Eze::OnDeviceChange()
{
    if (closeDone_ || !m_bInitDone)
        return;
    ++deviceChangesHandled_;
    const bool connected = m_bStreamRun != 0;
    const std::string connectedName = m_szDeviceName;
    FillDeviceList();
    // While connected the list's refill must not change the camera a later
    // reconnection opens (nor its model).
    if (connected)
        KeepConnectedEntry(connectedName);
    controls_.widget(kIdDeviceCombo)->update();
    ProbeStrobe();
    if (!connected)
        return;
    ReopenMissingControlDevices();
    if (reconnecting_)
        deviceChangedWhileReconnecting_ = true;
    else
        ReconnectIfCameraBack();
}

// The camera came back after it went away: it streams again now rather than
// at the stall rule's next fifth second.
void DIVUZAV30Eze::ReconnectIfCameraBack()
{
    const bool streamGone = session_->device() == nullptr || session_->unplugged();
    // "Connection" is off once the first build has streamed.
    const bool built = !controls_.widget(kIdConnection)->isEnabled();
    if (!m_bStreamRun || !streamGone || !built)
        return;
    const auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    if (combo->findText(QString::fromStdString(m_szDeviceName),
                        Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
        return;
    m_nStallCount = 0;
    Reconnect();
}

void DIVUZAV30Eze::KeepConnectedEntry(const std::string &name)
{
    auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    int entry = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).toStdString() != name)
            continue;
        if (entry < 0 || combo->itemData(i).toString().toStdString() == connectedId_)
            entry = i;
    }
    {
        // The connected camera gone from the list: no entry shows, and the
        // name stays for the reconnection that finds it again.
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(entry);
    }
    m_szDeviceName = name;
}

void DIVUZAV30Eze::ReopenMissingControlDevices()
{
    const bool footSwitchWasOpen = services_.hid->FootSwitchChannel().isOpen();
    const ControlDevices opened =
        services_.hid->OpenMissingControlDevices(IsGenericCaptureModel(m_nModelIndex));
    ArmControlTimers(opened.internalButtons, opened.footSwitch, footSwitchWasOpen);
}

void DIVUZAV30Eze::ArmControlTimers(bool internalButtons, bool footSwitch, bool footSwitchWasOpen)
{
    if (internalButtons) {
        timers_->start(WindowTimers::kCameraKeys);
        m_nInputMode = 1;
    }
    if (footSwitch) {
        // A foot switch opened afresh starts with its pedals up.
        if (!footSwitchWasOpen)
            pedalLatches_.clear();
        timers_->start(WindowTimers::kFootSwitch);
        m_nInputMode = 2;
    }
}

void DIVUZAV30Eze::StallCheck(int32_t frames)
{
    // A reconnection under way drops every frame; its seconds are not silent
    // ones of the camera.
    if (reconnecting_)
        return;
    if (StallTick(frames, m_nStallCount))
        Reconnect();
}

void DIVUZAV30Eze::Reconnect()
{
    if (!m_bStreamRun || closeDone_ || reconnecting_)
        return;
    reconnecting_ = true;
    controls_.widget(kIdReConnection)->setEnabled(false);
    // The grabber drops frames from here until the rebuild is done.
    shared_.g_bStreamPause = 1;

    ReconnectRequest request;
    request.name = m_szDeviceName;
    session_->withDevice([this](CaptureDevice &device) { connectedId_ = device.info().id; });
    request.previousId = connectedId_;
    request.listed = m_nDeviceCount > 0;
    if (request.listed) {
        // The model of the camera about to be opened, and its control
        // devices opened again before the rebuild applies the model's
        // configuration: a camera plugged in again has new HID nodes, and
        // reports to the old ones would be lost.
        LookupModelIndex(m_szDeviceName, m_nModelIndex);
        const bool footSwitchWasOpen = services_.hid->FootSwitchChannel().isOpen();
        services_.hid->CloseControlChannel();
        const ControlDevices opened = services_.hid->OpenControlDevices(IsGenericCaptureModel(m_nModelIndex));
        ArmControlTimers(opened.internalButtons, opened.footSwitch, footSwitchWasOpen && opened.footSwitch);
    }
    request.modelIndex = m_nModelIndex;
    {
        std::lock_guard lock(reconnectRequestMutex_);
        reconnectRequest_ = std::move(request);
    }
    streamWork_.notify_all();
}

void DIVUZAV30Eze::WaitForStreamWork()
{
    std::unique_lock lock(reconnectRequestMutex_);
    streamWork_.wait(lock, [this] { return reconnectRequest_.has_value() || !m_bStreamRun; });
}

void DIVUZAV30Eze::EndStreamThread()
{
    {
        std::lock_guard lock(reconnectRequestMutex_);
        m_bStreamRun = 0;
    }
    streamWork_.notify_all();
}

// The stream thread sleeps until a reconnection is asked for: a teardown
// that waits for the camera's own thread, and an open that may block, do
// not stop the window.
// The teardown runs without g_FrameMutex: the camera's thread may be waiting
// for it.
bool DIVUZAV30Eze::RunReconnectRequest()
{
    std::optional<ReconnectRequest> request;
    {
        std::lock_guard lock(reconnectRequestMutex_);
        request.swap(reconnectRequest_);
    }
    if (!request)
        return false;
    GraphBuildResult built;
    std::string id;
    {
        std::lock_guard reconnectLock(g_ReconnectMutex);
        session_->Teardown();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // No known camera listed: frames stay dropped until a reconnection
        // finds one.
        if (request->listed) {
            const std::optional<CaptureDeviceInfo> target =
                ReconnectTarget(services_.capture->listDevices(), request->name, request->previousId);
            if (target) {
                built = session_->BuildGraph(*target, request->modelIndex);
                id = target->id;
            }
            shared_.g_bStreamPause = 0;
        }
    }
    PostQueued(this, [this, built, id] { FinishReconnect(built, id); });
    return true;
}

void DIVUZAV30Eze::FinishReconnect(const GraphBuildResult &built, const std::string &id)
{
    reconnecting_ = false;
    ++reconnections_;
    if (closeDone_)
        return;
    if (built.running) {
        connectedId_ = id;
        CameraRebuiltUnderDialog();
    }
    if (built.captureWidth > 0 && built.captureHeight > 0 &&
        (built.captureWidth != m_nCapWidth || built.captureHeight != m_nCapHeight)) {
        m_nCapWidth = built.captureWidth;
        m_nCapHeight = built.captureHeight;
        RedrawSlots();
    }
    controls_.widget(kIdReConnection)->setEnabled(true);
    // The camera may have come back while this one ran.
    if (std::exchange(deviceChangedWhileReconnecting_, false))
        ReconnectIfCameraBack();
}

} // namespace divari
