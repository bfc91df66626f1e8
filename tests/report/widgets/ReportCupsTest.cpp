// The report printed through a real CUPS scheduler: a private cupsd with its
// own configuration and socket in a temporary folder, a queue whose device is
// a file, the real print dialog accepted. Runs as root only (the scheduler
// needs it); otherwise skipped with the reason. The system's scheduler is
// never reached: libcups and Qt's print plugin talk to the private socket.
#include "PdfPage.h"
#include "platform/MessageService.h"
#include "report/ReportPage.h"
#include "report/widgets/CPrint_Review.h"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace divari {
namespace {

// Limit in milliseconds for one wait, used both for child processes and for polls that keep the
// event loop running.
constexpr int kWaitMs = 60000;
const QString kQueue = QStringLiteral("ReportTestQueue");

// Writes the text as UTF-8, replacing an existing file, and returns false when opening, writing or
// changing the permissions fails. The default, empty permissions leave the mode the file was
// created with.
bool WriteText(const QString &path, const QString &text, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return false;
    // Closed first, so the buffered text is on disk before the mode changes.
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// A PPD whose one filter passes the PDF on unchanged: a raw queue writes
// nothing to a file device, since it runs no program at all.
const char *const kPassThroughPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Test"
*Product: "(Pass-through)"
*ModelName: "Pass-through"
*ShortNickName: "Pass-through"
*NickName: "Pass-through"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*cupsFilter2: "application/pdf application/vnd.cups-pdf 0 passthru"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)PPD";

// cupsd in the foreground on a private socket, with a queue as the default
// destination whose output is `output()`.
class PrivateScheduler {
public:
    // Sets up in a fixed order: programs, folders, configuration, daemon, queue. Each failing step
    // stores its reason and returns with ready_ still false, so the test can skip with that text
    // instead of failing. Blocks until the scheduler answers or a wait runs out.
    PrivateScheduler()
    {
        // Given a path list, findExecutable searches only there and not PATH, so a cupsd elsewhere
        // counts as not installed.
        const QString cupsd =
            QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin")});
        const QString lpadmin =
            QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {QStringLiteral("/usr/sbin")});
        if (geteuid() != 0) {
            reason_ = "the scheduler needs root";
            return;
        }
        if (cupsd.isEmpty() || lpadmin.isEmpty()) {
            reason_ = "cupsd or lpadmin is not installed (cups-daemon, cups-client)";
            return;
        }
        // The scheduler's filters run as its user "lp": the folder must be theirs to read.
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
        const QDir d(dir_.path());
        // mkpath also makes the parents, so "bin/filter" creates "bin" as well.
        for (const char *sub : {"spool", "tmp", "cache", "state", "log", "out", "etc", "bin/filter"})
            d.mkpath(QString::fromLatin1(sub));
        // Qt's permission flags are hex digits for owner, user, group and others: 0x7777 lets any
        // user write here, whichever one the job's output is written as.
        QFile::setPermissions(d.filePath(QStringLiteral("out")), QFile::Permissions(0x7777));
        // 0x7755 is rwxr-xr-x: the scheduler's unprivileged user can enter and run, but only the
        // owner can write. cupsd refuses programs that others may change.
        for (const char *sub : {"bin", "bin/filter"})
            QFile::setPermissions(d.filePath(QString::fromLatin1(sub)), QFile::Permissions(0x7755));
        // ServerBin points at the private bin folder, so the system's helper programs and backends
        // are linked into it. The filter folder stays a real one, holding just the pass-through
        // script.
        QFile::link(QStringLiteral("/usr/lib/cups/daemon"), d.filePath(QStringLiteral("bin/daemon")));
        QFile::link(QStringLiteral("/usr/lib/cups/backend"), d.filePath(QStringLiteral("bin/backend")));
        // One path serves three uses: cupsd listens on it, the constructor waits for it to appear,
        // and the clients get it as CUPS_SERVER.
        socket_ = d.filePath(QStringLiteral("cups.sock"));
        // The chain stops at the first file that fails. A CUPS filter gets the job's file as its
        // sixth argument, or reads standard input when there is none; the script copies either to
        // standard output. FileDevice Yes is needed because cupsd otherwise rejects a queue with a
        // file: device.
        const bool written =
            WriteText(
                d.filePath(QStringLiteral("bin/filter/passthru")),
                QStringLiteral("#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n"),
                QFile::Permissions(0x7755)) &&
            WriteText(d.filePath(QStringLiteral("etc/cupsd.conf")),
                      QStringLiteral("Listen %1\nLogLevel info\nBrowsing No\nWebInterface No\n"
                                     "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                                     "</Location>\n<Policy default>\n  <Limit All>\n    Order allow,deny\n"
                                     "    Allow all\n  </Limit>\n</Policy>\n")
                          .arg(socket_)) &&
            WriteText(
                d.filePath(QStringLiteral("etc/cups-files.conf")),
                QStringLiteral("FileDevice Yes\nServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/tmp\n"
                               "CacheDir %1/cache\nStateDir %1/state\nErrorLog %1/log/error_log\n"
                               "AccessLog %1/log/access_log\nPageLog %1/log/page_log\n"
                               "ServerBin %1/bin\nDataDir /usr/share/cups\n")
                    .arg(dir_.path())) &&
            WriteText(d.filePath(QStringLiteral("passthru.ppd")), QString::fromLatin1(kPassThroughPpd));
        if (!written) {
            reason_ = "the scheduler's configuration could not be written";
            return;
        }
        // The scheduler's output goes straight to the test's own, so no pipe has to be read while
        // it runs.
        scheduler_.setProcessChannelMode(QProcess::ForwardedChannels);
        // With -f cupsd does not detach, so it stays this QProcess's child and the destructor can
        // stop it.
        scheduler_.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"),
                                 d.filePath(QStringLiteral("etc/cupsd.conf")), QStringLiteral("-s"),
                                 d.filePath(QStringLiteral("etc/cups-files.conf"))});
        // A started process is not yet a listening one; lpadmin could not connect before the
        // socket file exists, hence the second wait.
        if (!scheduler_.waitForStarted(kWaitMs) ||
            !QTest::qWaitFor([this] { return QFile::exists(socket_); }, kWaitMs)) {
            reason_ = "cupsd did not start";
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUPS_SERVER"), socket_);
        // Runs lpadmin against the private socket; a timeout or a non-zero exit code counts as
        // failure.
        const auto admin = [&](const QStringList &arguments) {
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(lpadmin, arguments);
            return process.waitForFinished(kWaitMs) && process.exitCode() == 0;
        };
        if (!admin({QStringLiteral("-p"), kQueue, QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("file://") + output(), QStringLiteral("-P"),
                    d.filePath(QStringLiteral("passthru.ppd"))}) ||
            !admin({QStringLiteral("-d"), kQueue})) {
            reason_ = "lpadmin could not make the queue";
            return;
        }
        ready_ = true;
    }
    // Asks cupsd to end and kills it only if it does not within the limit. Also runs after a
    // failed setup, where the process may be up or may never have started.
    ~PrivateScheduler()
    {
        if (scheduler_.state() != QProcess::NotRunning) {
            scheduler_.terminate();
            if (!scheduler_.waitForFinished(kWaitMs))
                scheduler_.kill();
        }
    }
    bool ready() const { return ready_; }
    const std::string &reason() const { return reason_; }
    QString socket() const { return socket_; }
    QString folder() const { return dir_.path(); }
    // Runs a CUPS command-line tool (cupsreject, cupsaccept) on the private scheduler.
    bool run(const QString &tool, const QStringList &arguments) const
    {
        // An unknown tool gives an empty program name; the start then fails and run() returns
        // false.
        const QString program = QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin")});
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUPS_SERVER"), socket_);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    QString output() const { return QDir(dir_.path()).filePath(QStringLiteral("out/printed.pdf")); }

private:
    // Declared before scheduler_ and therefore destroyed after it: the folder is removed once the
    // process using it is gone.
    QTemporaryDir dir_;
    QProcess scheduler_;
    QString socket_;
    std::string reason_;
    bool ready_ = false;
};

// Blocks until the tool ends and returns its standard output; empty when it could not start.
QString ToolOutput(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    process.waitForFinished(kWaitMs);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Accepts the real print dialog whenever it comes up; names the printer chosen.
class PrintDialogAccepter {
public:
    // Must exist before the print button is clicked: a modal dialog's own event loop still runs
    // timers, so the poll can reach the dialog while the click has not returned. It accepts one
    // dialog and then stays idle.
    PrintDialogAccepter()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto *print = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
                // Stopped before accept(), so events handled during the accept cannot trigger it a
                // second time.
                timer_.stop();
                chosen_ = print->printer()->printerName();
                print->accept();
            }
        });
        timer_.start();
    }
    bool done() const { return !timer_.isActive(); }
    const QString &chosen() const { return chosen_; }

private:
    QTimer timer_;
    QString chosen_;
};

// Counts the queue's jobs of all users (the 0) in any state, so a held or pending job shows up as
// well as a completed one.
int JobCount(const QString &queue)
{
    cups_job_t *jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
}

TEST(ReportCupsTest, PrintedPageReachesTheSchedulerAsOnePageJobNamedImage)
{
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    const QString pdfimages = QStandardPaths::findExecutable(QStringLiteral("pdfimages"));
    if (pdfinfo.isEmpty() || !test::PdfToolsInstalled())
        GTEST_SKIP() << "pdfinfo, pdftotext, pdftoppm and pdfimages (poppler-utils) are not installed";
    PrivateScheduler scheduler;
    if (!scheduler.ready())
        GTEST_SKIP() << scheduler.reason();
    // Before Qt's print plugin loads (with the first printer), and for libcups here.
    qputenv("CUPS_SERVER", QFile::encodeName(scheduler.socket()));
    cupsSetServer(QFile::encodeName(scheduler.socket()).constData());

    RecordingMessageService messages;
    ReportServices services;
    services.outputDelay = std::chrono::milliseconds(0);
    // 1080 pixels is more than the page's height of 891, so the report opens without scrolling.
    services.screenHeight = [](QWidget *) { return 1080; };
    ReportOpening opening;
    opening.layout = kReportLayoutOne;
    // cv::Mat takes rows before columns: this picture is 640 wide and 480 high, the size looked
    // for in the PDF below. The colour is in BGR order, a red.
    opening.pictures[0] = cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 60, 200));
    opening.openedAt = QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0));
    opening.doctorName = QStringLiteral("Dr. Kim Minjun");
    // The pointer turns null if the dialog deletes itself, which keeps the delete further down
    // harmless.
    QPointer<CPrint_Review> dialog = new CPrint_Review(opening, messages, services, nullptr);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    // Key events and focus need an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto *patient = static_cast<QLineEdit *>(dialog->control(kIdReportPatientEdit));
    patient->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(patient, QStringLiteral("Lee Seoyeon"));
    auto *print = static_cast<QPushButton *>(dialog->control(kIdReportPrintButton));
    // Pressed as the user does: the button takes the focus.
    print->setFocus(Qt::MouseFocusReason);

    QString printerChosen;
    QTimer accept;
    accept.setInterval(1);
    QObject::connect(&accept, &QTimer::timeout, [&] {
        if (auto *print = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
            accept.stop();
            printerChosen = print->printer()->printerName();
            print->accept();
        }
    });
    // Started before the click, which may not return until the print dialog is closed.
    accept.start();
    print->click();

    // The scheduler takes the job and writes it to the queue's file.
    cups_job_t *jobs = nullptr;
    int count = 0;
    // Polls with the event loop running. Each round frees the previous list, and the last one is
    // kept for the title check. The file's size is checked too, as a listed job alone does not
    // prove that output was written.
    const bool done = QTest::qWaitFor(
        [&] {
            cupsFreeJobs(count, jobs);
            // Cleared so that a failing query cannot leave a pointer to the freed list.
            jobs = nullptr;
            count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue.toUtf8().constData(), 0,
                                 CUPS_WHICHJOBS_COMPLETED);
            return count > 0 && QFile(scheduler.output()).size() > 0;
        },
        kWaitMs);
    EXPECT_EQ(printerChosen, kQueue);
    ASSERT_TRUE(done) << "no completed job; messages: " << messages.texts().size();
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(jobs[0].title, "IMAGE");
    cupsFreeJobs(count, jobs);
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(dialog->control(kIdReportPrintButton)->isVisible());

    // A queue that does not accept jobs: no job, and the report says so and why.
    ASSERT_TRUE(scheduler.run(QStringLiteral("cupsreject"), {kQueue}));
    // Taken after the queue was closed and before the click, so any job added by the second
    // attempt would change the number.
    const int before = JobCount(kQueue);
    {
        // The first timer stopped after its one dialog, so the second print needs its own
        // accepter, alive until the message arrives.
        PrintDialogAccepter refused;
        print->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.texts().empty(); }, kWaitMs));
        EXPECT_EQ(refused.chosen(), kQueue);
    }
    ASSERT_EQ(messages.texts().size(), 1u);
    const QString said = messages.texts()[0];
    EXPECT_TRUE(said.startsWith(
        QStringLiteral("The report was not printed: the printer \"%1\" did not accept the job (")
            .arg(kQueue)))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("not accepting jobs"))) << said.toStdString();
    EXPECT_EQ(JobCount(kQueue), before);
    EXPECT_TRUE(scheduler.run(QStringLiteral("cupsaccept"), {kQueue}));
    delete dialog.data();

    const QString info = ToolOutput(pdfinfo, QStringList{scheduler.output()});
    // The newline after the 1 keeps "Pages: 10" from matching.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    // The picture at its own resolution; the texts as text; no field selected.
    const QString images = ToolOutput(pdfimages, QStringList{QStringLiteral("-list"), scheduler.output()});
    // The columns are page, image number, type, width and height: page 1 must hold an image of 640
    // x 480, so the picture was not resampled to its slot on the page.
    EXPECT_TRUE(
        images.contains(QRegularExpression(QStringLiteral("\\n\\s+1\\s+\\d+\\s+image\\s+640\\s+480\\s"))))
        << images.toStdString();
    const QString text = test::PdfText(scheduler.output());
    for (const char *shown :
         {"CLINICAL RECORD", "DOCTOR'S MAME : Dr. Kim Minjun", "PATIENT NAME :", "Lee Seoyeon", "2026-12-16"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(shown))) << shown << "\n" << text.toStdString();
    // A button's caption: the page must not carry the window's controls.
    EXPECT_FALSE(text.contains(QStringLiteral("Save Jpg File"))) << text.toStdString();
    const QImage page = test::RenderedPdfPage(scheduler.output(),
                                              QDir(scheduler.folder()).filePath(QStringLiteral("printed")));
    ASSERT_EQ(page.size(), QSize(630, 891));
    // Rows 45 to 154 span the header fields and end above the picture, which starts at 173. The
    // patient field had the focus before printing, so a selection or frame would show here.
    EXPECT_EQ(test::SelectionPixels(page, QRect(0, 45, 630, 110)), 0);
    // Image numbers start at 0, so a row numbered 1 of type "image" would be a second picture.
    EXPECT_FALSE(images.contains(QRegularExpression(QStringLiteral("\\n\\s+\\d+\\s+1\\s+image"))))
        << "more than one image: " << images.toStdString();
}

} // namespace
} // namespace divari
