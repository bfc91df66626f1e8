// Device change and reconnection: the device-nodes-changed event, the camera
// a reconnection opens, and what the window shows of the connection. The
// examination core runs the stream, the stall rule and the rebuild.
#include "app/MainWindow.h"

#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "hid/HidDevices.h"
#include "models/CameraModels.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/QueuedCall.h"

#include <QComboBox>
#include <QSignalBlocker>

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
    const bool connected = core_->streaming();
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
    if (core_->reconnecting())
        deviceChangedWhileReconnecting_ = true;
    else
        ReconnectIfCameraBack();
}

// The camera came back after it went away: it streams again now rather than
// at the stall rule's next fifth second.
void DIVUZAV30Eze::ReconnectIfCameraBack()
{
    const bool streamGone = core_->session().device() == nullptr || core_->session().unplugged();
    // "Connection" is off once the first build has streamed.
    const bool built = !controls_.widget(kIdConnection)->isEnabled();
    if (!core_->streaming() || !streamGone || !built)
        return;
    const auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    if (combo->findText(QString::fromStdString(m_szDeviceName),
                        Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
        return;
    core_->ReconnectCameraBack();
}

void DIVUZAV30Eze::KeepConnectedEntry(const std::string &name)
{
    auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    int entry = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).toStdString() != name)
            continue;
        if (entry < 0 || combo->itemData(i).toString().toStdString() == core_->connectedId())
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

HidRoles DIVUZAV30Eze::ConnectionControlDevices() const
{
    // The foot switch for every camera, and the model's own interface.
    HidRoles roles{HidRole::FootSwitch};
    if (ModelTraitsAt(m_nModelIndex).hidInterface == ModelHidInterface::CameraHead)
        roles.add(HidRole::CameraKey);
    return roles;
}

void DIVUZAV30Eze::ReopenMissingControlDevices()
{
    const HidRoles wanted = ConnectionControlDevices();
    // A camera head's interface that is not this connection's device.
    services_.hid->Close(HidRoles{HidRole::CameraKey}.without(wanted));
    ArmControlTimers(services_.hid->OpenMissing(wanted));
}

void DIVUZAV30Eze::ArmControlTimers(HidRoles opened)
{
    // A foot switch opened afresh has its latches cleared by its timer's
    // handler, which knows the opening its reports come from.
    if (opened.has(HidRole::CameraKey))
        timers_->start(WindowTimers::kCameraKeys);
    if (opened.has(HidRole::FootSwitch))
        timers_->start(WindowTimers::kFootSwitch);
    RefreshInputMode();
}

void DIVUZAV30Eze::RefreshInputMode()
{
    // The foot switch wins when both are open, as it is opened second.
    if (services_.hid->Channel(HidRole::FootSwitch).isOpen())
        m_nInputMode = 2;
    else if (services_.hid->Channel(HidRole::CameraKey).isOpen())
        m_nInputMode = 1;
    else
        m_nInputMode = 0;
}

void DIVUZAV30Eze::Reconnect()
{
    core_->Reconnect();
}

ReconnectCamera DIVUZAV30Eze::CameraToReconnect()
{
    ReconnectCamera camera{m_szDeviceName, m_nDeviceCount > 0, 0};
    if (camera.listed) {
        // The model of the camera about to be opened, and those of its
        // control devices that went away opened again before the rebuild
        // applies the model's configuration: a camera plugged in again has
        // new HID nodes, and reports to the old ones would be lost. Those
        // still there stay open: a pedal released while its device was
        // closed would be lost.
        LookupModelIndex(m_szDeviceName, m_nModelIndex);
        ReopenMissingControlDevices();
    }
    camera.modelIndex = m_nModelIndex;
    return camera;
}

void DIVUZAV30Eze::FollowConnection()
{
    ExaminationEvents &events = core_->events();
    events.connected.subscribe([this](QSize size) {
        // A device that did not open chose no size: the last one stays.
        if (size.width() > 0 && size.height() > 0) {
            m_nCapWidth = size.width();
            m_nCapHeight = size.height();
        }
        RedrawSlots();
        // The core chooses the camera-button mechanism after this.
        if (core_->streaming())
            EnableConnectedControls();
    });
    events.connectionFailed.subscribe([this](const std::string &) {
        // The state before connecting: the device can be chosen and connected
        // again, the commands that need a picture stay off.
        controls_.widget(kIdDeviceCombo)->setEnabled(true);
        controls_.widget(kIdConnection)->setEnabled(true);
        for (int id : {kIdRec, kIdCapture, kIdFreeze, kIdWhiteBalance, kIdPrint, kIdCameraControl})
            controls_.widget(id)->setEnabled(false);
    });
    events.streaming.subscribe([this](bool running) {
        if (running)
            timers_->start(WindowTimers::kStatus);
        else
            timers_->stop(WindowTimers::kStatus);
    });
    events.frameRate.subscribe([this](int32_t frames) { ShowStatusTitle(frames); });
    events.reconnectionStarted.subscribe([this] { controls_.widget(kIdReConnection)->setEnabled(false); });
    events.reconnected.subscribe([this](bool running, QSize size) {
        if (running)
            CameraRebuiltUnderDialog();
        if (size.width() > 0 && size.height() > 0 &&
            (size.width() != m_nCapWidth || size.height() != m_nCapHeight)) {
            m_nCapWidth = size.width();
            m_nCapHeight = size.height();
            RedrawSlots();
        }
        controls_.widget(kIdReConnection)->setEnabled(true);
        // The camera may have come back while this one ran.
        if (std::exchange(deviceChangedWhileReconnecting_, false))
            ReconnectIfCameraBack();
    });
}

} // namespace divari
