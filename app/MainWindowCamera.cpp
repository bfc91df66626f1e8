// The camera controls of the main window: the property setters' connection
// to the session and the HID interface, the per-model configuration, "WB",
// "Camera Control" and the anti-moire list.

#include "app/MainControls.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "camera/CameraControls.h"
#include "camera/CameraDialogHost.h"
#include "camera/StoredHueShift.h"
#include "camera/widgets/CameraControlDialog.h"
#include "capture/CaptureSession.h"
#include "hid/HidDevices.h"
#include "models/CameraModels.h"
#include "platform/QueuedCall.h"

#include <QComboBox>
#include <QPushButton>
#include <QThread>

namespace divari {

namespace {
// The one key that storedHueShift reads and storeHueShift writes, so the shift the dialog stores
// is the one it gets back.
const QString kHueControlData = QStringLiteral("HueControlData");
// Levels 1 to 9; the "Antimoire OFF" entry comes on top of these, so the list has ten entries.
constexpr int kAntiMoireLevels = 9;
} // namespace

// What the camera control dialog reaches of the window.
class DIVUZAV30Eze::CameraHost final : public CameraDialogHost {
public:
    // Keeps a reference, not a copy: the window owns its host through cameraHost_, and every call
    // works on the window's current state.
    explicit CameraHost(DIVUZAV30Eze &window) : w_(window) {}

    CameraControls &cameraControls() override { return *w_.cameraControls_; }
    CameraValues &cameraValues() override { return w_.m_CameraValues; }
    uint8_t resolutionIndex() const override { return w_.shared_.g_nResolutionIndex; }
    void setResolutionIndex(uint8_t index) override { w_.shared_.g_nResolutionIndex = index; }
    bool SaveCameraConfig() override { return w_.SaveCameraConfig(); }
    bool LoadCameraConfig() override { return w_.LoadCameraConfig(); }
    int32_t storedHueShift() override
    {
        return HueShiftFromStored(w_.services_.settings->readNumber(QString(), kHueControlData));
    }
    bool storeHueShift(int32_t shift) override
    {
        return w_.services_.settings->writeNumber(kHueControlData, shift);
    }
    void setHueOffset(int32_t shift) override { w_.shared_.g_nHueOffset = shift; }
    void cameraDialogClosed() override { w_.cameraDialogOpen_ = false; }

private:
    DIVUZAV30Eze &w_;
};

void DIVUZAV30Eze::SetUpCameraControls()
{
    CameraPorts ports;
    ports.hidCameraControl = [this] { return services_.hid->HidCameraControl(); };
    ports.sampling = [this] { return shared_.g_bSampling != 0; };
    ports.deviceOpen = [this] { return core_->session().device() != nullptr; };
    ports.withDevice = [this](const std::function<void(CaptureDevice &)> &call) {
        return core_->session().withDevice(call);
    };
    ports.writeReport = [this](std::span<const uint8_t> report) {
        return services_.hid->WriteCameraControlReport(report);
    };
    cameraControls_ = std::make_unique<CameraControls>(m_CameraValues, std::move(ports));
    core_->useCameraControls(*cameraControls_);
    cameraHost_ = std::make_unique<CameraHost>(*this);
    core_->session().setCameraConfigurator(
        [this](CaptureDevice &device, int modelIndex) { ApplyModelCameraConfig(device, modelIndex); });
    connect(controls_.get<QPushButton>(kIdWhiteBalance), &QPushButton::clicked, this,
            &DIVUZAV30Eze::PushWhiteBalance);
    connect(controls_.get<QPushButton>(kIdCameraControl), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnCameraControl);
}

// Runs on the thread that opened the device, which may not be the GUI thread. It therefore works
// on a local configuration and hands the result to CameraConfigApplied for the window's own
// members and widgets.
void DIVUZAV30Eze::ApplyModelCameraConfig(CaptureDevice &device, int modelIndex)
{
    // The opened device's model: a reconnection to another camera applies
    // that camera's configuration.
    const CameraModel &model = g_CameraModels[static_cast<std::size_t>(modelIndex)];
    // Starts from the model's defaults and the resolution index in use, which may come from
    // another camera: index 3 on a model with three resolutions falls back to 0.
    ModelConfig config{DefaultCameraValues(model), shared_.g_nResolutionIndex.load()};
    if (config.resolutionIndex >= ResolutionCount(model))
        config.resolutionIndex = 0;
    RouteState state;
    state.hidCameraControl = services_.hid->HidCameraControl();
    state.sampling = shared_.g_bSampling != 0;
    bool send = true;
    // A stored configuration replaces the defaults as a whole. Without one, an adjustable camera
    // gets the defaults sent and stored, so its next connection finds them.
    if (const std::optional<ModelConfig> stored = services_.settings->readModelConfig(model))
        config = *stored;
    else if (model.camCtrlAvail != 0 || state.hidCameraControl)
        services_.settings->saveModelConfig(model, config);
    else
        send = false; // the camera keeps its own settings
    // The capture size is chosen right after this, on this thread.
    shared_.g_nResolutionIndex = config.resolutionIndex;
    if (send)
        CameraControls::ApplyAllOnDevice(device, model, config.values, state, cameraControls_->worker());

    // Called directly when already on the window's thread, otherwise queued there. The queued call
    // holds its own copy of config, since the local one is gone by the time it runs.
    if (QThread::currentThread() == thread())
        CameraConfigApplied(modelIndex, config);
    else
        PostQueued(this, [this, modelIndex, config] { CameraConfigApplied(modelIndex, config); });
}

void DIVUZAV30Eze::CameraConfigApplied(int modelIndex, const ModelConfig &config)
{
    // The camera values belong to this thread.
    m_CameraValues = config.values;
    cameraValuesLoaded_ = true;
    cameraControls_->setModel(modelIndex);
    const CameraModel &model = g_CameraModels[static_cast<std::size_t>(modelIndex)];
    QWidget *cameraControl = controls_.widget(kIdCameraControl);
    const bool adjustable = model.camCtrlAvail != 0 || services_.hid->HidCameraControl();
    OfferCameraControl(adjustable);
    cameraControl->setEnabled(adjustable);
    controls_.widget(kIdWhiteBalance)->setVisible(model.wbAutoDefault == 0);
    FillAntiMoireCombo();
}

void DIVUZAV30Eze::FillAntiMoireCombo()
{
    // Filled at every connection and never shown; no level reaches the camera.
    auto *combo = controls_.get<QComboBox>(kIdHiddenCombo);
    // Each connection fills the list again; without clearing, a second one would leave twenty
    // entries.
    combo->clear();
    combo->addItem(QStringLiteral("Antimoire OFF"));
    for (int level = 1; level <= kAntiMoireLevels; ++level)
        combo->addItem(QStringLiteral("Antimoire Level %1").arg(level));
    combo->setMaxVisibleItems(kAntiMoireLevels + 1);
    combo->setCurrentIndex(0);
    combo->hide();
}

bool DIVUZAV30Eze::SaveCameraConfig()
{
    // Values that no connection loaded are no camera's setup: stored, they
    // would be applied at every later connection of the model.
    if (!cameraValuesLoaded_)
        return false;
    const CameraModel &model = cameraControls_->model();
    const ModelConfig config{m_CameraValues, shared_.g_nResolutionIndex.load()};
    if (!services_.settings->saveModelConfig(model, config, true))
        return false;
    cameraControls_->ApplyAll(m_CameraValues);
    return true;
}

bool DIVUZAV30Eze::LoadCameraConfig()
{
    // Without a readable stored configuration the current values stay: zeros
    // would reach the camera mid-examination.
    const std::optional<ModelConfig> stored = services_.settings->readModelConfig(cameraControls_->model());
    if (!stored)
        return false;
    // Only the window's values and the resolution index change here; nothing is sent to the
    // camera.
    m_CameraValues = stored->values;
    shared_.g_nResolutionIndex = stored->resolutionIndex;
    return true;
}

void DIVUZAV30Eze::PushWhiteBalance()
{
    core_->PushWhiteBalance();
}

void DIVUZAV30Eze::CameraRebuiltUnderDialog()
{
    // The rebuild put the stored configuration back on the camera while the
    // dialog shows the user's: the camera takes what is shown, so that what
    // "SAVE" stores is what the camera has.
    if (cameraDialogOpen_ && cameraDialog_)
        cameraDialog_->ApplyShownValues();
}

CCameraControl *DIVUZAV30Eze::cameraDialog() const
{
    // A QPointer, so this turns null by itself once the dialog is destroyed.
    return cameraDialog_;
}

void DIVUZAV30Eze::OnCameraControl()
{
    if (cameraDialogOpen_ || !cameraValuesLoaded_)
        return;
    cameraDialogOpen_ = true;
    cameraDialog_ = new CCameraControl(*cameraHost_, this);
    cameraDialog_->show();
}

} // namespace divari
