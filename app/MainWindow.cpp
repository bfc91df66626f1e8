#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/AppIcon.h"
#include "app/DetectableAutoRepeat.h"
#include "app/DicomLink.h"
#include "app/KeyHook.h"
#include "app/NoticeLine.h"
#include "app/ProcessorCheck.h"
#include "app/SizeMoveTracker.h"
#include "app/layout/ControlIds.h"
#include "app/patient/PatientControls.h"
#include "camera/StoredHueShift.h"
#include "capture/KnownDevice.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "hid/widgets/SimulatedDevicesWindow.h"
#include "library/ThumbnailBrowser.h"
#include "models/CameraModels.h"
#include "platform/CaptureBackend.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"
#include "storage/DriveChecks.h"
#include "storage/FileSystemQuery.h"
#include "storage/RecordingOverlay.h"
#include "storage/SaveFiles.h"
#include "storage/SaveFolder.h"
#include "storage/recording/AviRecorder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>

#include <algorithm>

namespace divari {

namespace {

// With these two numbers an outer size of 1366 x 768 becomes a client size of 1350 x 730 in
// ClientSizeFor.
constexpr int kWindowsFrameWidth = 16;  // the outer size of the layout includes
constexpr int kWindowsFrameHeight = 38; // a frame and caption of this size

// These three tables are indexed by the numeric value of QuickAction, so their entries must keep
// the same order as each other and as that enum.
constexpr std::array<int, 4> kQuickKeyButtons = {kIdCaptureKeyConfig, kIdRecordKeyConfig, kIdFreezeKeyConfig,
                                                 kIdWbKeyConfig};
constexpr std::array<int, 4> kQuickKeyEdits = {kIdCaptureKeyEdit, kIdRecordKeyEdit,
                                               kIdFreezeKeyEdit, kIdWbKeyEdit};
constexpr std::array<const char *, 4> kQuickKeyFormats = {"Capture key = %1", "Record key = %1",
                                                          "Freeze key = %1", "WB key = %1"};

// The code appears in hexadecimal without padding: index 0 with code 27 gives "Capture key = 1b".
QString QuickKeyText(int index, uint8_t code)
{
    return QString::fromLatin1(kQuickKeyFormats[index]).arg(code, 0, 16);
}

// The areas of the desktop's monitors, in the desktop's order.
std::vector<Rect> ScreenAreas()
{
    std::vector<Rect> areas;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        areas.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    return areas;
}

} // namespace

DIVUZAV30Eze::DIVUZAV30Eze(const MainWindowServices &services, QWidget *parent)
    : QWidget(parent), services_(services)
{
    setObjectName(QStringLiteral("DIVUZAV30Eze"));
    controls_.create(this);
    notices_ = new NoticeLine(services_.clock, this);
    timers_ = new WindowTimers(this);
    sizeMove_ = new SizeMoveTracker([this] { OnEnterSizeMove(); }, [this] { OnExitSizeMove(); },
                                    SizeMoveTracker::kQuietMs, this);
    keyHook_ = new KeyHook(
        this, [this] { return int(m_QuickKeys.configState()); },
        [this] { return int(shared_.g_nDisplayMode.load()); }, this);
    keyHook_->setQuickKeyHandler(
        [this](const QKeyEvent &event, bool pressed) { OnQuickKey(event, pressed); });
    qApp->installEventFilter(keyHook_);
    // A held quick key then acts once however late its repeats are read.
    detectableAutoRepeat_ = UseDetectableAutoRepeat();
    keyTimesFromServer_ = QGuiApplication::platformName() == QLatin1String("xcb");
    ApplyMinimumSize();
    m_szDeviceName.clear();

    std::array<PictureSurface *, 4> surfaces{};
    for (std::size_t i = 0; i < kPictureSlotIds.size(); ++i)
        surfaces[i] = &controls_.get<PictureView>(kPictureSlotIds[i])->surface();
    display_ = std::make_unique<LiveDisplay>(shared_, surfaces, m_bSizing, services_.framePath);
    SetUpExamination();
    SetUpDicom();
    timers_->setHandler(WindowTimers::kStatus, [this] { OnStatusTimer(); });
    timers_->setHandler(WindowTimers::kCameraKeys, [this] { OnCameraKeyTimer(); });
    timers_->setHandler(WindowTimers::kFootSwitch, [this] { OnFootSwitchTimer(); });
    ListenForHidReports(true);
    // The system refused a HID device: the foot switch or the camera's key
    // would be dead without a word.
    services_.hid->setRefusedListener([this](const QString &text) { TellNotice(text); });
    SetUpCameraControls();
    SetUpStrobe();
    // Until a camera streams, the commands that need its picture stay off,
    // and its controls until its model's values are loaded.
    for (int id : {kIdRec, kIdCapture, kIdFreeze, kIdWhiteBalance, kIdPrint, kIdCameraControl})
        controls_.widget(id)->setEnabled(false);
    SubscribeDeviceChanges();
}

// Also covers a window that is destroyed without having been closed. Both steps remember that they
// ran, so after a normal close OnClose returns at once and only OnDestroy has work left.
DIVUZAV30Eze::~DIVUZAV30Eze()
{
    OnClose();
    OnDestroy();
}

// The steps depend on each other: the settings come before whatever shows them, the device list
// before the automatic connection, and the mode tabs before the layout. Call it once, before the
// window is shown.
bool DIVUZAV30Eze::OnInitDialog()
{
    AddAboutCommand();
    ShowIconAndLogo();
    ShowProductTitle();
    WarnUnlessIntelProcessor();
    LoadSettings();
    RememberWindowPlace();
    ShowSaveFolder();
    PrepareSaveFolder();
    // Shown a second time because PrepareSaveFolder may have put another folder in place of the
    // stored one.
    ShowSaveFolder();
    FillDeviceList();
    AddModeTabs();
    AddThumbnailTabs();
    SetUpThumbnails();
    StartJpgThread();
    ShowOptionChecks();
    ResetDisplayState();
    LayoutAtStart();
    HideHiddenCombo();
    CheckSaveDrive();
    ConnectIfAutomatic();
    MarkInitDone();
    ProbeStrobe();
    LoadHueOffset();
    // Connected after the controls have their stored values. Earlier, ticking the boxes in
    // ShowOptionChecks would run the handlers that write settings, and adding the first mode tab
    // would trigger a mode change.
    ConnectHandlers();
    return true;
}

void DIVUZAV30Eze::AddAboutCommand()
{
    // The window menu of a Linux desktop belongs to the window manager, so the
    // About command lives in the window's context menu.
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    // The entry is offered when at least one kind of device is simulated, the same condition under
    // which ShowSimulatedDevices opens its window.
    if (services_.hid->simulatedKernel() || services_.capture->simulatedCameras()) {
        auto *simulated = new QAction(QStringLiteral("Simulated devices..."), this);
        connect(simulated, &QAction::triggered, this, &DIVUZAV30Eze::ShowSimulatedDevices);
        addAction(simulated);
    }
    auto *about = new QAction(QStringLiteral("ZAZERI30 정보(&A)..."), this);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommandId); });
    addAction(separator);
    addAction(about);
    // Qt then builds the context menu from the window's actions in the order they were added, so
    // the separator stands before the About entry.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void DIVUZAV30Eze::ShowIconAndLogo()
{
    setWindowIcon(AppIcon());
    auto *logo = controls_.get<QLabel>(kIdLogo);
    logo->setPixmap(LogoPixmap(122, 52, logo->devicePixelRatioF()));
}

void DIVUZAV30Eze::ShowProductTitle()
{
    setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(kProductTitle),
                                               QLatin1String(kVersionText))
                   + SimulatedTag());
}

void DIVUZAV30Eze::WarnUnlessIntelProcessor()
{
    // A 1 ms timer resolution and a real-time process are not asked of Linux:
    // the 1 ms timers are precise timers and the stream thread raises itself.
    if (ProcessorCheck(services_.cpuInfoPath) < 0)
        services_.messages->showMessage(QString::fromLatin1(kNotIntelMessage),
                                        MessageIcon::Information);
}

void DIVUZAV30Eze::LoadSettings()
{
    const StartupLoadResult loaded = services_.settings->loadAtStartup();
    const MainSettings &s = loaded.settings;
    shared_.setSaveDir(s.saveDir);
    m_SaveDirHistory = s.saveDirHistory;
    auto *history = controls_.get<QComboBox>(kIdSaveFolderCombo);
    for (const QString &entry : m_SaveDirHistory)
        if (!entry.isEmpty())
            history->addItem(entry);
    m_ReportSettings = s.report;
    core_->setJpgSave(s.jpgSave != 0);
    // Any stored value but 0 hides the panel, as the layout reads it; kept as
    // 1 so that the button's caption and its toggle agree with the panel.
    m_bThumbNailHide = s.thumbNailHide != 0 ? 1 : 0;
    m_bAutoConnection = s.autoConnection;
    m_bCamera1_1 = s.camera1_1;
    core_->setAutoDateFolder(s.jpgAutoFolderSave != 0);
    // The window is never larger than the screen's free area, and a damaged
    // stored size near the integer limit would overflow the window-size sums.
    const QScreen *display = screen();
    const QSize area =
        display ? display->availableGeometry().size() : QSize(kMinWindowWidth, kMinWindowHeight);
    m_nDlgWidth = std::clamp(s.dlgWidth, 0, std::max(area.width(), 0));
    m_nDlgHeight = std::clamp(s.dlgHeight, 0, std::max(area.height(), 0));

    // The controls show the loaded state on the first start too, so that the
    // check box and the panel button never contradict what the program does.
    for (int i = 0; i < kQuickActionCount; ++i)
        ShowQuickKey(static_cast<QuickAction>(i), s.quickKeys[i]);
    controls_.get<QCheckBox>(kIdFreezeJpgSave)->setChecked(core_->jpgSave());
    controls_.get<QPushButton>(kIdThumbnailHide)
        ->setText(m_bThumbNailHide == 1 ? QStringLiteral("ThumbNail Show")
                                        : QStringLiteral("ThumbNail Hide"));
    if (!loaded.firstStart && m_bThumbNailHide == 1)
        controls_.widget(kIdDelete)->hide();
}

// Gives the remembered place a first value; EnterFullDisplay replaces it each time with the one to
// return to.
void DIVUZAV30Eze::RememberWindowPlace()
{
    m_WinX = x();
    m_WinY = y();
    m_WinW = width();
    m_WinH = height();
}

void DIVUZAV30Eze::PrepareSaveFolder()
{
    shared_.setSaveDir(PrepareSaveDirAtStartup(shared_.saveDir()));
    // Stills whose write a crash cut off: hidden, never to be finished.
    RemoveAbandonedStillTemporaries(shared_.saveDir());
}

void DIVUZAV30Eze::AddModeTabs()
{
    auto *modeTabs = controls_.get<QTabBar>(kIdModeTabs);
    // The order must match the kMode constants, because OnSelchangeModeTabs stores the tab's index
    // directly as the display mode.
    for (const char *mode : {"Normal", "2 Capture", "4 Capture", "Option"})
        modeTabs->addTab(QString::fromLatin1(mode));
    modeTabs->setCurrentIndex(kModeNormal);
}

void DIVUZAV30Eze::AddThumbnailTabs()
{
    auto *fileTabs = controls_.get<QTabWidget>(kIdThumbnailTabs);
    // The pages stay empty: the thumbnail list is a separate control that lies over this panel.
    fileTabs->addTab(new QWidget, QStringLiteral("Picture"));
    fileTabs->addTab(new QWidget, QStringLiteral("Record"));
}

void DIVUZAV30Eze::ShowOptionChecks()
{
    controls_.get<QCheckBox>(kIdAutoConnectionCheck)->setChecked(m_bAutoConnection != 0);
    controls_.get<QCheckBox>(kIdOneToOneCheck)->setChecked(m_bCamera1_1 != 0);
    controls_.get<QCheckBox>(kIdAutoDateFolderCheck)->setChecked(core_->autoDateFolder());
}

void DIVUZAV30Eze::ResetDisplayState()
{
    shared_.g_nDisplayMode = kModeNormal;
    m_bFullDisplay = 0;
    m_nInputMode = 0;
    // A starting size for the picture layout. It holds until RunStreamThread reports the size that
    // the camera really delivers.
    m_nCapWidth = 640;
    m_nCapHeight = 480;
}

void DIVUZAV30Eze::HideHiddenCombo()
{
    controls_.widget(kIdHiddenCombo)->hide();
}

void DIVUZAV30Eze::CheckSaveDrive()
{
    core_->CheckSaveDrive();
}

void DIVUZAV30Eze::ConnectIfAutomatic()
{
    // Connects the entry that FillDeviceList selected, which is the first one; with an empty list
    // nothing happens.
    if (m_bAutoConnection && controls_.get<QComboBox>(kIdDeviceCombo)->count() >= 1)
        OnConnection();
}

void DIVUZAV30Eze::MarkInitDone()
{
    // From here on, resizes lay the window out and redraw the stored pictures.
    m_bInitDone = 1;
}

void DIVUZAV30Eze::LoadHueOffset()
{
    shared_.g_nHueOffset =
        HueShiftFromStored(services_.settings->readNumber(QString(), QStringLiteral("HueControlData")));
}

// Sets the text and the active code together, so that the field cannot show another key than the
// one in force. Storing the code is left to the caller, since LoadSettings comes through here too.
void DIVUZAV30Eze::ShowQuickKey(QuickAction action, uint8_t code)
{
    const auto i = static_cast<std::size_t>(action);
    controls_.get<QLineEdit>(kQuickKeyEdits[i])->setText(QuickKeyText(int(i), code));
    m_QuickKeys.setCode(action, code);
}

// While an action waits for its key, its own button carries the prompt and the other three are
// off. When configStart() answers false, nothing waits any more and the buttons return to their
// normal state.
void DIVUZAV30Eze::OnConfigStart(QuickAction action)
{
    if (!m_QuickKeys.configStart(action)) {
        ResetConfigButtons();
        return;
    }
    for (std::size_t i = 0; i < kQuickKeyButtons.size(); ++i) {
        auto *button = controls_.get<QPushButton>(kQuickKeyButtons[i]);
        if (i == static_cast<std::size_t>(action))
            button->setText(QStringLiteral("Please press the key."));
        else
            button->setEnabled(false);
    }
}

void DIVUZAV30Eze::ResetConfigButtons()
{
    for (int id : kQuickKeyButtons) {
        auto *button = controls_.get<QPushButton>(id);
        button->setText(QStringLiteral("Config Start"));
        button->setEnabled(true);
    }
}

void DIVUZAV30Eze::OnQuickKey(const QKeyEvent &event, bool pressed)
{
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    // The X server stamps its events itself, a repeat's release and press
    // with one time; elsewhere the time may be the toolkit's own clock when
    // it delivered, which quick presses can share.
    const uint64_t time = keyTimesFromServer_ ? event.timestamp() : 0;
    const QuickKeys::Outcome outcome =
        m_QuickKeys.onKey({VirtualKeyCode(event.key(), keypad), pressed, event.isAutoRepeat(), time});
    if (outcome.assigned) {
        const QuickAction action = *outcome.assigned;
        const uint8_t code = m_QuickKeys.code(action);
        ShowQuickKey(action, code);
        // A key that cannot be stored still applies until the program ends.
        services_.settings->writeQuickKey(static_cast<std::size_t>(action), code);
        ResetConfigButtons();
    }
    for (QuickAction action : outcome.actions)
        RunQuickAction(action);
}

void DIVUZAV30Eze::RunQuickAction(QuickAction action)
{
    ++quickKeyRequests_[static_cast<std::size_t>(action)];
    switch (action) {
    case QuickAction::Record:
        core_->Record();
        return;
    case QuickAction::Freeze:
        core_->Freeze();
        return;
    case QuickAction::Capture:
        core_->Capture();
        return;
    case QuickAction::WhiteBalance:
        core_->PushWhiteBalance();
        return;
    }
}

void DIVUZAV30Eze::ShowSaveFolder()
{
    controls_.get<QLabel>(kIdSaveFolderLabel)->setText(shared_.saveDir());
}

void DIVUZAV30Eze::FillDeviceList()
{
    auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    // Repainting is off while the list is rebuilt, so the user does not see it empty and fill up.
    combo->setUpdatesEnabled(false);
    combo->clear();
    // The name becomes the visible text and the id the item's data, from which OnConnection later
    // picks the device.
    for (const CaptureDeviceInfo &device : services_.capture->listDevices())
        if (IsListedDevice(device.name))
            combo->addItem(QString::fromStdString(device.name), QString::fromStdString(device.id));
    m_nDeviceCount = combo->count();
    m_bPreviewOnly = 0;
    if (m_nDeviceCount > 0) {
        combo->setCurrentIndex(0);
        m_szDeviceName = combo->itemText(0).toStdString();
    }
    combo->setUpdatesEnabled(true);
    combo->setMaxVisibleItems(std::max(1, m_nDeviceCount));
}

void DIVUZAV30Eze::StartJpgThread()
{
    core_->StartStillWriter();
}

QSize DIVUZAV30Eze::ClientSizeFor(int W, int H) const
{
    const Size outer = WindowSizeFor(W, H, m_bThumbNailHide == 0);
    return QSize(outer.w - kWindowsFrameWidth, outer.h - kWindowsFrameHeight);
}

// Measured as the distance between outer and inner rectangle: an outer left edge at 100 and an
// inner one at 108 give a left margin of 8. A function supplied in the services replaces the
// measurement.
QMargins DIVUZAV30Eze::FrameMargins() const
{
    if (services_.frameMargins)
        return services_.frameMargins();
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins measured(inner.left() - outer.left(), inner.top() - outer.top(),
                            outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // Leaving full display makes the window anew, and the window manager
    // frames it a moment later: until then the last frame holds.
    if (measured.isNull() && knownFrameMargins_ && !(windowFlags() & Qt::FramelessWindowHint))
        return *knownFrameMargins_;
    return measured;
}

// The largest client size that fits on the screen with its frame. A free area of 1920 x 1040 and
// margins of 8 left, 8 right, 30 top and 8 bottom leave 1904 x 1002. The result is not allowed
// below the minimum size, so on a small screen the window may still reach past the edge.
QSize DIVUZAV30Eze::ClientRoom() const
{
    const QScreen *display = screen();
    if (!display)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = FrameMargins();
    const QSize room = display->availableGeometry().size() -
                       QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    return room.expandedTo(minimumSize());
}

// The minimum is the outer window's: under a title bar the client is smaller.
void DIVUZAV30Eze::ApplyMinimumSize()
{
    const QMargins frame = FrameMargins();
    const QSize least(std::max(0, kMinWindowWidth - frame.left() - frame.right()),
                      std::max(0, kMinWindowHeight - frame.top() - frame.bottom()));
    if (minimumSize() != least)
        setMinimumSize(least);
}

// The window manager's frame is known only once it has framed the window: then
// the minimum follows it, and a window larger than the screen's free area
// shrinks into it, so that the bottom row stays on the screen.
void DIVUZAV30Eze::FollowFrameMargins()
{
    // In full display the window has no frame of its own to follow, and a hidden window has not
    // been framed yet.
    if (m_bFullDisplay || !isVisible())
        return;
    const QMargins frame = FrameMargins();
    if (knownFrameMargins_ == frame)
        return;
    // Stored before the resize and the move below. Both can bring new events that lead back here,
    // and the comparison above then ends the round.
    knownFrameMargins_ = frame;
    ApplyMinimumSize();
    // In these states the window manager sets the size, so only the minimum is brought up to date.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QSize room = ClientRoom();
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
    const QScreen *display = screen();
    if (!display)
        return;
    // pos() is the frame's corner.
    const QRect area = display->availableGeometry();
    const QSize outer = size().grownBy(frame);
    // In an area from 0 to 1920, a window 1400 wide may have its x between 0 and 520. If the
    // window is wider than the area, the upper bound falls back to the left edge and the window is
    // put there.
    const QPoint at(
        std::clamp(x(), area.left(), std::max(area.left(), area.left() + area.width() - outer.width())),
        std::clamp(y(), area.top(), std::max(area.top(), area.top() + area.height() - outer.height())));
    if (at != pos())
        move(at);
}

void DIVUZAV30Eze::SyncLayoutSizeFromClient()
{
    // The layout follows the real client size, which the minimum size keeps at
    // 1366 x 768 or more, also when no stored size exists.
    m_nDlgWidth = width();
    m_nDlgHeight = height();
}

void DIVUZAV30Eze::LayoutAtStart()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    resize(ClientSizeFor(m_nDlgWidth, m_nDlgHeight).boundedTo(ClientRoom()));
    // Taken after the resize, because the minimum size may have kept the window from getting the
    // size it asked for.
    SyncLayoutSizeFromClient();
    for (int id : {kIdDeviceCombo, kIdDeviceGroup, kIdConnection})
        controls_.widget(id)->show();
    controls_.setGroupVisible(ControlGroup::Factory, false);
    // The three placement methods below do not lock for themselves. Their callers hold
    // g_FrameMutex across the whole layout, so that code taking the same mutex does not meet
    // half-placed picture slots.
    std::lock_guard lock(shared_.g_FrameMutex);
    PlaceThumbnailPanel();
    PlaceFixedControls();
    PlaceModeControls();
}

// Sets rectangles and leaves visibility to the caller. An id without a control is passed over.
void DIVUZAV30Eze::Place(const std::vector<Placement> &placements)
{
    for (const Placement &p : placements) {
        QWidget *control = controls_.widget(p.id);
        if (!control)
            continue;
        // A combo box's rectangle includes its drop-down; the box itself
        // keeps its own height.
        int height = p.rect.h;
        if (qobject_cast<QComboBox *>(control))
            height = std::min(height, control->sizeHint().height());
        control->setGeometry(p.rect.x, p.rect.y, p.rect.w, height);
    }
}

void DIVUZAV30Eze::PlaceFixedControls()
{
    Place(FixedControlPlacements(m_nDlgWidth, m_nDlgHeight, m_bThumbNailHide == 0));
    controls_.widget(kIdLogo)->show();
    // "Delete" belongs to the thumbnail panel.
    controls_.widget(kIdDelete)->setVisible(m_bThumbNailHide == 0);
    dicom_->placeControls(m_bThumbNailHide == 0);
}

void DIVUZAV30Eze::PlaceThumbnailPanel()
{
    const bool shown = m_bThumbNailHide == 0;
    Place(ThumbnailPanelPlacements(m_nDlgWidth, m_nDlgHeight, shown));
    for (int id : {kIdThumbnailFileName, kIdThumbnailTabs, kIdThumbnailList})
        controls_.widget(id)->setVisible(shown);
    controls_.widget(kIdThumbnailHide)->show();
    // A hidden panel is not refreshed; it catches up here when it is shown again.
    if (shown)
        RefreshThumbnails();
}

void DIVUZAV30Eze::PlaceModeControls()
{
    const int mode = shared_.g_nDisplayMode;
    controls_.setGroupVisible(ControlGroup::Factory, false);
    if (mode == kModeOption) {
        controls_.setGroupVisible(ControlGroup::Picture, false);
        Place(OptionTabPlacements());
        FillReportEdits();
        controls_.setGroupVisible(ControlGroup::Option, true);
        return;
    }
    controls_.setGroupVisible(ControlGroup::Option, false);
    PictureAreaInputs in;
    in.W = m_nDlgWidth;
    in.H = m_nDlgHeight;
    in.panelShown = m_bThumbNailHide == 0;
    in.camera1_1 = m_bCamera1_1 != 0;
    in.sdPicture = shared_.g_bSdPicture != 0;
    in.capWidth = m_nCapWidth;
    in.capHeight = m_nCapHeight;
    in.wideSdPicture = g_CameraModels[static_cast<std::size_t>(m_nModelIndex)].traits.wideSdPicture;
    const std::vector<Placement> slotPlacements = PictureSlotPlacements(in, mode);
    for (int id : kPictureSlotIds)
        controls_.widget(id)->hide();
    Place(slotPlacements);
    for (const Placement &slot : slotPlacements)
        controls_.widget(slot.id)->show();
    // A hidden control gets its resize event only when shown; the live
    // display needs the size at once.
    for (int id : kPictureSlotIds)
        controls_.get<PictureView>(id)->surface().setSize(controls_.widget(id)->size());
}

void DIVUZAV30Eze::FillReportEdits()
{
    controls_.get<QLineEdit>(kIdTemplateFileEdit)->setText(m_ReportSettings.templateFile);
    controls_.get<QLineEdit>(kIdDoctorEdit)->setText(m_ReportSettings.doctorName);
    controls_.get<QLineEdit>(kIdHospitalIdEdit)->setText(m_ReportSettings.hospitalId);
    controls_.get<QLineEdit>(kIdReportEdit)->setText(m_ReportSettings.report);
    // Long texts show from their start.
    for (int id : {kIdTemplateFileEdit, kIdDoctorEdit, kIdHospitalIdEdit, kIdReportEdit})
        controls_.get<QLineEdit>(id)->setCursorPosition(0);
}

void DIVUZAV30Eze::RedrawSlots()
{
    // A connection that completes in full display keeps it.
    if (m_bFullDisplay) {
        PlaceFullDisplay();
        return;
    }
    std::lock_guard lock(shared_.g_FrameMutex);
    PlaceThumbnailPanel();
    PlaceFixedControls();
    PlaceModeControls();
    PlaceNoticeLine();
    update();
    if (!m_bFullDisplay && m_bInitDone)
        display_->RedrawStoredImages();
}

void DIVUZAV30Eze::OnSelchangeDeviceCombo(int index)
{
    auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    // Index -1 means that no entry is selected and gives an empty name.
    m_szDeviceName = index >= 0 ? combo->itemText(index).toStdString() : std::string();
}

void DIVUZAV30Eze::OnConnection()
{
    // One connection per window: the button is off once the stream runs.
    if (!core_->Connectable())
        return;
    auto *combo = controls_.get<QComboBox>(kIdDeviceCombo);
    m_nDeviceSel = combo->currentIndex();
    const std::string selected = m_nDeviceSel >= 0 ? combo->currentText().toStdString() : std::string();
    if (!IsKnownDevice(selected, *services_.messages))
        return;
    LookupModelIndex(m_szDeviceName, m_nModelIndex);

    ArmControlTimers(services_.hid->Open(ConnectionControlDevices()));

    // Exactly the device of the selected entry, also when another device
    // carries the same or a longer name.
    core_->Connect({selected, combo->currentData().toString().toStdString()}, m_nModelIndex);
    RedrawSlots();
}

void DIVUZAV30Eze::TellNotice(const QString &text)
{
    if (QThread::currentThread() != thread()) {
        PostQueued(this, [this, text] { TellNotice(text); });
        return;
    }
    if (closeDone_) {
        // The window is going: the log still has it.
        qWarning().noquote() << "divari:" << NoticeLine::OneLine(text);
        return;
    }
    notices_->tell(text);
    PlaceNoticeLine();
}

void DIVUZAV30Eze::PlaceNoticeLine()
{
    if (!notices_)
        return;
    const QWidget *picture = controls_.widget(kIdMainPicture);
    const int height = notices_->lineHeight();
    QRect line;
    if (picture->isVisible() && picture->width() > 0) {
        // Below the recording notice drawn on the picture's top.
        line = QRect(picture->x(), picture->y() + kRecordingOverlayRows, picture->width(), height);
    } else {
        // The Option tab: beside its groups, below the tabs.
        constexpr int kBesideOptionGroups = 440;
        line = QRect(kBesideOptionGroups, controls_.widget(kIdModeTabs)->geometry().bottom() + 5,
                     width() - kBesideOptionGroups, height);
    }
    line.setLeft(std::max(line.left(), 0));
    line.setRight(std::min(line.right(), width() - 1));
    // The file panel, and its button, stay uncovered.
    for (int id : {kIdThumbnailTabs, kIdThumbnailList, kIdThumbnailFileName, kIdThumbnailHide}) {
        const QWidget *panel = controls_.widget(id);
        if (panel->isVisible() && panel->geometry().intersects(line))
            line.setRight(std::min(line.right(), panel->x() - 1));
    }
    notices_->place(line);
}

void DIVUZAV30Eze::EnableConnectedControls()
{
    controls_.widget(kIdDeviceCombo)->setEnabled(false);
    controls_.widget(kIdConnection)->setEnabled(false);
    for (int id : {kIdRec, kIdCapture, kIdFreeze, kIdWhiteBalance, kIdPrint})
        controls_.widget(id)->setEnabled(true);
    const CameraModel &model = g_CameraModels[m_nModelIndex];
    OfferCameraControl(services_.hid->HidCameraControl() || model.camCtrlAvail != 0);
    controls_.widget(kIdWhiteBalance)->setVisible(model.wbAutoDefault == 0);
}

// Shown before a connection; after one only for a camera that can be
// adjusted, and never over the full display.
void DIVUZAV30Eze::OfferCameraControl(bool adjustable)
{
    cameraControlOffered_ = adjustable;
    controls_.widget(kIdCameraControl)->setVisible(adjustable && !m_bFullDisplay);
}

void DIVUZAV30Eze::ListenForHidReports(bool listen)
{
    // A report handed over runs its timer's handler at once; the window's
    // timers outlive the listeners, which are cleared before they go.
    const auto listener = [this, listen](int id) -> std::function<void()> {
        if (!listen)
            return nullptr;
        return [timers = timers_, id] { timers->notify(id); };
    };
    services_.hid->Channel(HidRole::CameraKey).setReportListener(listener(WindowTimers::kCameraKeys));
    services_.hid->Channel(HidRole::FootSwitch).setReportListener(listener(WindowTimers::kFootSwitch));
    services_.hid->Channel(HidRole::Strobe).setReportListener(listener(WindowTimers::kStrobe));
}

void DIVUZAV30Eze::OnCameraKeyTimer()
{
    if (const auto report = services_.hid->Channel(HidRole::CameraKey).takeReport())
        OnControlAction(CameraKeyAction(report->bytes));
}

void DIVUZAV30Eze::OnFootSwitchTimer()
{
    HidChannel &channel = services_.hid->Channel(HidRole::FootSwitch);
    // A foot switch opened afresh starts with its pedals up: a latch left
    // from the device before, whose release was never read, would swallow
    // the next press.
    if (channel.openings() != pedalLatchesOpening_) {
        pedalLatches_.clear();
        pedalLatchesOpening_ = channel.openings();
    }
    if (const auto report = channel.takeReport())
        OnControlAction(pedalLatches_.onReport(report->bytes));
}

void DIVUZAV30Eze::OnControlAction(ControlAction action)
{
    switch (action) {
    case ControlAction::None:
        return;
    case ControlAction::Freeze:
        ++controlFreezeRequests_;
        core_->Freeze();
        return;
    case ControlAction::Record:
        core_->Record();
        return;
    }
}

void DIVUZAV30Eze::OnStatusTimer()
{
    core_->SecondTick();
}

void DIVUZAV30Eze::ShowStatusTitle(int32_t frames)
{
    const int32_t average = m_FpsRecord.add(frames);
    // A foot switch unplugged since is no longer claimed.
    RefreshInputMode();
    StatusFlags flags;
    flags.inputMode = m_nInputMode;
    flags.strobe = m_bStrobePresent;
    flags.autoDateFolder = core_->autoDateFolder();
    flags.hue = shared_.g_nHueOffset != 0;
    m_nAviFrames += int32_t(core_->recorder().takeNewFramesWritten());
    setWindowTitle(FormatStatusTitle(services_.clock(), average, m_nAviFrames.load(), flags) +
                   SimulatedTag());
    m_nAviFrames = 0;
}

// One simulated part is enough for the tag. It is added at both places that write the title, so a
// status update does not remove it.
QString DIVUZAV30Eze::SimulatedTag() const
{
    return services_.capture->isSimulated() || services_.hid->simulatedKernel() ||
                   services_.report.simulatedPrinter
               ? QStringLiteral(" [Simulated devices]")
               : QString();
}

SimulatedDevicesWindow *DIVUZAV30Eze::simulatedDevicesWindow() const
{
    return simulatedDevices_;
}

void DIVUZAV30Eze::ShowSimulatedDevices()
{
    SimulatedHidKernel *kernel = services_.hid->simulatedKernel();
    SimulatedCameraControls *cameras = services_.capture->simulatedCameras();
    if (!kernel && !cameras)
        return;
    // Made on first use and kept as a child of the window, so later calls bring the same one
    // forward. Either pointer may be null when just one kind of device is simulated.
    if (!simulatedDevices_)
        simulatedDevices_ = new SimulatedDevicesWindow(kernel, cameras, this);
    simulatedDevices_->show();
    simulatedDevices_->raise();
    simulatedDevices_->activateWindow();
}

void DIVUZAV30Eze::OnSelchangeModeTabs(int index)
{
    if (index < kModeNormal || index > kModeOption) {
        services_.messages->showMessage(QStringLiteral("error pip mode select..."));
        return;
    }
    // The mode is stored before the layout below, which reads it to choose between the slots and
    // the "Option" controls.
    shared_.g_nDisplayMode = index;
    // The new mode begins at the first slot, whatever position the previous mode had reached.
    shared_.g_nCaptureSlot = 0;
    shared_.g_bJpgHold = 0;
    for (int id : {kIdPictureSlot1, kIdPictureSlot2, kIdPictureSlot3})
        controls_.widget(id)->hide();
    for (int id : {kIdModeTabs, kIdCapture, kIdFreeze, kIdFreezeJpgSave})
        controls_.widget(id)->show();
    std::lock_guard lock(shared_.g_FrameMutex);
    PlaceFixedControls();
    PlaceModeControls();
}

void DIVUZAV30Eze::OnFullDisplay()
{
    m_bFullDisplay ? LeaveFullDisplay() : EnterFullDisplay();
}

void DIVUZAV30Eze::EnterFullDisplay()
{
    controls_.get<QPushButton>(kIdFullDisplay)->setText(QStringLiteral("Mini Display"));
    m_bFullDisplay = 1;
    const QRect frame = frameGeometry();
    m_WinX = frame.x();
    m_WinY = frame.y();
    m_WinW = width();
    m_WinH = height();
    clientPosBeforeFullDisplay_ = geometry().topLeft();

    const Rect area = FullDisplayArea(ScreenAreas(), m_WinX, m_WinY, {kMinWindowWidth, kMinWindowHeight});
    normalFlags_ = windowFlags();
    setMinimumSize(0, 0);
    setWindowFlags(normalFlags_ | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setGeometry(area.x, area.y, area.w, area.h);
    show();
    PlaceFullDisplay();
}

void DIVUZAV30Eze::LeaveFullDisplay()
{
    controls_.get<QPushButton>(kIdFullDisplay)->setText(QStringLiteral("Full Display"));
    m_bFullDisplay = 0;
    setWindowFlags(normalFlags_ & ~Qt::WindowStaysOnTopHint);
    ApplyMinimumSize();
    // The window is made anew and not framed yet: its place is given as the
    // client area's, and the window manager frames it where it was. The
    // frame's corner would put the client there instead, a title bar higher
    // at each return. The size is the one it had.
    setGeometry(QRect(clientPosBeforeFullDisplay_, QSize(m_WinW, m_WinH).boundedTo(ClientRoom())));
    show();
    SyncLayoutSizeFromClient();
    for (int id : FullDisplayHiddenIds())
        controls_.widget(id)->setVisible(id != kIdCameraControl || cameraControlOffered_);
    RedrawSlots();
    const bool wbHidden = g_CameraModels[m_nModelIndex].wbAutoDefault != 0;
    controls_.widget(kIdWhiteBalance)->setVisible(!wbHidden);
    controls_.widget(kIdPrint)->show();
    controls_.widget(kIdDelete)->setEnabled(false);
}

// The main picture changes size: what it held is drawn again from the stored
// pictures, or it stays black while the picture is frozen or the camera is
// silent.
void DIVUZAV30Eze::PlaceFullDisplay()
{
    std::lock_guard lock(shared_.g_FrameMutex);
    for (int id : FullDisplayHiddenIds())
        controls_.widget(id)->hide();
    if (shared_.g_nDisplayMode == kModeOption)
        controls_.setGroupVisible(ControlGroup::Option, false);
    Place(FullDisplayPlacements(width(), height()));
    PlaceNoticeLine();
    // A hidden control gets its resize event only when shown.
    QWidget *main = controls_.widget(kIdMainPicture);
    controls_.get<PictureView>(kIdMainPicture)->surface().setSize(main->size());
    display_->RedrawStoredImages();
}

void DIVUZAV30Eze::OnSysCommand(int commandId)
{
    // kAboutCommandId has to lie between 16 and 31 for the box to open; 32, for example, does
    // nothing.
    if (commandId < 16 || commandId > 31)
        return;
    auto *about = new CAboutDlg(this);
    // open() returns at once, so the dialog lives on the heap and deletes itself when it is
    // closed.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowModality(Qt::ApplicationModal);
    about->open();
}

// To be called once, since a second call would connect the handlers twice and each click would
// then act twice.
void DIVUZAV30Eze::ConnectHandlers()
{
    connect(controls_.get<QTabBar>(kIdModeTabs), &QTabBar::currentChanged, this,
            &DIVUZAV30Eze::OnSelchangeModeTabs);
    connect(controls_.get<QPushButton>(kIdFullDisplay), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnFullDisplay);
    connect(controls_.get<QPushButton>(kIdConnection), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnConnection);
    connect(controls_.get<QComboBox>(kIdDeviceCombo), &QComboBox::currentIndexChanged, this,
            &DIVUZAV30Eze::OnSelchangeDeviceCombo);
    connect(controls_.get<QCheckBox>(kIdAutoConnectionCheck), &QCheckBox::toggled, this,
            [this](bool on) {
                m_bAutoConnection = on ? 1 : 0;
                services_.settings->writeNumber(QStringLiteral("AutoConnection"), m_bAutoConnection);
            });
    connect(controls_.get<QCheckBox>(kIdOneToOneCheck), &QCheckBox::toggled, this, [this](bool on) {
        m_bCamera1_1 = on ? 1 : 0;
        services_.settings->writeNumber(QStringLiteral("Camera1_1"), m_bCamera1_1);
        // The size of the picture slots depends on the 1:1 choice, so the change shows at once.
        RedrawSlots();
    });
    for (int i = 0; i < kQuickActionCount; ++i)
        connect(controls_.get<QPushButton>(kQuickKeyButtons[i]), &QPushButton::clicked, this,
                [this, i] { OnConfigStart(static_cast<QuickAction>(i)); });
    controls_.widget(kIdStrobeControl)->setStyleSheet(QStringLiteral("color: red;"));
    ConnectSavingHandlers();
    ConnectFileHandlers();
    ConnectReportHandlers();
}

// Only the window manager's changes of a frame in its normal state are the
// user's drags; the program's own resizes and maximising are not.
bool DIVUZAV30Eze::IsFrameDrag(const QEvent &event) const
{
    const Qt::WindowStates placed = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
    return event.spontaneous() && m_bInitDone && !m_bFullDisplay && !(windowState() & placed);
}

void DIVUZAV30Eze::OnEnterSizeMove()
{
    // While this is set, resizing a window that is not maximised does no relayout; OnExitSizeMove
    // does it once at the end of the drag. The live display was given the flag too.
    m_bSizing = 1;
}

void DIVUZAV30Eze::OnExitSizeMove()
{
    // Cleared first: the relayout redraws the stored pictures.
    m_bSizing = 0;
    if (!m_bFullDisplay && m_bInitDone)
        RedrawSlots();
}

void DIVUZAV30Eze::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FollowFrameMargins();
    RepairOnFirstShow();
}

void DIVUZAV30Eze::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    FollowFrameMargins();
    if (IsFrameDrag(*event))
        sizeMove_->frameChanged();
}

void DIVUZAV30Eze::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_nDlgWidth = width();
    m_nDlgHeight = height();
    if (m_bFullDisplay) {
        // The window manager may settle the covering size after the switch.
        PlaceFullDisplay();
        return;
    }
    FollowFrameMargins();
    if (!m_bInitDone)
        return;
    if (IsFrameDrag(*event))
        sizeMove_->frameChanged();
    auto *panelButton = controls_.widget(kIdThumbnailHide);
    // A maximised window is laid out at once, even if a drag still counts as running, and its
    // panel button is off.
    if (isMaximized()) {
        panelButton->setEnabled(false);
        RedrawSlots();
    } else {
        panelButton->setEnabled(true);
    }
    if (!m_bSizing)
        RedrawSlots();
}

void DIVUZAV30Eze::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Handles a state change by itself, so the button does not depend on a resize event arriving
    // with it.
    if (event->type() == QEvent::WindowStateChange && m_bInitDone && !m_bFullDisplay)
        controls_.widget(kIdThumbnailHide)->setEnabled(!isMaximized());
}

// A thread that was not started is skipped. A failed join shows a message and lets the caller go
// on.
void DIVUZAV30Eze::JoinThread(WorkerThread &thread, const char *message)
{
    if (thread.started() && !thread.join())
        services_.messages->showMessage(QString::fromLatin1(message));
}

void DIVUZAV30Eze::OnClose()
{
    if (closeDone_)
        return;
    closeDone_ = true;
    UnsubscribeDeviceChanges();
    core_->BeginClose();
    timers_->stop(WindowTimers::kStatus);
    timers_->stop(WindowTimers::kCameraButtons);
    ListenForHidReports(false);
    services_.hid->setRefusedListener(nullptr);
    services_.hid->CloseHidChannels();
    core_->JoinThreads();
    // A repair under way stops at its next slice and leaves its file as it was.
    repairCancel_ = true;
    JoinThread(pThread_repair, "error : pThread_repair");
    core_->CloseRecorder();
    services_.settings->writeNumber(QStringLiteral("Dlg_Width"), m_nDlgWidth);
    services_.settings->writeNumber(QStringLiteral("Dlg_Height"), m_nDlgHeight);
    emit closed();
}

void DIVUZAV30Eze::closeEvent(QCloseEvent *event)
{
    OnClose();
    event->accept();
}

void DIVUZAV30Eze::OnDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    core_->Disconnect();
    qApp->removeEventFilter(keyHook_);
}

} // namespace divari
