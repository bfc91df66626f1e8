#pragma once

#include <QDialog>

#include <functional>
#include <map>

class QLineEdit;
class QSlider;

namespace divari {

class StrobeProtocol;

// Controls of the strobe dialog.
constexpr int kIdStrobeStatusLine = 1129;
constexpr int kIdStrobeSyncGroup = 1126;
constexpr int kIdStrobeSyncSlider = 1118;
constexpr int kIdStrobeSyncEdit = 1128;
constexpr int kIdStrobeBrightnessGroup = 1127;
constexpr int kIdStrobeBrightnessSlider = 1119;
constexpr int kIdStrobeBrightnessEdit = 1056;
constexpr int kIdStrobeModeButton = 1086;
constexpr int kIdStrobeTypeButton = 1085;
constexpr int kIdStrobeManualGroup = 1125;
constexpr int kIdStrobeManualSlider = 1120;
constexpr int kIdStrobeMinus10 = 1123;
constexpr int kIdStrobeMinus1 = 1121;
constexpr int kIdStrobePlus1 = 1122;
constexpr int kIdStrobePlus10 = 1124;
constexpr int kIdStrobeSave = 1194;
constexpr int kIdStrobeDefault = 1195;

// "Strobe Control": the strobe light's settings, each change sent to the
// light at once. Modeless; Escape and the close box hide it. It keeps no
// copy of the settings: it shows and changes the protocol's record.
class CUsbStrobe : public QDialog {
    Q_OBJECT
public:
    // `save` stores the settings and says whether they were stored (it tells
    // the user when they were not).
    CUsbStrobe(StrobeProtocol &strobe, std::function<bool()> save, QWidget *parent = nullptr);
    ~CUsbStrobe() override;

    QWidget *control(int id) const;
    template <typename T> T *get(int id) const { return qobject_cast<T *>(control(id)); }
    // Sets every control from the settings; sends nothing.
    void RefreshStrobeDialog();
    // The work of dialog timer 2000: the status line follows the light (the
    // frequency it reports, or the brightness of a light type). Run whenever
    // the settings or the reported frequency may have changed (the dialog's
    // own changes, the light's status frames) rather than every millisecond:
    // the line shows the same at every moment, without 1000 wake-ups a second.
    void OnStrobeDialogTimer();

private:
    void OnInitDialog();
    void OnModeButton();
    void OnTypeButton();
    void OnStep(int step);
    void OnSyncSlider(int value);
    void OnBrightnessSlider(int value);
    void OnManualSlider(int value);
    void OnSave();
    void OnDefault();
    void ApplyTypeRule();
    void ApplyModeRule();
    void SetStatusLine(const QString &text);
    void SetManualSlider(int value);

    StrobeProtocol &strobe_;
    std::function<bool()> save_;
    std::map<int, QWidget *> controls_;
};

} // namespace divari
