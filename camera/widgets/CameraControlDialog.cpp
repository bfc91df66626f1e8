/*
 * Builds a dialog of slider rows from one table and edits the connected camera live through it. A
 * slider move or a step updates the dialog's own copy of the values and the shown text, then goes
 * through PassOn to the camera, the host's recording rate or the hue offset of the picture.
 * Opening, saving and closing share one routine that loads the stored configuration and sends it
 * again. Once End has run, the dialog only waits for its deletion, and reject and ApplyShownValues
 * return at once.
 */
#include "camera/widgets/CameraControlDialog.h"

#include "camera/CameraControls.h"
#include "camera/CameraDialogHost.h"
#include "camera/StoredHueShift.h"
#include "models/CameraModels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

namespace divari {

namespace {

using P = CameraProperty;
using T = CameraDialogRow::Target;

// The columns follow CameraDialogRow: in the first row 1055 is the slider, 1064 the edit, 1085
// "<<" and 1103 ">>". The last two rows name Brightness only to fill the column, so test the
// target before using the property. The hue shift row must stay last, since OnInitDialog takes it
// with back().
constexpr std::array<CameraDialogRow, 18> kRows = {{
    {"Bright", 1055, 1064, 1085, 1103, T::Property, P::Brightness, 1, 3, 0},
    {"Contrast", 1056, 1065, 1086, 1104, T::Property, P::Contrast, 1, 3, 0},
    {"Hue", 1057, 1019, 1089, 1105, T::Property, P::Hue, 2, 3, 0},
    {"Saturaion", 1058, 1020, 1090, 1106, T::Property, P::Saturation, 1, 3, 0},
    {"Sharpness", 1059, 1021, 1091, 1107, T::Property, P::Sharpness, 1, 3, 0},
    {"Gamma", 1066, 1025, 1092, 1108, T::Property, P::Gamma, 1, 3, 0},
    {"WhiteBalance", 1067, 1026, 1093, 1109, T::Property, P::WhiteBalance, 1, 3, kIdWhiteBalanceAuto},
    {"HDR", 1060, 1022, 1094, 1110, T::Property, P::BacklightCompensation, 1, 3, 0},
    {"Gain", 1061, 1023, 1095, 1111, T::Property, P::Gain, 1, 3, 0},
    {"Zoom", 1068, 1027, 1096, 1112, T::Property, P::Zoom, 1, 3, 0},
    {"Focus", 1069, 1028, 1097, 1113, T::Property, P::Focus, 1, 3, 0},
    {"Exposure", 1070, 1029, 1098, 1114, T::Property, P::Exposure, 1, 3, kIdExposureAuto},
    {"Iris", 1071, 1030, 1099, 1115, T::Property, P::Iris, 1, 3, 0},
    {"Pan", 1072, 1031, 1100, 1116, T::Property, P::Pan, 1, 3, 0},
    {"Tilt", 1073, 1032, 1101, 1117, T::Property, P::Tilt, 1, 3, 0},
    // Shown with one ampersand.
    {"FLIP & Roll", 1062, 1024, 1102, 1118, T::Property, P::Roll, 1, 1, 0},
    {"Record Speed", 1075, 1033, 1119, 1120, T::RecordSpeed, P::Brightness, 1, 3, 0},
    {"Hue", 1076, 1034, 1121, 1122, T::HueShift, P::Brightness, 0, 0, 0},
}};

// Goes into the dialog's copy when the model has no recording speed row; ApplyShownValues does not
// hand it to the host in that case.
constexpr int kRecordFpsFallback = 30;
// Stands in for a model entry in rangeOf, which returns a reference and so needs an object that
// outlives the call.
constexpr PropRange kHueShiftRange{0, 0, kHueShiftMax, 1};

// Layout of template 104, in pixels.
constexpr int kRowHeight = 26;
constexpr int kTop = 10;

} // namespace

const std::array<CameraDialogRow, 18> &CameraDialogRows()
{
    return kRows;
}

CCameraControl::CCameraControl(CameraDialogHost &host, QWidget *parent) : QDialog(parent), host_(host)
{
    setWindowTitle(QStringLiteral("Camera Control"));
    setModal(false);
    // The widgets come first: OnInitDialog looks them up by id and uses the result without a null
    // test.
    CreateControls();
    OnInitDialog();
}

// The host may be gone already (the window's children go last): nothing
// here reaches it.
CCameraControl::~CCameraControl() = default;

// Gives null for an id that was never registered, including the 0 that marks a row without an
// automatic box.
QWidget *CCameraControl::control(int id) const
{
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

// Asked of the host at each call, so it follows the connected camera, while the sliders keep the
// ranges of the model in modelIndex_. ApplyShownValues compares the two for that reason.
const CameraModel &CCameraControl::model() const
{
    return host_.cameraControls().model();
}

const PropRange &CCameraControl::rangeOf(const CameraDialogRow &row) const
{
    switch (row.target) {
    case T::Property:
        return RangeOf(model(), row.property);
    case T::RecordSpeed:
        return model().RecSpeed;
    case T::HueShift:
        break;
    }
    return kHueShiftRange;
}

// A reference into the dialog's own copy: writing through it changes neither the camera nor the
// host until PassOn is called.
int32_t &CCameraControl::dialogValue(const CameraDialogRow &row)
{
    switch (row.target) {
    case T::Property:
        return ValueOf(dialog_, row.property);
    case T::RecordSpeed:
        return dialog_.recordFps;
    case T::HueShift:
        break;
    }
    return m_nHueShift;
}

int32_t *CCameraControl::dialogAutoFlag(const CameraDialogRow &row)
{
    return row.target == T::Property ? AutoFlagOf(dialog_, row.property) : nullptr;
}

// Finds a row by its slider or one of its two step buttons. The ids of edits and automatic boxes
// are not searched and give null.
const CameraDialogRow *CCameraControl::rowOf(int id) const
{
    for (const CameraDialogRow &row : kRows)
        if (row.slider == id || row.down == id || row.up == id)
            return &row;
    return nullptr;
}

void CCameraControl::CreateControls()
{
    int y = kTop;
    for (const CameraDialogRow &row : kRows) {
        auto *caption = new QLabel(QString::fromLatin1(row.caption), this);
        caption->setGeometry(10, y, 95, 22);
        // Two rows carry the caption "Hue", so the label is picked by target and property, not by
        // its text.
        if (row.target == T::Property && row.property == P::Hue)
            controls_[kIdHueCaption] = caption;
        if (row.target == T::HueShift)
            controls_[kIdHueShiftCaption] = caption;

        auto *down = new QPushButton(QStringLiteral("<<"), this);
        down->setGeometry(108, y, 30, 22);
        // Push buttons in a dialog take the Enter key by default when focused; switching that off
        // leaves Enter to "SAVE".
        down->setAutoDefault(false);
        auto *slider = new QSlider(Qt::Horizontal, this);
        slider->setGeometry(142, y, 260, 22);
        auto *up = new QPushButton(QStringLiteral(">>"), this);
        up->setGeometry(406, y, 30, 22);
        up->setAutoDefault(false);
        auto *edit = new QLineEdit(this);
        edit->setGeometry(440, y, 70, 22);
        edit->setReadOnly(true);
        // The edit's text limit (the edit is read-only, so it limits no
        // typing; the text itself is never cut).
        if (row.editLimit != 0)
            edit->setProperty("editLimit", row.editLimit);
        // The map only borrows the widgets; the dialog owns them as their Qt parent.
        controls_[row.slider] = slider;
        controls_[row.down] = down;
        controls_[row.up] = up;
        controls_[row.edit] = edit;

        // actionTriggered arrives when the slider position has changed but value() has not yet
        // followed, so the handler must read sliderPosition().
        const int sliderId = row.slider;
        // The user's moves only (mouse, keys, wheel): the program's own
        // positions are not moves.
        connect(slider, &QSlider::actionTriggered, this,
                [this, slider, sliderId](int) { OnSliderMoved(sliderId, slider->sliderPosition()); });
        if (row.target == T::Property) {
            connect(slider, &QSlider::sliderReleased, this, [this, sliderId] { OnSliderReleased(sliderId); });
            // A click on the track moves no handle and so releases none.
            slider->installEventFilter(this);
        }
        connect(down, &QPushButton::clicked, this, [this, id = row.down] { OnStep(id); });
        connect(up, &QPushButton::clicked, this, [this, id = row.up] { OnStep(id); });

        if (row.autoBox != 0) {
            auto *box = new QCheckBox(this);
            box->setGeometry(516, y, 22, 22);
            controls_[row.autoBox] = box;
            // clicked reports the user's clicks only. The setChecked calls elsewhere can therefore
            // place the box without sending anything to the camera.
            connect(box, &QCheckBox::clicked, this,
                    [this, id = row.autoBox](bool on) { OnAutoFlag(id, on); });
        }
        y += kRowHeight;
    }

    auto *resolutionCaption = new QLabel(QStringLiteral("Resolution"), this);
    resolutionCaption->setGeometry(10, y + 4, 95, 22);
    auto *combo = new QComboBox(this);
    combo->setGeometry(108, y + 2, 328, 24);
    controls_[kIdResolutionCombo] = combo;
    // activated reports the user's choice only, so clearing, filling and positioning the list in
    // code leaves the host's resolution index alone.
    connect(combo, &QComboBox::activated, this, &CCameraControl::OnResolution);
    y += 36;

    auto *defaults = new QPushButton(QStringLiteral("Camera Config Default"), this);
    defaults->setGeometry(10, y, 200, 28);
    defaults->setAutoDefault(false);
    controls_[kIdCameraDefaults] = defaults;
    connect(defaults, &QPushButton::clicked, this, &CCameraControl::OnDefaults);
    auto *save = new QPushButton(QStringLiteral("SAVE"), this);
    save->setGeometry(410, y, 128, 28);
    save->setDefault(true);
    controls_[kIdCameraSave] = save;
    connect(save, &QPushButton::clicked, this, &CCameraControl::OnSave);
    // With 18 rows y is 10 + 18 * 26 + 36 = 514 here, which makes the dialog 554 pixels high.
    setFixedSize(548, y + 40);
}

QString CCameraControl::ValueText(const CameraDialogRow &row, int32_t value) const
{
    // A model whose hue is a mode switch shows the mode.
    if (row.target == T::Property && row.property == P::Hue) {
        // In both switch modes 0 selects the special mode and any other value reads "Normal". A
        // model with a plain hue falls through to the number.
        const HueRow hueRow = model().traits.hueRow;
        if (hueRow == HueRow::StrobeMode)
            return value != 0 ? QStringLiteral("Normal") : QStringLiteral("Strobe");
        if (hueRow == HueRow::FlickerMode)
            return value != 0 ? QStringLiteral("Normal") : QStringLiteral("flickerness");
    }
    return QString::number(value);
}

void CCameraControl::ShowValue(const CameraDialogRow &row, int32_t value)
{
    get<QLineEdit>(row.edit)->setText(ValueText(row, value));
}

// Moves the slider from code, which triggers no OnSliderMoved. A caller that wants the value to
// take effect must also call PassOn.
void CCameraControl::PlaceValue(const CameraDialogRow &row, int32_t value)
{
    get<QSlider>(row.slider)->setValue(value);
    ShowValue(row, value);
}

void CCameraControl::OnInitDialog()
{
    // Remembered so that a camera opened later under this dialog can be recognised as another
    // model.
    modelIndex_ = host_.cameraControls().modelIndex();
    const HueRow hueRow = model().traits.hueRow;
    if (hueRow == HueRow::StrobeMode)
        get<QLabel>(kIdHueCaption)->setText(QStringLiteral("Strobe Mode"));
    else if (hueRow == HueRow::FlickerMode)
        get<QLabel>(kIdHueCaption)->setText(QStringLiteral("flicker Mode"));

    const CameraValues &values = host_.cameraValues();
    for (const CameraDialogRow &row : kRows) {
        // The hue shift has a store of its own and is set up at the end.
        if (row.target == T::HueShift)
            continue;
        const PropRange &range = rangeOf(row);
        auto *slider = get<QSlider>(row.slider);
        if (range.bEnabled != 0) {
            dialogValue(row) = row.target == T::Property ? ValueOf(values, row.property) : values.recordFps;
            // The range has to be set before the value, because a slider clamps to the range it
            // has at that moment.
            slider->setRange(range.nMin, range.nMax);
            slider->setTickInterval(row.tickFrequency);
            slider->setTickPosition(QSlider::TicksBelow);
            PlaceValue(row, dialogValue(row));
            // The boxes start from the model's default; ReloadAndReapply below sets them again
            // from the loaded flags.
            if (row.autoBox == kIdWhiteBalanceAuto)
                get<QCheckBox>(row.autoBox)->setChecked(model().wbAutoDefault == 1);
            if (row.autoBox == kIdExposureAuto)
                get<QCheckBox>(row.autoBox)->setChecked(model().exposureAutoDefault == 1);
        } else {
            // A disabled row changes nothing, its automatic box included:
            // unchecking it would send the row's value of 0 (for exposure
            // 2^0 s, a second-long exposure).
            for (int id : {row.slider, row.edit, row.down, row.up, row.autoBox})
                if (QWidget *widget = control(id))
                    widget->setEnabled(false);
            if (row.target == T::RecordSpeed)
                dialog_.recordFps = kRecordFpsFallback;
        }
    }
    // Copied for disabled rows too, whose values in the dialog's copy stay 0; the copy is only
    // ever sent through ApplyEnabledRows or from a row's own controls.
    dialog_.whiteBalanceAuto = values.whiteBalanceAuto;
    dialog_.exposureAuto = values.exposureAuto;

    ReloadAndReapply();

    const CameraDialogRow &hueShift = kRows.back();
    auto *slider = get<QSlider>(hueShift.slider);
    // A new slider runs from 0 to 99, so a stored shift of 150 set before this line would end up
    // as 99.
    slider->setRange(0, kHueShiftMax);
    slider->setSingleStep(1);
    slider->setPageStep(10);
    slider->setValue(host_.storedHueShift());
    // The slider clamps a stored value outside its range.
    m_nHueShift = slider->value();
    host_.setHueOffset(m_nHueShift);
    ShowValue(hueShift, m_nHueShift);
}

// Shared by opening, saving and closing. The result of the load is not tested: when it fails the
// host's values are unchanged, and those are sent again.
void CCameraControl::ReloadAndReapply()
{
    host_.LoadCameraConfig();
    const CameraValues &values = host_.cameraValues();
    host_.cameraControls().ApplyEnabledRows(values);
    // The box and the dialog's flag are set together, because PassOn sends the flag and not the
    // state of the box.
    if (model().WhiteBalance.bEnabled != 0) {
        get<QCheckBox>(kIdWhiteBalanceAuto)->setChecked(values.whiteBalanceAuto == 1);
        dialog_.whiteBalanceAuto = values.whiteBalanceAuto;
    }
    if (model().Exposure.bEnabled != 0) {
        get<QCheckBox>(kIdExposureAuto)->setChecked(values.exposureAuto == 1);
        dialog_.exposureAuto = values.exposureAuto;
    }
    FillResolutions();
}

void CCameraControl::FillResolutions()
{
    auto *combo = get<QComboBox>(kIdResolutionCombo);
    combo->clear();
    const int count = ResolutionCount(model());
    for (int i = 0; i < count; ++i) {
        const ResolutionEntry &entry = model().Resolution[i];
        combo->addItem(QString::asprintf("%4d X %4d %3.2f FPS", entry.nWidth, entry.nHeight, entry.dFps));
    }
    // With fewer than two entries there is nothing to choose. The disabled list also tells
    // ApplyShownValues to leave the host's index as it is.
    if (combo->count() < 2) {
        combo->setEnabled(false);
        return;
    }
    combo->setEnabled(true);
    // An index beyond the model's list shows the last entry: index 7 with three entries selects 2.
    // The host keeps its 7 until the user chooses.
    combo->setCurrentIndex(std::min<int>(host_.resolutionIndex(), combo->count() - 1));
}

void CCameraControl::PassOn(const CameraDialogRow &row, int32_t value)
{
    switch (row.target) {
    case T::Property: {
        // The flag is read from the dialog's copy, so callers must change it before calling. While
        // a slider is dragged with its box checked, 1 is still sent; the release clears it.
        const int32_t *flag = dialogAutoFlag(row);
        host_.cameraControls().Set(row.property, value, flag ? *flag : 0);
        return;
    }
    case T::RecordSpeed:
        // The recording rate is only stored with the host's values; no camera command goes out for
        // it.
        host_.cameraValues().recordFps = value;
        return;
    case T::HueShift:
        m_nHueShift = value;
        host_.setHueOffset(value);
        return;
    }
}

// Runs for every step of a drag. The slider already stands at the position, so only the copy and
// the text have to follow.
void CCameraControl::OnSliderMoved(int sliderId, int position)
{
    const CameraDialogRow *row = rowOf(sliderId);
    if (!row || !get<QSlider>(sliderId)->isEnabled())
        return;
    dialogValue(*row) = position;
    ShowValue(*row, position);
    PassOn(*row, position);
}

void CCameraControl::OnSliderReleased(int sliderId)
{
    const CameraDialogRow *row = rowOf(sliderId);
    if (!row || row->target != T::Property || !get<QSlider>(sliderId)->isEnabled())
        return;
    // A released slider always sets the manual value.
    if (int32_t *flag = dialogAutoFlag(*row)) {
        *flag = 0;
        get<QCheckBox>(row->autoBox)->setChecked(false);
    }
    // Sends the position once more, now with the cleared flag, so the camera leaves automatic mode
    // at the value shown.
    OnSliderMoved(sliderId, get<QSlider>(sliderId)->sliderPosition());
}

bool CCameraControl::eventFilter(QObject *watched, QEvent *event)
{
    // The track clicked (a page step, repeated while held) ends as a drag
    // does: the value shown is applied, manual for the two automatic rows.
    // A handle's drag ends through the slider's own release.
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *slider = qobject_cast<QSlider *>(watched);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The filter sees the release before the slider does, so a dragged handle still counts as
        // down here. Skipping it keeps the value from being applied twice, once here and once
        // through sliderReleased.
        if (slider && mouse->button() == Qt::LeftButton && !slider->isSliderDown())
            for (const CameraDialogRow &row : kRows)
                if (row.target == T::Property && control(row.slider) == slider)
                    OnSliderReleased(row.slider);
    }
    // The event is passed on, since the slider needs the release to end its own page repeat.
    return QDialog::eventFilter(watched, event);
}

void CCameraControl::OnStep(int buttonId)
{
    const CameraDialogRow *row = rowOf(buttonId);
    if (!row || !control(buttonId)->isEnabled())
        return;
    const bool down = buttonId == row->down;
    const int32_t value = dialogValue(*row);
    int32_t next = 0;
    // At 179 ">>" gives 0, and at 0 "<<" gives 179.
    if (row->target == T::HueShift) {
        // The hue shift goes round.
        next = down ? (value > 0 ? value - 1 : kHueShiftMax) : (value < kHueShiftMax ? value + 1 : 0);
    } else {
        const PropRange &range = rangeOf(*row);
        // Steps by one and stops at the ends. A value already below the minimum is handled too:
        // with a range of 10 to 20 and a value of 5, "<<" gives 10 and ">>" gives 6.
        next = down ? (range.nMin < value ? value - 1 : range.nMin)
                    : (value < range.nMax ? value + 1 : range.nMax);
    }
    dialogValue(*row) = next;
    PlaceValue(*row, next);
    PassOn(*row, next);
}

// An id other than the white balance box counts as exposure. The shown value goes along with the
// flag, so unchecking the box makes that value the manual setting.
void CCameraControl::OnAutoFlag(int boxId, bool checked)
{
    const CameraProperty property = boxId == kIdWhiteBalanceAuto ? P::WhiteBalance : P::Exposure;
    int32_t *flag = AutoFlagOf(dialog_, property);
    *flag = checked ? 1 : 0;
    host_.cameraControls().Set(property, ValueOf(dialog_, property), *flag);
}

void CCameraControl::OnResolution(int index)
{
    if (index >= 0)
        host_.setResolutionIndex(static_cast<uint8_t>(index));
}

// Puts the enabled property rows back to the model's defaults, on the camera as well, but stores
// nothing until "SAVE". The recording speed and the hue shift keep their values.
void CCameraControl::OnDefaults()
{
    for (const CameraProperty property : CameraControls::DialogOrder()) {
        // Every property in DialogOrder needs a Property row in kRows, because the result of the
        // search is used without a test.
        const auto row = std::find_if(kRows.begin(), kRows.end(), [property](const CameraDialogRow &r) {
            return r.target == T::Property && r.property == property;
        });
        const PropRange &range = rangeOf(*row);
        if (range.bEnabled == 0)
            continue;
        // The flag is set before PassOn below, which reads it from the dialog's copy.
        if (int32_t *flag = dialogAutoFlag(*row)) {
            *flag = property == P::WhiteBalance ? model().wbAutoDefault : model().exposureAutoDefault;
            get<QCheckBox>(row->autoBox)->setChecked(*flag != 0);
        }
        dialogValue(*row) = range.nDefault;
        PlaceValue(*row, range.nDefault);
        PassOn(*row, range.nDefault);
    }
    host_.setResolutionIndex(0);
    // Setting the index in code does not reach OnResolution, which is why the host is told
    // separately above.
    get<QComboBox>(kIdResolutionCombo)->setCurrentIndex(0);
}

void CCameraControl::ApplyShownValues()
{
    // deleteLater keeps the object alive until control returns to the event loop, so a call can
    // still arrive after the end.
    if (ended_)
        return;
    if (host_.cameraControls().modelIndex() != modelIndex_) {
        reject();
        return;
    }
    host_.cameraControls().ApplyEnabledRows(dialog_);
    // Without this test the fallback rate of a disabled row would overwrite the host's value.
    if (model().RecSpeed.bEnabled != 0)
        host_.cameraValues().recordFps = dialog_.recordFps;
    auto *combo = get<QComboBox>(kIdResolutionCombo);
    if (combo->isEnabled() && combo->currentIndex() >= 0)
        host_.setResolutionIndex(static_cast<uint8_t>(combo->currentIndex()));
}

void CCameraControl::OnSave()
{
    // A store that cannot be written keeps the dialog open with its values
    // on the camera; the user has been told.
    if (!host_.SaveCameraConfig())
        return;
    // The camera configuration is already stored at this point; a failure here keeps the dialog
    // open but does not undo that.
    if (!host_.storeHueShift(m_nHueShift))
        return;
    ReloadAndReapply();
    End();
    QDialog::accept();
    // The dialog is still inside the click signal of its own button, so it must not be deleted
    // directly.
    deleteLater();
}

// Also called by ApplyShownValues when the model has changed. The test of ended_ makes a second
// call harmless, so the host is told of the end only once.
void CCameraControl::reject()
{
    if (ended_)
        return;
    ReloadAndReapply();
    End();
    QDialog::reject();
    deleteLater();
}

void CCameraControl::End()
{
    // Raised before the host is told, so that a call coming back from the host already finds the
    // dialog ended.
    ended_ = true;
    host_.cameraDialogClosed();
}

} // namespace divari
