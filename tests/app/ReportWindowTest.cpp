// The report from the main window: which pictures it takes, its settings on
// the Option tab, the template editor and the keys typed into it.
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "report/ReportPage.h"
#include "report/widgets/CPrint_Review.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace divari {
namespace {

// Fixture for the report tests. The report's outside services (screen height, program lookup,
// default application, process start, template dialog) become lambdas over the fields below, so a
// test steers them by changing a field and reads what was started from launches_. No real editor
// runs.
class ReportWindowTest : public SimulatedWindowTest {
protected:
    // The lambdas capture `this` and read the fields when called, not now, so a field changed
    // after open() counts from the next click on.
    ReportWindowTest()
    {
        reportServices_.screenHeight = [](QWidget *) { return 1080; };
        reportServices_.outputDelay = std::chrono::milliseconds(0);
        // Finds xdg-open and the one editor named in installedEditor_: with "pinta" there, "pinta"
        // gives "/usr/bin/pinta" and "gimp" an empty string, which means not installed.
        reportServices_.findProgram = [this](const QString &name) {
            return name == installedEditor_ || name == QLatin1String("xdg-open")
                       ? QStringLiteral("/usr/bin/") + name
                       : QString();
        };
        reportServices_.defaultApplication = [this](const QString &mimeType) {
            return mimeType == QLatin1String("image/bmp") ? defaultBmpApplication_ : QString();
        };
        // Stores the program and its arguments as one list, program first. Each argument stays an
        // item of its own, so a path with blanks can be told from several arguments. Returning
        // true reports a successful start.
        reportServices_.startDetached = [this](const QString &program, const QStringList &arguments) {
            launches_.push_back(QStringList{program} + arguments);
            return true;
        };
        // An empty selected_ plays the cancelled dialog.
        reportServices_.selectTemplate = [this](QWidget *) { return selected_; };
    }

    // Also serves as a restart: a second call destroys the window and builds a new one. The clock
    // stands still at 2026-12-16 09:30:00, which the report's date field is compared with.
    // Messages from the start are dropped, so a test sees just those it causes.
    void open(const std::vector<std::string> &cameras = {"QD-410WKS"})
    {
        window_.reset();
        openWindow(cameras, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 30, 0)); });
        messages_.clear();
    }
    // Returns once "Print" is enabled, which the tests take as the sign that the camera is
    // connected.
    void connect()
    {
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controls().widget(kIdPrint)->isEnabled(); },
                                    kEventWaitMs));
    }
    QLineEdit *edit(int id) { return window_->controls().get<QLineEdit>(id); }
    // The report must be open and `id` must name a line edit: neither the pointer nor the cast is
    // checked.
    QString reportField(int id)
    {
        return static_cast<QLineEdit *>(window_->reportDialog()->control(id))->text();
    }

    // Cleared, it leaves no editor installed.
    QString installedEditor_ = QStringLiteral("pinta");
    // The desktop's application for image/bmp; empty means there is none.
    QString defaultBmpApplication_;
    std::vector<QStringList> launches_;
    QString selected_;
};

TEST_F(ReportWindowTest, ReportTakesOnlyThePicturesOnShowNotThoseOfAnEarlierRound)
{
    open();
    connect();
    window_->OnSelchangeModeTabs(kModeFourCapture);
    // A first round freezes all four pictures.
    for (int k = 0; k < 4; ++k) {
        // New frames between two freezes let the next slot get a picture before it is frozen in
        // turn.
        ASSERT_TRUE(waitForMoreFrames(2));
        window_->OnFreeze();
    }
    // A new round (perhaps another patient): one picture frozen, the slots
    // past it still hold the earlier round's.
    window_->OnSelchangeModeTabs(kModeNormal);
    // Leaving the mode and coming back starts the round at slot 0 again, without emptying the
    // slots.
    window_->OnSelchangeModeTabs(kModeFourCapture);
    ASSERT_TRUE(waitForMoreFrames(2));
    window_->OnFreeze();
    // After the freeze of slot 0 the camera goes on into slot 1, so two pictures are on show: one
    // frozen, one live.
    ASSERT_TRUE(waitForMoreFrames(2));
    {
        // The slots are shared with the thread that handles frames, hence the lock; the braces
        // release it before "Print" is clicked.
        std::lock_guard lock(window_->shared().g_DisplayMutex);
        // Without an old picture in slot 3 the checks below would pass even if the report took
        // every slot.
        ASSERT_FALSE(window_->shared().g_SlotMat[3].empty());
    }
    window_->controls().get<QPushButton>(kIdPrint)->click();
    CPrint_Review *report = window_->reportDialog();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->layout(), kReportLayoutFour);
    EXPECT_TRUE(report->slotDrawn(0));
    EXPECT_TRUE(report->slotDrawn(1));
    EXPECT_FALSE(report->slotDrawn(2));
    EXPECT_EQ(report->slotImage(0).size(), cv::Size(1920, 1080));
    // The old pictures must not reach the report at all; being left undrawn would not be enough,
    // as a later layout choice could draw them.
    for (int k : {2, 3})
        EXPECT_TRUE(report->slotImage(k).empty()) << k;
    // Choosing "4 Capture" again draws every slot that holds a picture: still two.
    static_cast<QComboBox *>(report->control(kIdReportLayoutCombo))->activated(kReportLayoutFour);
    EXPECT_TRUE(report->slotDrawn(1));
    EXPECT_FALSE(report->slotDrawn(2));
    EXPECT_FALSE(report->slotDrawn(3));

    // A second "Print" while it is open does nothing; after closing, a fresh report.
    window_->controls().get<QPushButton>(kIdPrint)->click();
    EXPECT_EQ(window_->reportDialog(), report);
    // The QPointer turns null when the report is deleted, which may happen only once the event
    // loop runs after close().
    QPointer<CPrint_Review> closed(report);
    report->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, kEventWaitMs));
    EXPECT_FALSE(window_->reportOpen());
    window_->OnSelchangeModeTabs(kModeNormal);
    window_->controls().get<QPushButton>(kIdPrint)->click();
    ASSERT_NE(window_->reportDialog(), nullptr);
    EXPECT_TRUE(window_->reportOpen());
    EXPECT_EQ(window_->reportDialog()->layout(), kReportLayoutOne);
    EXPECT_EQ(window_->reportDialog()->control(kIdReportSlot1)->geometry(), QRect(0, 173, 615, 354));
    EXPECT_TRUE(window_->reportDialog()->slotDrawn(0));
}

TEST_F(ReportWindowTest, SettingsComeBackUnchangedThroughSaveAndANewStart)
{
    const QString doctor = QStringLiteral("김민준 (내과) — Dr. Kim");
    // 300 characters in all (296 + 4); the "-END" would be missing if any step cut the text short.
    const QString hospital = QString(296, QLatin1Char('H')) + QStringLiteral("-END");
    open();
    window_->OnSelchangeModeTabs(kModeOption);
    edit(kIdDoctorEdit)->setText(doctor);
    edit(kIdHospitalIdEdit)->setText(hospital);
    edit(kIdReportEdit)->setText(QStringLiteral("REPORT : 소견 없음"));
    window_->controls().get<QPushButton>(kIdReportSave)->click();
    EXPECT_TRUE(messages_.texts().empty());

    // A new window has empty hands: what its edits show must come from the store.
    open();
    window_->OnSelchangeModeTabs(kModeOption);
    EXPECT_EQ(edit(kIdDoctorEdit)->text(), doctor);
    EXPECT_EQ(edit(kIdHospitalIdEdit)->text(), hospital);
    // setText() leaves the cursor at the end, which would scroll a long text to its tail; position
    // 0 shows its beginning.
    EXPECT_EQ(edit(kIdHospitalIdEdit)->cursorPosition(), 0);
    window_->OnReportPrint();
    ASSERT_NE(window_->reportDialog(), nullptr);
    EXPECT_EQ(reportField(kIdReportDoctorEdit), doctor);
    EXPECT_EQ(reportField(kIdReportHospitalEdit), hospital);
    EXPECT_EQ(reportField(kIdReportLineEdit), QStringLiteral("REPORT : 소견 없음"));
    EXPECT_EQ(
        static_cast<QLineEdit *>(window_->reportDialog()->control(kIdReportHospitalEdit))->cursorPosition(),
        0);
    EXPECT_EQ(reportField(kIdReportDateEdit), QStringLiteral(" 2026-12-16     09:30:00"));
    // Opened from "Option": no layout, no picture.
    EXPECT_EQ(window_->reportDialog()->layout(), kReportLayoutNone);

    // A report already open keeps what it showed; a layout change stores the settings again.
    edit(kIdDoctorEdit)->setText(QStringLiteral("Dr. Lee"));
    window_->controls().get<QPushButton>(kIdReportSave)->click();
    // "Save" reaches the store but not the fields of the open report.
    EXPECT_EQ(reportField(kIdReportDoctorEdit), doctor);
    EXPECT_EQ(store_->readReportSettings().doctorName, QStringLiteral("Dr. Lee"));
    // Emits the signal a user's pick gives; setCurrentIndex() would not emit activated().
    static_cast<QComboBox *>(window_->reportDialog()->control(kIdReportLayoutCombo))
        ->activated(kReportLayoutTwo);
    // Compares the settings as a whole, so a layout change that wrote back the older doctor's name
    // would fail here.
    EXPECT_EQ(store_->readReportSettings(), window_->reportSettings());
}

TEST_F(ReportWindowTest, EditStartsTheEditorOnTheSavedTemplateByItsAbsolutePath)
{
    // A name that a shell or an option parser would misread.
    const QString odd = dir_.filePath(QStringLiteral("-rf $(touch x); 'q' \"t\".bmp"));
    QImage page(630, 891, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(odd, "BMP"));
    const QString other = dir_.filePath(QStringLiteral("other.BMP"));
    ASSERT_TRUE(page.save(other, "BMP"));
    open();
    window_->OnSelchangeModeTabs(kModeOption);

    // Nothing saved yet: the editor alone.
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    selected_ = odd;
    window_->controls().get<QPushButton>(kIdTemplateSelect)->click();
    EXPECT_EQ(edit(kIdTemplateFileEdit)->text(), odd);
    // "Select" alone changes only the edit.
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    window_->controls().get<QPushButton>(kIdReportSave)->click();
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    // Selecting another and cancelling the dialog keeps the edit.
    selected_.clear();
    window_->controls().get<QPushButton>(kIdTemplateSelect)->click();
    EXPECT_EQ(edit(kIdTemplateFileEdit)->text(), odd);
    // One launch per click on "Edit": with nothing saved, with the path only in the edit, and
    // after "Save". Only the last passes the path, as a single argument.
    const std::vector<QStringList> expected = {
        {QStringLiteral("/usr/bin/pinta")},
        {QStringLiteral("/usr/bin/pinta")},
        {QStringLiteral("/usr/bin/pinta"), odd},
    };
    EXPECT_EQ(launches_, expected);
    // A shell would have run the `touch x` in the file name and left this file behind.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("x"))));

    // A saved path that names no file: the editor alone; none installed: said.
    edit(kIdTemplateFileEdit)->setText(dir_.filePath(QStringLiteral("gone.bmp")));
    // "Edit" goes by the saved path, so the new text counts only after "Save".
    window_->controls().get<QPushButton>(kIdReportSave)->click();
    launches_.clear();
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    EXPECT_EQ(launches_, std::vector<QStringList>{{QStringLiteral("/usr/bin/pinta")}});
    installedEditor_.clear();
    defaultBmpApplication_ = QStringLiteral("org.example.Painter.desktop");
    // A default application is set, yet the saved path still names no file, so there is nothing to
    // hand to xdg-open and the message comes instead.
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    const std::vector<QString> noEditor = {
        QStringLiteral("No image editor is installed (kolourpaint, pinta or gimp).")};
    EXPECT_EQ(messages_.texts(), noEditor);

    // None of them, but the desktop has a default for bitmaps: xdg-open on
    // the saved template, as a program with its argument.
    edit(kIdTemplateFileEdit)->setText(odd);
    window_->controls().get<QPushButton>(kIdReportSave)->click();
    messages_.clear();
    launches_.clear();
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    EXPECT_EQ(launches_, (std::vector<QStringList>{{QStringLiteral("/usr/bin/xdg-open"), odd}}));
    EXPECT_TRUE(messages_.texts().empty());
    defaultBmpApplication_.clear();
    window_->controls().get<QPushButton>(kIdTemplateEdit)->click();
    // Still the one launch from before: xdg-open itself is found, but without a default for
    // bitmaps it is not started.
    EXPECT_EQ(launches_.size(), 1u);
    EXPECT_EQ(messages_.texts(), noEditor);
}

TEST_F(ReportWindowTest, KeysTypedIntoTheReportStayThere)
{
    open();
    connect();
    window_->ShowQuickKey(QuickAction::Capture, 0x43); // "C"
    window_->OnReportPrint();
    CPrint_Review *report = window_->reportDialog();
    ASSERT_NE(report, nullptr);
    auto *patient = static_cast<QLineEdit *>(report->control(kIdReportPatientEdit));
    // Keyboard focus needs an active window, so the report is activated before its edit takes the
    // focus.
    QApplication::setActiveWindow(report);
    patient->setFocus();
    QTest::keyClicks(patient, QStringLiteral("Choi"));
    EXPECT_EQ(patient->text(), QStringLiteral("Choi"));
    // "Choi" begins with the quick key's letter; a key that leaked to the main window would be
    // counted here.
    EXPECT_EQ(window_->quickKeyRequests(QuickAction::Capture), 0);
    // The same key on the main window is the quick key.
    QTest::keyClick(window_->controls().widget(kIdModeTabs), Qt::Key_C);
    // Also proves that the quick key was set and working, so the 0 above was not for want of one.
    EXPECT_EQ(window_->quickKeyRequests(QuickAction::Capture), 1);
}

} // namespace
} // namespace divari
