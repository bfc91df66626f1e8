// The report dialog on its own: the page, its template, slots filled from
// files, the scroll mode, the keys, and the page saved and printed.
#include "PdfPage.h"
#include "platform/MessageService.h"
#include "report/ReportPage.h"
#include "report/widgets/CPrint_Review.h"
#include "report/widgets/ReportFileDialogs.h"
#include "report/widgets/ReportOutput.h"
#include "report/widgets/ReportPicture.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace divari {
namespace {

// Upper limit for waits on the event loop or a child process. qWaitFor returns as soon as its
// condition holds, so a passing test does not spend this time; only a failing one does.
constexpr int kWaitMs = 60000;

// Gives a solid 8-bit, three-channel picture with a green block in the middle of its upper half,
// so that a shifted or flipped picture differs from the right one. For 640 x 480 the block covers
// x 160 to 479 and y 0 to 239. Pictures of 8 pixels or less on either side stay plain.
cv::Mat Picture(int width, int height, cv::Scalar colour = cv::Scalar(40, 90, 200))
{
    // cv::Mat takes rows before columns, hence height first.
    cv::Mat picture(height, width, CV_8UC3, colour);
    if (width > 8 && height > 8)
        cv::rectangle(picture, cv::Rect(width / 4, 0, width / 2, height / 2), cv::Scalar(10, 200, 10),
                      cv::FILLED);
    return picture;
}

// Reads at most `bytes` bytes; a shorter file gives all it has. A file that does not open gives
// the same empty array as an empty file, so callers that care must check that it exists.
QByteArray FileHead(const QString &path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// Creates or truncates the file. Comparing the count with the size makes a short write a failure
// too.
bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a PDF tool of poppler prints; empty when the tool is missing.
QString PopplerOutput(const QString &tool, const QStringList &arguments)
{
    // Searches the PATH and gives an empty string when nothing is found. The caller sees that as
    // empty output and skips its checks.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    // The result and the exit code are not looked at: a tool that fails or hangs gives whatever it
    // printed to standard output until then.
    process.waitForFinished(kWaitMs);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Mean difference per colour value of two pictures of one size (the PDF
// writer may compress what it embeds).
double MeanDifference(const QImage &a, const QImage &b)
{
    // 255 is the largest mean two pictures can have, so a size mismatch fails the "less than"
    // checks of the callers instead of reading outside the smaller picture.
    if (a.size() != b.size())
        return 255.0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // Three colour values a pixel: in a 10 x 1 picture where one pixel's red differs by 30 and all
    // else is equal, this is 30 / 30 = 1.0. Alpha is not compared.
    return sum / (3.0 * a.width() * a.height());
}

// Fixture that opens the dialog with services answering from its own fields. A test sets
// `opening_`, `services_` and `screenHeight_`, calls open(), and then sets the next answer before
// it triggers the action that asks for it. The lambdas capture `this`, so they read the fields at
// the time of the call and count the requests, also those that are cancelled.
class ReportDialogTest : public ::testing::Test {
protected:
    ReportDialogTest()
    {
        services_.screenHeight = [this](QWidget *) { return screenHeight_; };
        // Records the folder the dialog asks to start in. An empty `nextPicture_` plays the user's
        // cancel.
        services_.openPicture = [this](QWidget *, const QString &folder) {
            pictureFolders_.push_back(folder);
            return nextPicture_;
        };
        services_.savePage = [this](QWidget *, const QString &) {
            ++saveDialogs_;
            return nextSaveName_;
        };
        // The request is counted before the answer is chosen, so a cancelled print raises
        // `printDialogs_` too; tests that compare exact counts rely on this.
        services_.choosePrinter = [this](QWidget *) {
            ++printDialogs_;
            // A target without a device is how a cancelled printer dialog is reported.
            if (printTo_.isEmpty())
                return ReportPrintTarget{};
            ReportPrintTarget target;
            // The "printer" writes a PDF, so a test can read the printed page back from
            // `printTo_`. A path that cannot be opened becomes a job the printer refuses.
            target.device = std::make_unique<QPdfWriter>(printTo_);
            target.name = QStringLiteral("Test printer");
            return target;
        };
        // With no delay the output still waits for the event loop, so nothing is saved or printed
        // before the test spins it. A test about the delay sets its own value before open().
        services_.outputDelay = std::chrono::milliseconds(0);
        // A fixed time makes the date field's text predictable; the one-digit hour, minute and
        // second also show that they are padded with zeros.
        opening_.openedAt = QDateTime(QDate(2026, 12, 16), QTime(8, 5, 9));
        opening_.saveDir = dir_.path();
        opening_.reportLine = QStringLiteral("REPORT : ");
    }
    // The dialog goes before the fixture's members, because the services it was built with refer
    // to them. If it has already deleted itself, the QPointer is null and deleting null does
    // nothing.
    void TearDown() override { delete dialog_.data(); }

    // Builds a new dialog from the current `opening_` and deletes the former one. References
    // returned by earlier calls dangle from here on, so take what is needed from the old dialog,
    // such as a capture, before calling this again.
    CPrint_Review &open()
    {
        delete dialog_.data();
        dialog_ = new CPrint_Review(opening_, messages_, services_, nullptr);
        dialog_->show();
        return *dialog_;
    }
    QString path(const char *name) const { return dir_.filePath(QString::fromUtf8(name)); }
    // The cast is unchecked: `id` must belong to a line edit. The same holds for button() and push
    // buttons.
    QLineEdit *lineEdit(int id) const { return static_cast<QLineEdit *>(dialog_->control(id)); }
    QPushButton *button(int id) const { return static_cast<QPushButton *>(dialog_->control(id)); }
    // Prints the page to `printTo_` through the test printer.
    void print(const QString &to)
    {
        printTo_ = to;
        // Comparing with the count before the call keeps an earlier job from satisfying the wait.
        const int before = printDialogs_;
        dialog_->OnReportPrintPage();
        // OnReportPrintPage() only starts a timer; the printer is asked once the event loop runs.
        // An ASSERT in a helper leaves just the helper, so the calling test goes on after a
        // failure here.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return printDialogs_ > before && !dialog_->printTimerActive(); }, kWaitMs));
    }
    QString writePicture(const char *name, const cv::Mat &picture)
    {
        const QString file = path(name);
        // The extension of `name` chooses the format written. EXPECT and not ASSERT, since ASSERT
        // can only be used in functions that return void.
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(file).toStdString(), picture));
        return file;
    }
    // Saves the page under `name` and gives the message it showed.
    QString save(const QString &name)
    {
        // Older messages are dropped first, so the text returned belongs to this save. An empty
        // result means that the save showed no message.
        messages_.clear();
        nextSaveName_ = name;
        const int before = saveDialogs_;
        dialog_->OnReportSaveJpg();
        // Waits until the name was asked for and the timer is idle, as print() does for a job.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return saveDialogs_ > before && !dialog_->saveTimerActive(); }, kWaitMs));
        const auto texts = messages_.texts();
        return texts.empty() ? QString() : texts.back();
    }

    QTemporaryDir dir_;
    RecordingMessageService messages_;
    ReportServices services_;
    ReportOpening opening_;
    // Turns null by itself when the dialog is deleted, which is how tests notice that a closed
    // dialog has gone.
    QPointer<CPrint_Review> dialog_;
    // High enough for the 891-pixel page, so the dialog does not scroll unless a test lowers this
    // before open().
    int screenHeight_ = 1080;
    QString nextPicture_;
    std::vector<QString> pictureFolders_;
    QString nextSaveName_;
    int saveDialogs_ = 0;
    int printDialogs_ = 0;
    QString printTo_;
};

TEST_F(ReportDialogTest, PageShowsTheFieldsFromTheirStartAndTheSlotsOfItsLayout)
{
    opening_.doctorName = QStringLiteral("김민준 홍길동");
    // 303 characters cannot all be visible. A line edit leaves its cursor at the end after setText
    // and would show "END"; the cursor at 0 checked below means the start is in view.
    opening_.hospitalId = QString(300, QLatin1Char('7')) + QStringLiteral("END");
    opening_.layout = kReportLayoutOne;
    // With this set, slot 1 is 472 pixels high under layout one; the layout change test, which
    // does not set it, expects 354.
    opening_.sdPicture = true;
    opening_.pictures[0] = Picture(640, 480);
    CPrint_Review &dialog = open();
    EXPECT_EQ(dialog.page()->size(), QSize(630, 891));
    EXPECT_EQ(dialog.size(), QSize(630, 891));
    EXPECT_FALSE(dialog.scrollMode());
    for (int id : {kIdReportDoctorEdit, kIdReportHospitalEdit, kIdReportLineEdit, kIdReportDateEdit})
        EXPECT_EQ(static_cast<QLineEdit *>(dialog.control(id))->cursorPosition(), 0) << id;
    EXPECT_EQ(static_cast<QLineEdit *>(dialog.control(kIdReportDoctorEdit))->text(), opening_.doctorName);
    EXPECT_EQ(static_cast<QLineEdit *>(dialog.control(kIdReportHospitalEdit))->text(), opening_.hospitalId);
    EXPECT_EQ(static_cast<QLineEdit *>(dialog.control(kIdReportDateEdit))->text(),
              QStringLiteral(" 2026-12-16     08:05:09"));
    // Each label's text, exactly as the page names it, is whole before its
    // field in the font in use; the field ends where the page puts it.
    const auto &header = ReportHeaderFields();
    // The header table holds each label directly followed by its field, so the loop takes two
    // entries at a time. The condition on i + 1 keeps the field's index inside the table.
    for (std::size_t i = 0; i + 1 < header.size(); i += 2) {
        SCOPED_TRACE(header[i].text);
        auto *label = static_cast<QLabel *>(dialog.control(header[i].id));
        const QRect field = dialog.control(header[i + 1].id)->geometry();
        EXPECT_EQ(label->text(), QString::fromLatin1(header[i].text));
        // The width is measured in the font really used, so a font substituted on the test machine
        // that is too wide fails here and does not go unnoticed as clipped text.
        EXPECT_LE(label->x() + label->fontMetrics().horizontalAdvance(label->text()), field.x());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        EXPECT_EQ(label->y(), header[i].rect.y());
        // Only the right edge and the top are compared with the table; the left edge may differ,
        // as long as the label before it fits.
        EXPECT_EQ(field.right(), header[i + 1].rect.right());
        EXPECT_EQ(field.y(), header[i + 1].rect.y());
    }
    EXPECT_EQ(dialog.control(kIdReportExaminerEdit)->geometry(), QRect(420, 130, 200, 20));
    EXPECT_EQ(dialog.control(kIdReportSlot1)->geometry(), QRect(0, 173, 615, 472));
    EXPECT_FALSE(dialog.control(kIdReportSlot2)->isVisible());
    EXPECT_TRUE(dialog.slotDrawn(0));
    EXPECT_EQ(static_cast<QComboBox *>(dialog.control(kIdReportLayoutCombo))->currentIndex(), 0);
    // An empty template name is a normal case and is not reported.
    EXPECT_TRUE(messages_.texts().empty());
    // No template: the built-in one, white with its line above the buttons.
    EXPECT_EQ(dialog.page()->templateImage().pixelColor(5, 300), QColor(Qt::white));

    // Opened from "Option": no picture, no layout, the comment where layout 0 has it.
    opening_ = {};
    // The reset above also drops the names and the picture, so nothing from the first half of the
    // test can show up in this dialog.
    opening_.layout = kReportLayoutNone;
    CPrint_Review &option = open();
    // Index -1 is a combo box with nothing chosen.
    EXPECT_EQ(static_cast<QComboBox *>(option.control(kIdReportLayoutCombo))->currentIndex(), -1);
    for (int id : kReportSlotIds)
        EXPECT_FALSE(option.control(id)->isVisible());
    // The comment ends at 547 + 280 = 827, just above the row of buttons.
    EXPECT_EQ(option.control(kIdReportComment)->geometry(), QRect(0, 547, 615, 280));
    // "4 Capture": four empty frames to fill by clicking.
    option.OnLayoutSelected(kReportLayoutFour);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(option.control(kReportSlotIds[k])->isVisible());
        EXPECT_FALSE(option.slotDrawn(k));
    }
}

TEST_F(ReportDialogTest, HangulIsDrawnWithRealGlyphs)
{
    // Boxes for missing glyphs look alike whatever the text; real glyphs differ.
    QImage fields[2];
    const QString names[2] = {QStringLiteral("김민준"), QStringLiteral("홍길동")};
    for (int i = 0; i < 2; ++i) {
        // The name is read when the dialog is built, so each name needs a dialog of its own. The
        // copied image outlives it.
        opening_.doctorName = names[i];
        CPrint_Review &dialog = open();
        fields[i] = dialog.CapturePage().copy(dialog.control(kIdReportDoctorEdit)->geometry());
    }
    EXPECT_NE(fields[0], fields[1]);
    QFontMetrics metrics(ReportFont());
    EXPECT_GT(metrics.horizontalAdvance(names[0]), 0);
}

TEST_F(ReportDialogTest, TemplateFileIsReadByContentOrReplacedByTheBuiltInOneWithAMessage)
{
    QImage red(630, 891, QImage::Format_RGB32);
    red.fill(QColor(200, 10, 10));
    // A PNG named .bmp is read by its content.
    ASSERT_TRUE(red.save(path("png-named.bmp"), "PNG"));
    // The name holds blanks, quotes and shell characters; it must reach the file as it stands,
    // without being split or interpreted.
    ASSERT_TRUE(red.save(path("with blanks; $(rm -rf x) 'q'.BMP"), "BMP"));
    ASSERT_TRUE(WriteBytes(path("random.bmp"), QByteArray(5000, '\x37')));
    ASSERT_TRUE(WriteBytes(path("empty.bmp"), QByteArray()));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.bmp")));
    // A bitmap header declaring 30000 x 30000 pixels, and nothing behind it.
    QByteArray huge = FileHead(path("png-named.bmp"), 0);
    {
        QImage small(2, 2, QImage::Format_RGB888);
        small.fill(Qt::black);
        ASSERT_TRUE(small.save(path("huge.bmp"), "BMP"));
        // A real 2 x 2 bitmap supplies a valid header; only its width and height are changed
        // below, so the declared size is the one thing wrong with it.
        huge = FileHead(path("huge.bmp"), 100);
        // Writes the value lowest byte first, the byte order of bitmap headers: 30000 is 0x7530
        // and becomes 30 75 00 00.
        const auto put32 = [&huge](int at, int32_t value) {
            for (int i = 0; i < 4; ++i)
                huge[at + i] = char((value >> (8 * i)) & 0xff);
        };
        put32(18, 30000);
        put32(22, 30000);
        ASSERT_TRUE(WriteBytes(path("huge.bmp"), huge));
    }
    // `used` tells whether the file's picture is the page's background, `message` whether the user
    // is told. The two are not opposites: with no name given, neither is true.
    const struct {
        QString file;
        bool used;
        bool message;
    } cases[] = {
        {QString(), false, false},
        {path("png-named.bmp"), true, false},
        {path("with blanks; $(rm -rf x) 'q'.BMP"), true, false},
        {path("missing.bmp"), false, true},
        {path("random.bmp"), false, true},
        {path("empty.bmp"), false, true},
        {path("folder.bmp"), false, true},
        {path("huge.bmp"), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        messages_.clear();
        opening_.templateFile = c.file;
        CPrint_Review &dialog = open();
        const QImage page = dialog.CapturePage();
        // Drawn 1:1 at the origin; without it the built-in template's white page and titles.
        EXPECT_EQ(page.pixelColor(620, 300) == QColor(200, 10, 10), c.used);
        if (!c.used) {
            EXPECT_EQ(page.pixelColor(620, 300), QColor(Qt::white));
            EXPECT_EQ(dialog.page()->templateImage(), BuiltInReportTemplate());
        }
        const auto texts = messages_.texts();
        // ASSERT, because the next check reads texts[0], which must exist.
        ASSERT_EQ(texts.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_TRUE(texts[0].contains(c.file)) << texts[0].toStdString();
        }
    }
}

// The expected numbers hang together: the view is the screen less 50, and the range is what the
// page exceeds it by. For 768 that is 718 and 891 - 718 = 173. The page step is a tenth of the
// range, rounded down. The line step stays 1 even for a range of 77, so that a click on an arrow
// still moves the page.
TEST_F(ReportDialogTest, LowScreensScrollThePageWithStepsThatMove)
{
    const struct {
        int screen;
        bool scroll;
        int view, max, line, page;
    } cases[] = {
        {768, true, 718, 173, 1, 17},
        {864, true, 814, 77, 1, 7},
        {891, false, 891, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        screenHeight_ = c.screen;
        CPrint_Review &dialog = open();
        EXPECT_EQ(dialog.scrollMode(), c.scroll);
        // A screen exactly as high as the page, 891, takes the full dialog without scrolling.
        EXPECT_EQ(dialog.height(), c.view);
        EXPECT_EQ(dialog.page()->size(), QSize(630, 891));
        if (!c.scroll) {
            EXPECT_FALSE(dialog.scrollBar()->isVisible());
            continue;
        }
        QScrollBar *bar = dialog.scrollBar();
        EXPECT_EQ(bar->maximum(), c.max);
        EXPECT_EQ(bar->singleStep(), c.line);
        EXPECT_EQ(bar->pageStep(), c.page);
        // Does what a click on the bar's arrow does, so the step set on the bar is really used.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(bar->value(), c.line);
        // Scrolling moves the whole page widget upwards, hence the negative position.
        EXPECT_EQ(dialog.page()->y(), -c.line);
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        // The page's bottom, not beyond it.
        EXPECT_EQ(dialog.page()->y() + dialog.page()->height(), dialog.height());
    }
}

TEST_F(ReportDialogTest, WheelOverThePageScrollsALowScreensReport)
{
    // A turn of the wheel, delivered to the widget under the pointer.
    const auto turn = [](QWidget *under, int angle) {
        const QPointF at(5, 5);
        // The two points are the position in the widget and on the screen; the empty QPoint says
        // that there is no pixel delta, so the angle counts. 120 is one notch, and a negative
        // angle scrolls down.
        QWheelEvent wheel(at, under->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Delivered before the call returns, so the tests can check the bar right away. A wheel
        // event that a child does not accept is passed on to its parents.
        QApplication::sendEvent(under, &wheel);
    };
    for (int screen : {768, 1080}) {
        SCOPED_TRACE(screen);
        screenHeight_ = screen;
        opening_.layout = kReportLayoutOne;
        CPrint_Review &dialog = open();
        // One notch is expected to move 20 pixels for each line of the desktop's wheel setting:
        // with 3 lines, 60 pixels.
        const int notch = 20 * QApplication::wheelScrollLines();
        // Over a label, a field, a picture and the layout combo, which keeps its layout.
        for (int id : {kIdReportPatientLabel, kIdReportPatientEdit, kIdReportSlot1, kIdReportLayoutCombo}) {
            SCOPED_TRACE(id);
            // Back to the top before each widget, or the later ones would start where the earlier
            // turn left the page.
            dialog.scrollBar()->setValue(0);
            turn(dialog.control(id), -120);
            // The bar stops at its end, 173 for this screen, if the desktop's setting makes a
            // notch larger than that. On the high screen nothing moves.
            EXPECT_EQ(dialog.scrollBar()->value(), dialog.scrollMode() ? std::min(notch, 173) : 0);
            EXPECT_EQ(dialog.page()->y(), -dialog.scrollBar()->value());
        }
        if (!dialog.scrollMode())
            continue;
        // A combo box changes its choice on a wheel turn by default; here that would switch the
        // report's layout while the user only wants to scroll.
        EXPECT_EQ(dialog.layout(), kReportLayoutOne);
        // Even at one line a notch, ten turns ask for 200 pixels, more than the 173 there are, so
        // the page must stop at its bottom edge.
        for (int i = 0; i < 10; ++i)
            turn(dialog.page(), -120);
        EXPECT_EQ(dialog.page()->y() + dialog.page()->height(), dialog.height());
        for (int i = 0; i < 10; ++i)
            turn(dialog.control(kIdReportDoctorLabel), 120);
        EXPECT_EQ(dialog.page()->y(), 0);
    }
}

TEST_F(ReportDialogTest, ScrolledOutputIsThePageAsComposed)
{
    opening_.layout = kReportLayoutFour;
    opening_.shown = 1;
    opening_.pictures[0] = Picture(640, 480);
    opening_.pictures[1] = Picture(640, 480, cv::Scalar(200, 0, 0));
    CPrint_Review &tall = open();
    tall.OnLayoutSelected(kReportLayoutTwo);
    // Captured before the second open() deletes this dialog; the image keeps its own pixels.
    const QImage composed = tall.CapturePage();

    screenHeight_ = 768;
    CPrint_Review &low = open();
    low.OnLayoutSelected(kReportLayoutTwo);
    // Part of the page is now above the view. The file must still hold all 891 rows, from the top.
    low.scrollBar()->setValue(100);
    nextSaveName_ = path("scrolled.png");
    EXPECT_EQ(save(path("scrolled.png")), QStringLiteral("Save OK...[%1]").arg(path("scrolled.png")));
    // PNG loses nothing, which is why the comparison below can ask for equal pixels. The
    // conversion there brings the file's pixel format to that of the capture, since images of
    // different formats do not compare equal.
    const QImage saved(path("scrolled.png"));
    EXPECT_EQ(saved.size(), QSize(630, 891));
    // The same page, the layout and pictures as composed, nothing refilled.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), composed);
    EXPECT_EQ(low.layout(), kReportLayoutTwo);
}

TEST_F(ReportDialogTest, SlotClickLoadsCropsOrKeepsItsPicture)
{
    opening_.layout = kReportLayoutTwo;
    opening_.shown = 1;
    opening_.pictures[0] = Picture(320, 240, cv::Scalar(1, 2, 3));
    CPrint_Review &dialog = open();

    const cv::Mat wide = Picture(1280, 720);
    nextPicture_ = writePicture("wide.JPG", wide);
    dialog.OnSlotClicked(1);
    EXPECT_EQ(pictureFolders_, std::vector<QString>{dir_.path()});
    // Under this layout a picture is cropped to half its width less one and its height less one:
    // 1280 / 2 - 1 = 639 and 720 - 1 = 719.
    ASSERT_EQ(dialog.slotImage(1).size(), cv::Size(639, 719));
    EXPECT_TRUE(dialog.slotDrawn(1));

    // A file that does not read leaves the slot's picture and names the file.
    QImage grey(64, 48, QImage::Format_Grayscale8);
    grey.fill(120);
    ASSERT_TRUE(grey.save(path("grey.jpg"), "JPEG"));
    // 16 bits a channel; it has to arrive in the slot as 8-bit, three-channel like the other
    // pictures.
    QImage deep(64, 48, QImage::Format_RGBX64);
    deep.fill(QColor(10, 20, 30));
    ASSERT_TRUE(deep.save(path("deep.png"), "PNG"));
    // Starts with the bytes of a JPEG, so a check of the first bytes alone would accept it; only
    // decoding shows that it is no picture.
    ASSERT_TRUE(WriteBytes(path("corrupt.jpg"), QByteArray("\xff\xd8\xff\xe0 not a picture")));
    ASSERT_TRUE(WriteBytes(path("empty.jpg"), QByteArray()));
    // The limit of 16 MiB is far above the file's size, so this is the whole file. Its first 200
    // bytes then make a picture that begins correctly and breaks off.
    const QByteArray whole = FileHead(nextPicture_, 1 << 24);
    ASSERT_TRUE(WriteBytes(path("truncated.jpg"), whole.left(200)));
    QImage big(2, 2, QImage::Format_RGB888);
    ASSERT_TRUE(big.save(path("huge.bmp"), "BMP"));
    {
        QByteArray bytes = FileHead(path("huge.bmp"), 100);
        // Width and height of the bitmap header, lowest byte first: 40000 is 0x9C40 and becomes 40
        // 9c 00 00.
        for (int at : {18, 22})
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = char((40000 >> (8 * i)) & 0xff);
        ASSERT_TRUE(WriteBytes(path("huge.bmp"), bytes));
    }
    // The files that do not read come first, so slot 0 must keep its first picture through all of
    // them. The crop of 64 x 48 is 31 x 47. For the last three it would have no area: 3 / 2 - 1 =
    // 0 columns, or 1 - 1 = 0 rows.
    const struct {
        QString file;
        bool read;
        cv::Size size; // in slot 0 under layout 1
    } cases[] = {
        {path("corrupt.jpg"), false, {}},
        {path("empty.jpg"), false, {}},
        {path("truncated.jpg"), false, {}},
        {path("huge.bmp"), false, {}},
        {path("missing.jpg"), false, {}},
        {dir_.path(), false, {}},
        {path("grey.jpg"), true, {31, 47}},
        {path("deep.png"), true, {31, 47}},
        // Too small for the crop: taken whole.
        {writePicture("one.jpg", Picture(1, 1)), true, {1, 1}},
        {writePicture("narrow.jpg", Picture(3, 720)), true, {3, 720}},
        {writePicture("flat.jpg", Picture(1280, 1)), true, {1280, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // clone() copies the pixels. A plain cv::Mat copy shares them and would compare equal even
        // if the slot were overwritten in place.
        const cv::Mat before = dialog.slotImage(0).clone();
        messages_.clear();
        nextPicture_ = c.file;
        dialog.OnSlotClicked(0);
        if (!c.read) {
            // The largest difference of any value; 0 means that every pixel is unchanged.
            EXPECT_EQ(cv::norm(before, dialog.slotImage(0), cv::NORM_INF), 0.0);
            ASSERT_EQ(messages_.texts().size(), 1u);
            EXPECT_TRUE(messages_.texts()[0].contains(c.file));
        } else {
            EXPECT_TRUE(messages_.texts().empty());
            EXPECT_EQ(dialog.slotImage(0).size(), c.size);
            // Grey and 16-bit files included: the slots hold one pixel type, whatever the file
            // had.
            EXPECT_EQ(dialog.slotImage(0).type(), CV_8UC3);
        }
    }

    // Cancel changes nothing; under layout 2 slot 3 takes the picture uncropped.
    nextPicture_.clear();
    // The empty name returned by the picture dialog is the cancel.
    const cv::Mat before = dialog.slotImage(1).clone();
    dialog.OnSlotClicked(1);
    EXPECT_EQ(cv::norm(before, dialog.slotImage(1), cv::NORM_INF), 0.0);
    dialog.OnLayoutSelected(kReportLayoutFour);
    nextPicture_ = path("wide.JPG");
    dialog.OnSlotClicked(2);
    // The same file that gave 639 x 719 in slot 1 above, now at its full size.
    EXPECT_EQ(dialog.slotImage(2).size(), cv::Size(1280, 720));
    EXPECT_TRUE(dialog.slotDrawn(2));
}

TEST_F(ReportDialogTest, LayoutChangeDrawsEverySlotHoldingAPictureAndStoresTheSettings)
{
    opening_.layout = kReportLayoutFour;
    // Fewer than the three pictures given, yet the third slot is drawn as well: a slot is drawn
    // because it holds a picture.
    opening_.shown = 2;
    for (int k = 0; k < 3; ++k)
        opening_.pictures[static_cast<std::size_t>(k)] = Picture(64, 48);
    CPrint_Review &dialog = open();
    int stored = 0;
    // Set after open(), so only the changes made below are counted.
    dialog.onLayoutChanged = [&stored] { ++stored; };
    EXPECT_TRUE(dialog.slotDrawn(2));
    EXPECT_FALSE(dialog.slotDrawn(3));
    auto *combo = static_cast<QComboBox *>(dialog.control(kIdReportLayoutCombo));
    // Emits what a choice by the user emits; setting the current index from code would not send
    // this signal. The layout's value serves as the row's index.
    combo->activated(kReportLayoutOne);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(dialog.control(kIdReportSlot1)->geometry(), QRect(0, 173, 615, 354));
    EXPECT_FALSE(dialog.control(kIdReportSlot2)->isVisible());
    combo->activated(kReportLayoutFour);
    EXPECT_EQ(stored, 2);
    EXPECT_EQ(dialog.shown(), 4);
    // Slots 1 and 2 were hidden under layout one; their pictures must have been kept and be drawn
    // again. Slot 3 had none and stays empty.
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(dialog.slotDrawn(k)) << k;
    EXPECT_FALSE(dialog.slotDrawn(3));
}

// QDialog turns Enter into a press of its default button, which here could print, save or close
// the report while the user is typing. Both Return and the keypad's Enter are tried.
TEST_F(ReportDialogTest, EnterNeverClosesTheDialogAndMakesOneLineBreakInTheComment)
{
    CPrint_Review &dialog = open();
    // Keyboard focus is given only to widgets of the active window.
    QApplication::setActiveWindow(&dialog);
    auto *patient = static_cast<QLineEdit *>(dialog.control(kIdReportPatientEdit));
    patient->setFocus();
    QTest::keyClicks(patient, QStringLiteral("Kim"));
    QTest::keyClick(patient, Qt::Key_Return);
    QTest::keyClick(patient, Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(patient->text(), QStringLiteral("Kim"));
    // An idle timer shows that neither button was pressed by the key.
    EXPECT_FALSE(dialog.printTimerActive());
    EXPECT_FALSE(dialog.saveTimerActive());

    auto *comment = static_cast<QPlainTextEdit *>(dialog.control(kIdReportComment));
    comment->setFocus();
    QTest::keyClicks(comment, QStringLiteral("a"));
    QTest::keyClick(comment, Qt::Key_Return);
    QTest::keyClicks(comment, QStringLiteral("b"));
    // Exactly one break: the key must not be handled both by the dialog and by the comment.
    EXPECT_EQ(comment->toPlainText(), QStringLiteral("a\nb"));
    EXPECT_TRUE(dialog.isVisible());

    // Escape closes it for good.
    QTest::keyClick(comment, Qt::Key_Escape);
    // Closing deletes the dialog, possibly only after the event loop has run, hence the wait.
    // `dialog`, `patient` and `comment` must not be used after this.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialog_.isNull(); }, kWaitMs));
}

TEST_F(ReportDialogTest, SavedFileFormatFollowsTheName)
{
    // The saved page is compared with a capture taken later: a blinking
    // text cursor would make the two differ by when they were taken.
    const int flashTime = QApplication::cursorFlashTime();
    // A flash time of 0 stops the blinking. The setting belongs to the whole application, so the
    // guard below puts it back however the test ends, also when it skips or an ASSERT returns
    // early.
    QApplication::setCursorFlashTime(0);
    const auto restoreFlash = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
    CPrint_Review &dialog = open();
    // A name without a suffix gets ".jpg"; a known suffix chooses the format in any case and is
    // kept as typed; an unknown one, or a bare dot, writes nothing. The heads are given with their
    // lengths so that each compares by an exact number of bytes.
    const struct {
        const char *name;
        const char *written; // the file written, empty: none
        QByteArray head;
    } cases[] = {
        {"report", "report.jpg", QByteArray("\xff\xd8\xff", 3)},
        {"report.PNG", "report.PNG", QByteArray("\x89PNG", 4)},
        {"report.tiff", "report.tiff", QByteArray()},
        {"report.Jfif", "report.Jfif", QByteArray("\xff\xd8\xff", 3)},
        {"report.pdf", "report.pdf", QByteArray("%PDF", 4)},
        {"report.xyz", "", QByteArray()},
        {"report.", "", QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen = path(c.name);
        const QString written = *c.written ? path(c.written) : chosen;
        const QString message = save(chosen);
        if (!*c.written) {
            EXPECT_EQ(message, QStringLiteral("Not Save...[%1]").arg(chosen));
            EXPECT_FALSE(QFile::exists(chosen));
            continue;
        }
        EXPECT_EQ(message, QStringLiteral("Save OK...[%1]").arg(written));
        // TIFF has two valid beginnings, so its head is left empty here and checked after the
        // loop.
        if (!c.head.isEmpty()) {
            EXPECT_EQ(FileHead(written, c.head.size()), c.head);
        }
        if (QString::fromLatin1(c.name).endsWith(QLatin1String(".pdf")))
            continue;
        const QImage back(written);
        // One image pixel for each page pixel, whatever the format.
        EXPECT_EQ(back.size(), QSize(630, 891));
    }
    // Either byte order is valid: "II" for lowest byte first, "MM" for highest first. Both
    // literals hold a zero byte, hence the explicit length of 4.
    const QByteArray tiff = FileHead(path("report.tiff"), 4);
    EXPECT_TRUE(tiff == QByteArray("II*\0", 4) || tiff == QByteArray("MM\0*", 4));
    // The saved page shows the combo box and both buttons.
    const QImage saved(path("report.PNG"));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), dialog.CapturePage());
    EXPECT_TRUE(dialog.control(kIdReportSaveButton)->isVisible());

    // An empty answer is taken as a missing tool, and the checks on the PDF's contents are
    // skipped; those above have run by then.
    const QString info = PopplerOutput(QStringLiteral("pdfinfo"), {path("report.pdf")});
    if (info.isEmpty())
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+IMAGE\\n"))))
        << info.toStdString();
    // The saved PDF is the printed document: its texts are text.
    const QString text = test::PdfText(path("report.pdf"));
    EXPECT_TRUE(text.contains(QStringLiteral("DOCTOR'S MAME :"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("08:05:09"))) << text.toStdString();
    // The PDF differs from the saved pictures in this: the PNG shows the buttons, the PDF leaves
    // them out.
    EXPECT_FALSE(text.contains(QStringLiteral("Save Jpg File"))) << text.toStdString();
}

TEST_F(ReportDialogTest, FailedSaveKeepsTheFileItWouldReplace)
{
    CPrint_Review &dialog = open();
    (void)dialog;
    const QByteArray old("the report saved before");
    // A read-only folder: nothing written, the message names the path.
    {
        QTemporaryDir locked;
        const QString kept = QDir(locked.path()).filePath(QStringLiteral("report.jpg"));
        ASSERT_TRUE(WriteBytes(kept, old));
        // Destroyed before `locked`, being declared after it, so it ends while the folder still
        // exists.
        test::ReadOnlyFolder readOnly(locked.path(), kept);
        ASSERT_TRUE(readOnly.ok());
        const QString target = QDir(locked.path()).filePath(QStringLiteral("new.png"));
        EXPECT_EQ(save(target), QStringLiteral("Not Save...[%1]").arg(target));
        EXPECT_FALSE(QFile::exists(target));
    }
    // A drive too small for the new page: the old file stays whole.
    if (geteuid() != 0 || !test::InPrivateMountNamespace())
        GTEST_SKIP() << "a small drive needs root in a private mount namespace";
    // The folder only serves as the place to mount the small drive on.
    QTemporaryDir small;
    const QByteArray where = QFile::encodeName(small.path());
    // A tmpfs limited to 16 KiB. The page as a bitmap needs about 630 x 891 x 3 = 1,683,990 bytes,
    // so writing it must run out of room partway, while the short old file fits.
    ASSERT_EQ(mount("divari-test", where.constData(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    const QString target = QDir(small.path()).filePath(QStringLiteral("report.bmp"));
    ASSERT_TRUE(WriteBytes(target, old));
    EXPECT_EQ(save(target), QStringLiteral("Not Save...[%1]").arg(target));
    // Reads up to 1 MiB, so bytes added after the old text would show as well.
    EXPECT_EQ(FileHead(target, 1 << 20), old);
    // Hidden files are listed too, so a partly written file left under a dotted name is noticed.
    EXPECT_EQ(QDir(small.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("report.bmp")});
    // Detaches the drive even if something still uses it, before `small` removes its folder.
    umount2(where.constData(), MNT_DETACH);
}

TEST_F(ReportDialogTest, PrintedPageIsTheDocumentWithoutTheControls)
{
    opening_.layout = kReportLayoutOne;
    opening_.pictures[0] = Picture(640, 480);
    opening_.doctorName = QStringLiteral("Dr. Kim Minjun");
    CPrint_Review &dialog = open();
    // Typed after the dialog opened: the print must take what the fields hold now, not what the
    // dialog was opened with.
    lineEdit(kIdReportPatientEdit)->setText(QStringLiteral("Lee Seoyeon"));
    static_cast<QPlainTextEdit *>(dialog.control(kIdReportComment))
        ->setPlainText(QStringLiteral("Mucosa normal.\nFollow-up in six months."));
    // Cancel: nothing printed, nothing said.
    print(QString());
    // The cancelled request has raised `printDialogs_` to 1, which is why the next wait expects
    // exactly 2.
    EXPECT_TRUE(messages_.texts().empty());

    // A second press within the delay restarts it: one job.
    printTo_ = path("printed.pdf");
    // Called directly and not through print(), which would wait between the two presses.
    dialog.OnReportPrintPage();
    dialog.OnReportPrintPage();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return printDialogs_ == 2 && !dialog_->printTimerActive(); }, kWaitMs));
    EXPECT_EQ(printDialogs_, 2);
    EXPECT_TRUE(messages_.texts().empty());
    // The controls are left out of the document but must still be on the screen after it was
    // printed.
    for (int id : {kIdReportPrintButton, kIdReportSaveButton, kIdReportLayoutCombo})
        EXPECT_TRUE(dialog.control(id)->isVisible()) << id;
    EXPECT_EQ(FileHead(printTo_, 4), QByteArray("%PDF"));

    // A job the printer refuses is said, with the printer's name and why.
    print(path("no-such-folder/printed.pdf"));
    // The folder in the path does not exist, so the PDF writer cannot open its file and drawing
    // cannot begin. The user gets one message, naming the printer and the reason.
    EXPECT_EQ(messages_.texts(), std::vector<QString>{QStringLiteral(
                                     "The report was not printed: the printer \"Test printer\" did "
                                     "not accept the job (the page could not be drawn for it).")});

    if (!test::PdfToolsInstalled())
        GTEST_SKIP() << "pdftotext, pdftoppm and pdfimages (poppler-utils) are not installed";
    // The texts are text, the combo box and the buttons are not on the page.
    const QString text = test::PdfText(path("printed.pdf"));
    // (pdftotext lays the words out afresh: runs of blanks come out shorter.)
    for (const char *shown : {"CLINICAL RECORD", "VIDEO ENDOSCOPY", "DOCTOR'S MAME : Dr. Kim Minjun",
                              "PATIENT NAME :", "Lee Seoyeon", "DATE :", "2026-12-16", "08:05:09",
                              "EXAMINED BY :", "REPORT :", "Mucosa normal.", "Follow-up in six months."})
        EXPECT_TRUE(text.contains(QString::fromLatin1(shown))) << shown << "\n" << text.toStdString();
    for (const char *left : {"Save Jpg File", "1 Capture", "Print"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(left))) << left << "\n" << text.toStdString();
    // The picture at its own resolution, not the screen's.
    const QString images =
        test::PdfToolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path("printed.pdf")});
    // A row of the tool's list: page 1, any image number, type "image", then width and height. 640
    // x 480 is the picture as given; scaled to its slot first, it would be smaller or larger.
    EXPECT_TRUE(
        images.contains(QRegularExpression(QStringLiteral("\\n\\s+1\\s+\\d+\\s+image\\s+640\\s+480\\s"))))
        << images.toStdString();
    // Images are numbered from 0, so a row with number 1 would be a second image on the page.
    EXPECT_FALSE(images.contains(QRegularExpression(QStringLiteral("\\n\\s+\\d+\\s+1\\s+image"))))
        << "more than one image: " << images.toStdString();
    // Drawn where the screen shows it: the picture in its slot, white paper
    // where the buttons are.
    const QImage printed = test::RenderedPdfPage(path("printed.pdf"), path("printed"));
    ASSERT_EQ(printed.size(), QSize(630, 891));
    const QImage shown = dialog.CapturePage();
    // Three pixels less on each side keep the smoothed edge of the picture out of the comparison.
    const QRect picture = dialog.control(kIdReportSlot1)->geometry().adjusted(3, 3, -3, -3);
    // (The PDF's picture is compressed, and its edges smoothed when rendered.)
    EXPECT_LT(MeanDifference(printed.copy(picture), shown.copy(picture)), 10.0);
    // Rows 828 to 860. They are compared with the template and not with the capture, because the
    // capture shows the buttons.
    const QRect buttons(0, 828, 630, 33);
    EXPECT_LT(
        MeanDifference(printed.copy(buttons),
                       dialog.page()->templateImage().convertToFormat(QImage::Format_RGB32).copy(buttons)),
        2.0);
}

TEST_F(ReportDialogTest, NoFieldIsSelectedOrFramedOnAPrintedOrSavedPage)
{
    if (!test::PdfToolsInstalled())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    opening_.doctorName = QStringLiteral("Dr. Kim Minjun");
    const QRect header(0, 45, 630, 110);
    const QRect buttons(0, 821, 640, 40);
    // Once with the whole page in view and once scrolled, since both ways of showing the page must
    // give a clean output.
    for (int screen : {1080, 768}) {
        SCOPED_TRACE(screen);
        screenHeight_ = screen;
        CPrint_Review &dialog = open();
        QApplication::setActiveWindow(&dialog);
        // A line edit in an inactive window has no keyboard focus, and the checks below would then
        // pass without testing anything.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        if (dialog.scrollMode())
            dialog.scrollBar()->setValue(100);
        // The user typed a name and selected it, then pressed "Print".
        QLineEdit *patient = lineEdit(kIdReportPatientEdit);
        // The reason matters: focus given by the Tab key selects the whole text of a line edit,
        // focus given by the mouse does not.
        patient->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(patient, QStringLiteral("Lee Seoyeon"));
        patient->selectAll();
        button(kIdReportPrintButton)->setFocus(Qt::MouseFocusReason);
        const QString printed = path(qPrintable(QStringLiteral("focus-%1.pdf").arg(screen)));
        print(printed);
        const QImage page =
            test::RenderedPdfPage(printed, path(qPrintable(QStringLiteral("focus-%1").arg(screen))));
        // A page that could not be rendered has no pixels to count and must fail here, not pass as
        // free of selection.
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(test::SelectionPixels(page, header), 0);

        // Then "Save Jpg File", clicked: the saved page shows the buttons, none framed.
        button(kIdReportSaveButton)->setFocus(Qt::MouseFocusReason);
        const QString saved = path(qPrintable(QStringLiteral("focus-%1.png").arg(screen)));
        EXPECT_EQ(save(saved), QStringLiteral("Save OK...[%1]").arg(saved));
        const QImage image(saved);
        EXPECT_EQ(test::SelectionPixels(image, header), 0);
        EXPECT_EQ(test::SelectionPixels(image, buttons), 0);
        EXPECT_TRUE(button(kIdReportSaveButton)->isVisible());

        // A field the user is in keeps its focus and selection past the capture.
        patient->setFocus(Qt::MouseFocusReason);
        // Three characters from index 4 of "Lee Seoyeon": "Seo".
        patient->setSelection(4, 3);
        // The capture must not show the selection, yet the user's focus and selection have to be
        // there afterwards, which the next two checks confirm.
        EXPECT_EQ(test::SelectionPixels(dialog.CapturePage(), header), 0);
        EXPECT_TRUE(patient->hasFocus());
        EXPECT_EQ(patient->selectedText(), QStringLiteral("Seo"));
        // Hiding the focus for the capture must not hand it to another field and select that
        // field's text.
        EXPECT_EQ(lineEdit(kIdReportDoctorEdit)->selectedText(), QString());
    }
}

TEST_F(ReportDialogTest, ClosingWhileOutputWaitsCancelsIt)
{
    // Long enough that the dialog is closed while both outputs are still waiting.
    services_.outputDelay = std::chrono::milliseconds(50);
    CPrint_Review &dialog = open();
    dialog.OnReportSaveJpg();
    dialog.OnReportPrintPage();
    // A timer started after the dialog's, with twice their delay, runs out
    // after they would have.
    QTimer later;
    later.setSingleShot(true);
    // A coarse timer may fire a few percent off its time; a precise one keeps to the 100 ms that
    // the order of events rests on.
    later.setTimerType(Qt::PreciseTimer);
    later.start(2 * services_.outputDelay);
    // Ends the dialog with both timers running. `dialog` must not be used after the wait below.
    dialog.reject();
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialog_.isNull(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !later.isActive(); }, kWaitMs));
    // The counters belong to the fixture and not to the dialog, so a late request would still be
    // counted and seen here.
    EXPECT_EQ(saveDialogs_, 0);
    EXPECT_EQ(printDialogs_, 0);
}

TEST_F(ReportDialogTest, SimulatedPrinterWritesNumberedPdfPagesOrSaysWhyNot)
{
    const QString folder = path("printer");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Replaces the counting chooser before open(), so `printDialogs_` stays 0 in this test and
    // print() cannot be used; printJob below waits by other means.
    services_.choosePrinter = SimulatedPrinter(folder);
    opening_.doctorName = QStringLiteral("Dr. Kim Minjun");
    CPrint_Review &dialog = open();
    // Accepts the stand-in's dialog and waits until the job is done.
    const auto printJob = [&] {
        bool accepted = false;
        // The print dialog is modal and blocks the code that opened it, so the answer has to come
        // from a timer that its event loop keeps running.
        QTimer watcher;
        watcher.setInterval(1);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            // Null until a modal dialog is up; the watcher then simply tries again a millisecond
            // later.
            if (auto *stand = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                accepted = stand->objectName() == QLatin1String("SimulatedPrintDialog");
                // Stopped before accepting, so one job answers one dialog. An idle watcher is also
                // the sign for the wait below that the dialog did appear.
                watcher.stop();
                stand->accept();
            }
        });
        watcher.start();
        dialog.OnReportPrintPage();
        // If no dialog comes up, the watcher keeps running, the wait times out and this fails. The
        // watcher ends with the function, and with it the references it holds to locals.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !watcher.isActive() && !dialog_->printTimerActive(); }, kWaitMs));
        return accepted;
    };
    // The second job must get a new number and not replace the first file.
    for (int job = 1; job <= 2; ++job) {
        EXPECT_TRUE(printJob());
        const QString file = QDir(folder).filePath(QStringLiteral("IMAGE-%1.pdf").arg(job));
        EXPECT_EQ(FileHead(file, 4), QByteArray("%PDF"));
    }
    EXPECT_TRUE(messages_.texts().empty());
    if (test::PdfToolsInstalled()) {
        const QString text = test::PdfText(QDir(folder).filePath(QStringLiteral("IMAGE-1.pdf")));
        EXPECT_TRUE(text.contains(QStringLiteral("DOCTOR'S MAME :"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Dr. Kim Minjun"))) << text.toStdString();
    }

    // A printer that cannot take the job: not printed, and why.
    test::ReadOnlyFolder readOnly(folder);
    ASSERT_TRUE(readOnly.ok());
    // The dialog is still shown and accepted: the refusal comes only when the job is to be
    // written.
    EXPECT_TRUE(printJob());
    ASSERT_EQ(messages_.texts().size(), 1u);
    const QString said = messages_.texts()[0];
    // Only the beginning is compared, because the system's own reason follows and its wording may
    // differ.
    EXPECT_TRUE(
        said.startsWith(QStringLiteral("The report was not printed: the printer \"Simulated printer (%1)\" "
                                       "did not accept the job (its folder cannot be written: ")
                            .arg(folder)))
        << said.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("IMAGE-3.pdf"))));
}

// The names a file dialog lists in its folder, once it has read the folder.
QStringList Listed(QFileDialog &dialog, int expected)
{
    // The name Qt gives to the list inside its own file dialog. A native dialog has no such
    // widget, and the empty list returned fails the caller's comparison.
    auto *view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    if (!view)
        return {};
    QStringList names;
    // A shorter list fails the comparison that follows.
    (void)QTest::qWaitFor(
        [&] {
            names.clear();
            const QAbstractItemModel *model = view->model();
            // Counts rows below the view's root, which is the folder shown, with the name filter
            // applied.
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                names << model->index(row, 0, view->rootIndex()).data().toString();
            return names.size() >= expected;
        },
        kWaitMs);
    // Rows may come in any order; sorting makes the list comparable.
    names.sort();
    return names;
}

TEST(ReportFileDialogsTest, FiltersMatchNamesInAnyCase)
{
    QTemporaryDir dir;
    // Three templates and three pictures with suffixes in different cases, and one file that
    // neither filter may list.
    for (const char *name : {"a.bmp", "b.BMP", "c.Bmp", "d.jpg", "e.JPEG", "f.Jpg", "g.png"})
        ASSERT_TRUE(WriteBytes(QDir(dir.path()).filePath(QString::fromLatin1(name)), QByteArray("x")));
    auto templates = TemplateFileDialog(nullptr);
    templates->setDirectory(dir.path());
    templates->show();
    EXPECT_EQ(Listed(*templates, 3), (QStringList{"a.bmp", "b.BMP", "c.Bmp"}));
    auto pictures = PictureFileDialog(nullptr, dir.path());
    pictures->show();
    EXPECT_EQ(Listed(*pictures, 3), (QStringList{"d.jpg", "e.JPEG", "f.Jpg"}));
    auto save = PageSaveDialog(nullptr, dir.path());
    // This dialog is not shown; its settings are read directly. The default suffix completes a
    // name typed without one.
    EXPECT_EQ(save->selectedNameFilter(), QStringLiteral("Jpg Files (*.jpg)"));
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("jpg"));
    // The option must stay off, so that the user is asked before an existing file is replaced.
    EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite) == false);
}

} // namespace
} // namespace divari
