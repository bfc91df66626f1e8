/*
 * Builds the strobe dialog and ties its controls to the settings in the protocol's record. A click
 * or a slider move writes the record first, then sends the command frame, and last brings the
 * status line up to date from the record. RefreshStrobeDialog goes the other way, from the record
 * to the controls, with the sliders' signals blocked. Saving is left to the callback given to the
 * constructor, and restoring the defaults restarts the start-up sequence if the port is open.
 */
#include "strobe/widgets/CUsbStrobe.h"

#include "strobe/StrobeProtocol.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace divari {

namespace {

constexpr int kStatusFontPixels = 50;
constexpr int kStatusFontWeight = 500;

// The setting counts tenths of a hertz: the default 1 shows as "0.1 Hz" and the slider's top, 100,
// as "10.0 Hz".
QString SyncText(int sync)
{
    return QString::asprintf("%.1f Hz", sync / 10.0);
}

// One step is ten per cent, so the default 10 shows as "100 %".
QString BrightnessText(int brightness)
{
    return QString::asprintf("%d %%", brightness * 10);
}

QString ManualText(int frequency)
{
    return QString::asprintf("Manual Mode %d Hz", frequency);
}

} // namespace

CUsbStrobe::CUsbStrobe(StrobeProtocol &strobe, std::function<bool()> save, QWidget *parent)
    : QDialog(parent), strobe_(strobe), save_(std::move(save))
{
    setWindowTitle(QStringLiteral("Strobe Control"));
    setObjectName(QStringLiteral("CUsbStrobe"));
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    setFixedSize(600, 372);

    // Files the widget under its number, where control() and get() look it up. The dialog owns the
    // widgets as their Qt parent, so the map holds plain pointers.
    const auto add = [this](int id, QWidget *widget, QRect place) {
        widget->setGeometry(place);
        widget->setObjectName(QString::number(id));
        controls_[id] = widget;
        return widget;
    };
    const auto edit = [&](int id, QRect place) {
        auto *line = new QLineEdit(this);
        line->setReadOnly(true);
        add(id, line, place);
        return line;
    };
    const auto slider = [&](int id, QRect place) {
        auto *s = new QSlider(Qt::Horizontal, this);
        s->setTickPosition(QSlider::TicksBelow);
        add(id, s, place);
        return s;
    };
    const auto button = [&](int id, const char *text, QRect place) {
        auto *b = new QPushButton(QString::fromLatin1(text), this);
        // Buttons in a QDialog are auto-default, so Enter could otherwise click one and, say,
        // switch the mode.
        b->setAutoDefault(false);
        add(id, b, place);
        return b;
    };
    const auto group = [&](int id, const char *text, QRect place) {
        add(id, new QGroupBox(QString::fromLatin1(text), this), place);
    };

    // Groups first, so that the controls they frame lie above them.
    group(kIdStrobeSyncGroup, "Sync Frequncy", {10, 82, 580, 56});
    group(kIdStrobeBrightnessGroup, "LED Brightness", {10, 142, 580, 56});
    group(kIdStrobeManualGroup, "Manual Frequncy", {10, 240, 580, 88});
    edit(kIdStrobeStatusLine, {10, 10, 580, 66});
    auto *sync = slider(kIdStrobeSyncSlider, {20, 104, 470, 26});
    edit(kIdStrobeSyncEdit, {498, 104, 82, 24});
    auto *brightness = slider(kIdStrobeBrightnessSlider, {20, 164, 470, 26});
    edit(kIdStrobeBrightnessEdit, {498, 164, 82, 24});
    // The captions of these two buttons last until OnInitDialog sets them from the settings.
    auto *mode = button(kIdStrobeModeButton, "Auto Mode", {10, 204, 286, 30});
    auto *type = button(kIdStrobeTypeButton, "StrobeLight", {304, 204, 286, 30});
    auto *manual = slider(kIdStrobeManualSlider, {20, 262, 560, 26});
    const struct {
        int id;
        const char *text;
        int step;
    } steps[] = {{kIdStrobeMinus10, "- 10Hz", -10},
                 {kIdStrobeMinus1, "- 1Hz", -1},
                 {kIdStrobePlus1, "+ 1Hz", 1},
                 {kIdStrobePlus10, "+ 10Hz", 10}};
    int x = 20;
    for (const auto &s : steps) {
        auto *b = button(s.id, s.text, {x, 294, 134, 26});
        // Captured by value: `steps` ends with the constructor, while the clicks come later.
        const int step = s.step;
        connect(b, &QPushButton::clicked, this, [this, step] { OnStep(step); });
        // 134 for the button and 8 for the gap: the four start at 20, 162, 304 and 446, and the
        // last ends at 580, level with the slider above.
        x += 142;
    }
    auto *saveButton = button(kIdStrobeSave, "Save", {10, 334, 286, 30});
    auto *defaultButton = button(kIdStrobeDefault, "Defult", {304, 334, 286, 30});

    connect(mode, &QPushButton::clicked, this, &CUsbStrobe::OnModeButton);
    connect(type, &QPushButton::clicked, this, &CUsbStrobe::OnTypeButton);
    // Any change of a slider's value (mouse, keys, wheel) sends it.
    connect(sync, &QSlider::valueChanged, this, &CUsbStrobe::OnSyncSlider);
    connect(brightness, &QSlider::valueChanged, this, &CUsbStrobe::OnBrightnessSlider);
    connect(manual, &QSlider::valueChanged, this, &CUsbStrobe::OnManualSlider);
    connect(saveButton, &QPushButton::clicked, this, &CUsbStrobe::OnSave);
    connect(defaultButton, &QPushButton::clicked, this, &CUsbStrobe::OnDefault);

    // Runs last because it looks the controls up by number and uses them without a null check.
    OnInitDialog();
}

CUsbStrobe::~CUsbStrobe() = default;

QWidget *CUsbStrobe::control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CUsbStrobe::OnInitDialog()
{
    auto *status = get<QLineEdit>(kIdStrobeStatusLine);
    QFont large = status->font();
    large.setPixelSize(kStatusFontPixels);
    large.setWeight(QFont::Weight(kStatusFontWeight));
    status->setFont(large);
    RefreshStrobeDialog();
}

void CUsbStrobe::RefreshStrobeDialog()
{
    StrobeSettings &s = strobe_.settings();
    // Positions are set without their change handlers: showing sends nothing.
    auto *sync = get<QSlider>(kIdStrobeSyncSlider);
    {
        const QSignalBlocker quiet(sync);
        sync->setRange(0, 100);
        sync->setTickInterval(1);
        sync->setValue(s.sync);
    }
    get<QLineEdit>(kIdStrobeSyncEdit)->setText(SyncText(s.sync));

    auto *brightness = get<QSlider>(kIdStrobeBrightnessSlider);
    {
        const QSignalBlocker quiet(brightness);
        brightness->setRange(0, 10);
        brightness->setTickInterval(1);
        brightness->setValue(s.brightness);
    }
    get<QLineEdit>(kIdStrobeBrightnessEdit)->setText(BrightnessText(s.brightness));

    // Raised in the record itself, so a stored 0 becomes 50 for the slider, the status line and
    // the next step button alike. No command is sent for it.
    if (s.manualFreq < 50)
        s.manualFreq = 50;
    auto *manual = get<QSlider>(kIdStrobeManualSlider);
    {
        // The range must be set under the blocker too. A new slider stands at 0, so a minimum of
        // 50 moves it to 50; with signals on, OnManualSlider would then store 50 over the record's
        // frequency and send it.
        const QSignalBlocker quiet(manual);
        manual->setRange(50, 1000);
        manual->setTickInterval(1);
    }
    SetManualSlider(s.manualFreq);
    SetStatusLine(ManualText(s.manualFreq));

    get<QPushButton>(kIdStrobeModeButton)
        ->setText(s.mode == 1 ? QStringLiteral("Manual Mode") : QStringLiteral("Auto Mode"));
    get<QPushButton>(kIdStrobeTypeButton)
        ->setText(s.type == 1 ? QStringLiteral("Light Type") : QStringLiteral("Strobe Type"));
    ApplyTypeRule();
    ApplyModeRule();
    // Comes after ApplyModeRule, which writes a frequency to the status line; for type 1 this call
    // replaces it with the brightness.
    OnStrobeDialogTimer();
}

void CUsbStrobe::ApplyTypeRule()
{
    // The brightness and type controls are left out of the list, so the user can still dim the
    // light and switch back to type 0.
    const bool strobe = strobe_.settings().type == 0;
    for (int id :
         {kIdStrobeManualGroup, kIdStrobeManualSlider, kIdStrobeMinus10, kIdStrobeMinus1, kIdStrobePlus1,
          kIdStrobePlus10, kIdStrobeModeButton, kIdStrobeSyncSlider, kIdStrobeSyncGroup})
        control(id)->setEnabled(strobe);
}

void CUsbStrobe::ApplyModeRule()
{
    const StrobeRecord &r = strobe_.record();
    const bool manual = r.settings.mode != 0;
    // The group box is a sibling of the controls it frames, not their parent, so hiding it would
    // not hide them; they are listed one by one.
    for (int id : {kIdStrobeManualGroup, kIdStrobeManualSlider, kIdStrobeMinus10, kIdStrobeMinus1,
                   kIdStrobePlus1, kIdStrobePlus10})
        control(id)->setVisible(manual);
    SetStatusLine(manual ? ManualText(r.settings.manualFreq)
                         : QString::asprintf("Auto Mode %d Hz", r.reportedFrequency));
}

// QLineEdit::setText clears the selection even when the text is the same, so equal text is skipped
// and a selection survives repeated updates.
void CUsbStrobe::SetStatusLine(const QString &text)
{
    auto *status = get<QLineEdit>(kIdStrobeStatusLine);
    if (status->text() != text)
        status->setText(text);
}

// Signals are blocked because OnStep sends the value itself and a refresh must send nothing.
void CUsbStrobe::SetManualSlider(int value)
{
    auto *manual = get<QSlider>(kIdStrobeManualSlider);
    const QSignalBlocker quiet(manual);
    manual->setValue(value);
}

void CUsbStrobe::OnModeButton()
{
    StrobeSettings &s = strobe_.settings();
    // Any mode other than 0 goes back to 0, so the result is 0 or 1.
    s.mode = s.mode == 0 ? 1 : 0;
    get<QPushButton>(kIdStrobeModeButton)
        ->setText(s.mode == 1 ? QStringLiteral("Manual Mode") : QStringLiteral("Auto Mode"));
    strobe_.SendStrobeCommand(kStrobeMode, s.mode);
    ApplyModeRule();
    OnStrobeDialogTimer();
}

void CUsbStrobe::OnTypeButton()
{
    StrobeSettings &s = strobe_.settings();
    s.type = s.type == 0 ? 1 : 0;
    get<QPushButton>(kIdStrobeTypeButton)
        ->setText(s.type == 1 ? QStringLiteral("Light Type") : QStringLiteral("Strobe Type"));
    strobe_.SendStrobeCommand(kStrobeType, s.type);
    ApplyTypeRule();
    OnStrobeDialogTimer();
}

void CUsbStrobe::OnStep(int step)
{
    StrobeSettings &s = strobe_.settings();
    int f = s.manualFreq;
    switch (step) {
    case -10:
        // Stops at 50 instead of passing it: 61 gives 51, while 60 and 55 both give 50.
        f = f < 61 ? 50 : f - 10;
        break;
    case -1:
        f = f < 51 ? 50 : f - 1;
        break;
    case 1:
        f = f > 999 ? 1000 : f + 1;
        break;
    case 10:
        // The same at the top: 989 gives 999, while 990 and 995 both give 1000.
        f = f > 989 ? 1000 : f + 10;
        break;
    default:
        return;
    }
    s.manualFreq = static_cast<int16_t>(f);
    SetManualSlider(f);
    strobe_.SendStrobeCommand(kStrobeManualFrequency, f);
    SetStatusLine(ManualText(f));
    OnStrobeDialogTimer();
}

void CUsbStrobe::OnSyncSlider(int value)
{
    strobe_.settings().sync = static_cast<int16_t>(value);
    get<QLineEdit>(kIdStrobeSyncEdit)->setText(SyncText(value));
    strobe_.SendStrobeCommand(kStrobeSync, value);
    OnStrobeDialogTimer();
}

void CUsbStrobe::OnBrightnessSlider(int value)
{
    strobe_.settings().brightness = static_cast<int16_t>(value);
    get<QLineEdit>(kIdStrobeBrightnessEdit)->setText(BrightnessText(value));
    strobe_.SendStrobeCommand(kStrobeBrightness, value);
    OnStrobeDialogTimer();
}

void CUsbStrobe::OnManualSlider(int value)
{
    strobe_.settings().manualFreq = static_cast<int16_t>(value);
    SetStatusLine(ManualText(value));
    strobe_.SendStrobeCommand(kStrobeManualFrequency, value);
    OnStrobeDialogTimer();
}

// Type 1 takes precedence over the mode. With type 0 in manual mode nothing is written, so the
// line keeps the frequency that ManualText put there.
void CUsbStrobe::OnStrobeDialogTimer()
{
    const StrobeRecord &r = strobe_.record();
    if (r.settings.type == 1)
        SetStatusLine(QString::asprintf("LED Brightness %d %%", r.settings.brightness * 10));
    else if (r.settings.mode == 0)
        SetStatusLine(QString::asprintf("Auto Mode %d Hz", r.reportedFrequency));
}

void CUsbStrobe::OnSave()
{
    // The callback may be empty; calling an empty std::function would throw
    // std::bad_function_call.
    if (save_)
        save_();
    RefreshStrobeDialog();
}

void CUsbStrobe::OnDefault()
{
    // Resets the settings alone: mode 0, type 0, brightness 10, sync 1, manual frequency 100. The
    // frequency reported by the light stays in the record.
    strobe_.settings() = StrobeSettings{};
    if (save_)
        save_();
    RefreshStrobeDialog();
    // The light would otherwise go on with the old settings while the dialog
    // shows the defaults.
    if (strobe_.portOpen())
        strobe_.StartStrobeInit();
}

} // namespace divari
