#pragma once

#include "camera/CameraValues.h"
#include "platform/CaptureBackend.h"

#include <QDialog>

#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace divari {

class CameraDialogHost;
struct CameraModel;
struct PropRange;

// Control ids of the camera control dialog.
inline constexpr int kIdCameraSave = 1; // "SAVE", the default button
inline constexpr int kIdCameraDefaults = 1063;
inline constexpr int kIdResolutionCombo = 1074;
inline constexpr int kIdWhiteBalanceAuto = 1087;
inline constexpr int kIdExposureAuto = 1088;
inline constexpr int kIdHueCaption = 1199;
inline constexpr int kIdHueShiftCaption = 1207;

// One row of the dialog: caption, "<<", slider, ">>" and the edit that
// mirrors the slider.
struct CameraDialogRow {
    enum class Target { Property, RecordSpeed, HueShift };
    const char *caption;
    int slider;
    int edit;
    int down; // "<<"
    int up;   // ">>"
    Target target;
    CameraProperty property;
    int tickFrequency; // 0: not set
    int editLimit;     // 0: not set
    int autoBox;       // 0: none
};

// The eighteen rows, top to bottom.
const std::array<CameraDialogRow, 18> &CameraDialogRows();

// "Camera Control": modeless, one at a time, live-editing the connected
// camera. "SAVE" stores the configuration; the close box (and Escape)
// puts the stored one back.
class CCameraControl : public QDialog {
    Q_OBJECT

public:
    CCameraControl(CameraDialogHost &host, QWidget *parent = nullptr);
    ~CCameraControl() override;

    QWidget *control(int id) const;
    template <typename T> T *get(int id) const { return qobject_cast<T *>(control(id)); }

    // The dialog's copy of the camera values and the hue shift.
    const CameraValues &dialogValues() const { return dialog_; }
    int32_t hueShift() const { return m_nHueShift; }

    // Handlers, by the id of the control that sent them.
    void OnSliderMoved(int sliderId, int position);
    void OnSliderReleased(int sliderId);
    void OnStep(int buttonId);
    void OnAutoFlag(int boxId, bool checked);
    void OnResolution(int index);
    void OnDefaults();
    void OnSave();

    // The camera was opened again under the open dialog and has the stored
    // configuration: it takes the values the dialog shows (and the window
    // the shown recording rate and resolution), so that camera, dialog and
    // "SAVE" agree. A camera of another model ends the dialog as the close
    // box does.
    void ApplyShownValues();

public slots:
    // The close box and Escape: the stored configuration goes back on the
    // camera, and the dialog ends.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void OnInitDialog();
    void ReloadAndReapply();
    void FillResolutions();
    void PassOn(const CameraDialogRow &row, int32_t value);
    void ShowValue(const CameraDialogRow &row, int32_t value);
    void PlaceValue(const CameraDialogRow &row, int32_t value);
    QString ValueText(const CameraDialogRow &row, int32_t value) const;
    const CameraModel &model() const;
    const PropRange &rangeOf(const CameraDialogRow &row) const;
    int32_t &dialogValue(const CameraDialogRow &row);
    int32_t *dialogAutoFlag(const CameraDialogRow &row);
    const CameraDialogRow *rowOf(int id) const;
    void End();

    CameraDialogHost &host_;
    std::map<int, QWidget *> controls_;
    CameraValues dialog_;
    int32_t m_nHueShift = 0;
    // The model the rows were set up for.
    int modelIndex_ = 0;
    bool ended_ = false;
};

} // namespace divari
