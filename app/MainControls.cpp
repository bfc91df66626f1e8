/*
 * Builds the main window's widgets from one static table and finds them again by id.
 * ControlMap::create() walks the table, has CreateControl turn each row into a Qt widget and keeps
 * the pointer in widgets_; lookups read that map, while group queries read the table itself.
 * create() must therefore run before setGroupVisible(), which uses the looked-up pointers
 * unchecked. The Qt parent owns the widgets and the map only borrows them.
 */
#include "app/MainControls.h"

#include "app/layout/ControlIds.h"
#include "capture/display/PictureView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace divari {

namespace {

using K = ControlKind;
using G = ControlGroup;

// Ids must be unique: a second row with the same id would replace the first one's pointer in
// ControlMap, leaving a widget on the window that no lookup reaches. Some captions are written
// again at run time, such as "Config Start", "Full Display" and "ThumbNail Hide" in
// MainWindow.cpp, so a change of wording has to be made in both places.
const std::vector<ControlEntry> kControls = {
    // Top bar
    {kIdLogo, K::Picture, "", G::Fixed},
    {kIdDeviceGroup, K::GroupBox, "Select the Camera Device", G::Fixed},
    {kIdDeviceCombo, K::ComboBox, "", G::Fixed},
    {kIdConnection, K::Button, "Connection", G::Fixed},
    {kIdPatientNumberLabel, K::Label, "Patient number", G::Fixed},
    {kIdPatientNumberEdit, K::ReadOnlyEdit, "", G::Fixed},
    {kIdNumberButton, K::Button, "NUMBER", G::Fixed},
    {kIdWorklist, K::Button, "Worklist", G::Fixed},
    {kIdModeTabs, K::TabBar, "", G::Fixed},
    {kIdSaveFolderLabel, K::Label, "", G::Fixed},
    {kIdCreateOrOpen, K::Button, "Create or Open", G::Fixed},
    {kIdSaveFolderCombo, K::ComboBox, "", G::Fixed},

    // Thumbnail panel (the tab panel lies below the list it frames)
    {kIdThumbnailFileName, K::Label, "", G::Thumbnail},
    {kIdThumbnailTabs, K::TabPanel, "", G::Thumbnail},
    {kIdThumbnailList, K::ListView, "", G::Thumbnail},

    // Picture slots
    {kIdMainPicture, K::LivePicture, "", G::Picture},
    {kIdPictureSlot1, K::LivePicture, "", G::Picture},
    {kIdPictureSlot2, K::LivePicture, "", G::Picture},
    {kIdPictureSlot3, K::LivePicture, "", G::Picture},

    // Top-right buttons (above the thumbnail panel)
    {kIdStrobeControl, K::Button, "Strobe Control", G::Fixed},
    {kIdFullDisplay, K::Button, "Full Display", G::Fixed},
    {kIdDelete, K::Button, "Delete", G::Fixed},
    {kIdSend, K::Button, "Send", G::Fixed},
    {kIdThumbnailHide, K::Button, "ThumbNail Hide", G::Fixed},

    // Bottom row
    {kIdCameraControl, K::Button, "Camera Control", G::Fixed},
    {kIdPrint, K::Button, "Print", G::Fixed},
    {kIdRec, K::Button, "REC", G::Fixed},
    {kIdWhiteBalance, K::Button, "WB", G::Fixed},
    {kIdFreezeJpgSave, K::CheckBox, "Freeze button JPG SAVE", G::Fixed},
    {kIdFreeze, K::Button, "Freeze", G::Fixed},
    {kIdCapture, K::Button, "Capture", G::Fixed},

    // "Option" tab
    {kIdQuickKeyGroup, K::GroupBox, "Quick Keys or Foot SW Config", G::Option},
    {kIdCaptureKeyLabel, K::Label, "Capture", G::Option},
    {kIdRecordKeyLabel, K::Label, "Record", G::Option},
    {kIdFreezeKeyLabel, K::Label, "Freeze", G::Option},
    {kIdWbKeyLabel, K::Label, "White Balance", G::Option},
    {kIdCaptureKeyEdit, K::ReadOnlyEdit, "", G::Option},
    {kIdRecordKeyEdit, K::ReadOnlyEdit, "", G::Option},
    {kIdFreezeKeyEdit, K::ReadOnlyEdit, "", G::Option},
    {kIdWbKeyEdit, K::ReadOnlyEdit, "", G::Option},
    {kIdCaptureKeyConfig, K::Button, "Config Start", G::Option},
    {kIdRecordKeyConfig, K::Button, "Config Start", G::Option},
    {kIdFreezeKeyConfig, K::Button, "Config Start", G::Option},
    {kIdWbKeyConfig, K::Button, "Config Start", G::Option},
    {kIdConnectionOptionGroup, K::GroupBox, "Connection Option", G::Option},
    {kIdAutoConnectionCheck, K::CheckBox, "Automatic connection (first recognized device)", G::Option},
    {kIdDisplayOptionGroup, K::GroupBox, "Camera Display Option", G::Option},
    {kIdOneToOneCheck, K::CheckBox, "1:1 Mode", G::Option},
    {kIdReportGroup, K::GroupBox, "Print Report Setting", G::Option},
    {kIdTemplateFileLabel, K::Label, "Back Template File", G::Option},
    {kIdDoctorLabel, K::Label, "Doctor's Name", G::Option},
    {kIdHospitalIdLabel, K::Label, "Hospital ID", G::Option},
    {kIdReportLabel, K::Label, "Report ", G::Option},
    {kIdTemplateFileEdit, K::ReadOnlyEdit, "", G::Option},
    {kIdDoctorEdit, K::Edit, "", G::Option},
    {kIdHospitalIdEdit, K::Edit, "", G::Option},
    {kIdReportEdit, K::Edit, "", G::Option},
    {kIdTemplateSelect, K::Button, "Select", G::Option},
    {kIdTemplateEdit, K::Button, "Edit", G::Option},
    {kIdReportSave, K::Button, "SAVE", G::Option},
    {kIdJpgSaveOptionGroup, K::GroupBox, "Jpg Save Option", G::Option},
    {kIdAutoDateFolderCheck, K::CheckBox, "Auto-Date to create a folder", G::Option},
    {kIdDicomOptionGroup, K::GroupBox, "DICOM Option", G::Option},
    {kIdDicomSetting, K::Button, "DICOM Setting", G::Option},

    // Factory check and the hidden combo
    {kIdFactoryCheckGroup, K::GroupBox, "Factory Check", G::Factory},
    {kIdFactoryFocusEdit, K::Edit, "", G::Factory},
    {kIdHueImageShowCheck, K::CheckBox, "Hue Image Show", G::Factory},
    {kIdColorTestCheck, K::CheckBox, "Color Test", G::Factory},
    {kIdCenterSettingCheck, K::CheckBox, "Center Setting", G::Factory},
    {kIdHiddenCombo, K::ComboBox, "", G::Factory},
    {kIdReConnection, K::Button, "ReConnection", G::Factory},
};

// The entry's text is used only by kinds that have a caption or content; for combo boxes, tabs,
// lists and pictures it is ignored.
QWidget *CreateControl(const ControlEntry &entry, QWidget *parent)
{
    const QString text = QString::fromUtf8(entry.text);
    // There is no default case, so a compiler that checks enum switches can report a new
    // ControlKind left out here.
    switch (entry.kind) {
    case K::Button:
        return new QPushButton(text, parent);
    case K::CheckBox:
        return new QCheckBox(text, parent);
    case K::Label:
        return new QLabel(text, parent);
    case K::GroupBox:
        return new QGroupBox(text, parent);
    case K::Edit:
        return new QLineEdit(text, parent);
    // Read-only stops typing, not setText(): the window still shows quick-key codes and the
    // template file this way.
    case K::ReadOnlyEdit: {
        auto *edit = new QLineEdit(text, parent);
        edit->setReadOnly(true);
        return edit;
    }
    case K::ComboBox:
        return new QComboBox(parent);
    case K::TabBar: {
        auto *tabs = new QTabBar(parent);
        // Tabs keep their own width instead of stretching to fill the bar.
        tabs->setExpanding(false);
        tabs->setDrawBase(true);
        return tabs;
    }
    // Starts without pages; the window adds them later. The thumbnail list is a sibling laid over
    // this widget, not a page in it.
    case K::TabPanel:
        return new QTabWidget(parent);
    case K::ListView:
        return new QListView(parent);
    case K::Picture:
        return new QLabel(parent);
    // Slots must be PictureView, because the window fetches them with get<PictureView>() and uses
    // surface() without a null check.
    case K::LivePicture:
        return new PictureView(parent);
    }
    // Reached only for a kind without a case; create() would then dereference null.
    return nullptr;
}

} // namespace

const std::vector<ControlEntry> &MainControlEntries()
{
    return kControls;
}

// Meant to run once: a second call would make a second set of widgets and point the map at those.
void ControlMap::create(QWidget *parent)
{
    for (const ControlEntry &entry : kControls) {
        QWidget *control = CreateControl(entry, parent);
        // Id 1058, for example, gives the object name "control1058" and the property value 1058,
        // so a widget can be traced back to its row.
        control->setObjectName(QStringLiteral("control%1").arg(entry.id));
        control->setProperty("controlId", entry.id);
        widgets_[entry.id] = control;
    }
}

// Gives null for an unknown id, or for any id before create(). Using find() keeps a failed lookup
// from adding an entry.
QWidget *ControlMap::widget(int id) const
{
    const auto found = widgets_.find(id);
    return found == widgets_.end() ? nullptr : found->second;
}

// Reads the table and not the map, so it works before create() too; the ids come in table order.
std::vector<int> ControlMap::idsOf(ControlGroup group) const
{
    std::vector<int> ids;
    for (const ControlEntry &entry : kControls)
        if (entry.group == group)
            ids.push_back(entry.id);
    return ids;
}

// After create() each id from idsOf() has a widget, so the pointer needs no check. It can be const
// because only the widgets change, not the map.
void ControlMap::setGroupVisible(ControlGroup group, bool visible) const
{
    for (int id : idsOf(group))
        widget(id)->setVisible(visible);
}

} // namespace divari
