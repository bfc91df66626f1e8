// The main window's strobe light: the probe at start and at every device-node
// change, the settings, timer 1004 and the "Strobe Control" dialog.

#include "app/MainWindow.h"

#include "app/layout/ControlIds.h"
#include "hid/HidDevices.h"
#include "platform/MessageService.h"
#include "settings/SettingsStore.h"
#include "strobe/StrobeProtocol.h"
#include "strobe/widgets/CUsbStrobe.h"

#include <QPushButton>

namespace divari {

namespace {
const char kSaveRegFailed[] = "Error : Save Reg...";
}

void DIVUZAV30Eze::SetUpStrobe()
{
    strobePort_ = std::make_unique<HidStrobePort>(services_.hid->Channel(HidRole::Strobe));
    strobe_ = std::make_unique<StrobeProtocol>(*strobePort_);
    timers_->setHandler(WindowTimers::kStrobe, [this] { OnStrobeTimer(); });
    strobe_->setTicksWanted([this] { timers_->setTicking(WindowTimers::kStrobe, true); });
    connect(controls_.get<QPushButton>(kIdStrobeControl), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnStrobeControl);
}

void DIVUZAV30Eze::ProbeStrobe()
{
    if (services_.hid->OpenDevice(HidRole::Strobe)) {
        strobe_->StartStrobeInit();
        controls_.widget(kIdStrobeControl)->show();
        m_bStrobePresent = true;
        LoadStrobeSettings();
        timers_->start(WindowTimers::kStrobe);
        return;
    }
    if (strobeDialog_)
        delete strobeDialog_.data();
    controls_.widget(kIdStrobeControl)->hide();
    m_bStrobePresent = false;
    // Nothing is left to send to a light that went away; a new one gets the
    // whole sequence when it is opened.
    strobe_->Drop();
    timers_->stop(WindowTimers::kStrobe);
}

void DIVUZAV30Eze::LoadStrobeSettings()
{
    strobe_->settings() = services_.settings->loadStrobeSettings();
    strobe_->StartStrobeInit();
}

bool DIVUZAV30Eze::SaveStrobeSettings()
{
    if (services_.settings->saveStrobeSettings(strobe_->settings()))
        return true;
    services_.messages->showMessage(QString::fromLatin1(kSaveRegFailed));
    return false;
}

void DIVUZAV30Eze::OnStrobeTimer()
{
    const StrobeProtocol::TimerResult result = strobe_->OnStrobeTimer();
    // The ticks run only while the sequence or the outbox needs them; a
    // status frame from the light runs this handler on its own.
    timers_->setTicking(WindowTimers::kStrobe, strobe_->needsTicks());
    // A frame of the light changed a setting: the dialog shows it, so that
    // its toggles and steps start from the value the light holds.
    if (result.settingsChanged && strobeDialog_)
        strobeDialog_->RefreshStrobeDialog();
    // Its status line follows every frame (the reported frequency).
    if (result.status && strobeDialog_)
        strobeDialog_->OnStrobeDialogTimer();
}

void DIVUZAV30Eze::OnStrobeControl()
{
    if (strobeDialog_ && strobeDialog_->isVisible())
        return;
    // A dialog closed earlier (hidden) is replaced, its timer with it.
    if (strobeDialog_)
        delete strobeDialog_.data();
    strobeDialog_ = new CUsbStrobe(
        *strobe_, [this] { return SaveStrobeSettings(); }, this);
    strobeDialog_->setWindowFlag(Qt::Dialog);
    strobeDialog_->show();
}

CUsbStrobe *DIVUZAV30Eze::strobeDialog() const
{
    return strobeDialog_.data();
}

StrobeProtocol &DIVUZAV30Eze::strobe()
{
    return *strobe_;
}

} // namespace divari
