// The program's command line: what each option sets, what refuses to start,
// and a whole run of the application object with --settings-file and
// --connect on a simulated camera.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace divari {
namespace {

TEST(CommandLine, OptionsAreParsedAndBadOnesRefuseToStart)
{
    struct Case {
        QStringList arguments;
        bool starts;
        int exitCode; // when it does not start
    };
    const Case cases[] = {
        {{}, true, 0},
        {{"--unknown"}, false, 2},
        {{"--settings-file"}, false, 2}, // the file is missing
        {{"stray"}, false, 2},
        {{"--help"}, false, 0},
        {{"--version"}, false, 0},
        {{"--settings-file", "/tmp/x.conf", "--connect", "--simulate-camera", "QD-410WKS"}, true, 0},
    };
    for (const Case &c : cases) {
        ProgramOptions options;
        int exitCode = -1;
        const bool starts = ParseProgramOptions(QStringList{QStringLiteral("divari")} + c.arguments, options, exitCode);
        EXPECT_EQ(starts, c.starts) << c.arguments.join(' ').toStdString();
        if (!starts) {
            EXPECT_EQ(exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        }
    }

    ProgramOptions options;
    int exitCode = -1;
    ASSERT_TRUE(ParseProgramOptions({"divari", "--settings-file", "/tmp/x.conf", "--connect", "--simulate-camera",
                                     "QD-410WKS", "--simulate-camera", "QD-470WKS"},
                                    options, exitCode));
    EXPECT_EQ(options.settingsFile, QStringLiteral("/tmp/x.conf"));
    EXPECT_TRUE(options.connectAtStart);
    EXPECT_EQ(options.simulatedCameras, (std::vector<std::string>{"QD-410WKS", "QD-470WKS"}));

    ProgramOptions plain;
    ASSERT_TRUE(ParseProgramOptions({"divari"}, plain, exitCode));
    EXPECT_TRUE(plain.settingsFile.isEmpty());
    EXPECT_FALSE(plain.connectAtStart);
}

// The program itself: an unknown option exits with status 2 and says which,
// before any window or display is needed.
TEST(CommandLine, ProgramExitsWithTwoOnAnUnknownOption)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(DIVARI_PROGRAM), {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(program.readAllStandardError().contains("no-such-option"));
}

// A whole run: the window keeps its settings in the file named and connects
// the simulated camera at start; closing the window ends the run with 0.
TEST(CommandLine, RunWithSettingsFileConnectsAtStartAndEndsWhenTheWindowCloses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProgramOptions options;
    options.settingsFile = dir.filePath(QStringLiteral("chosen.conf"));
    options.simulatedCameras = {"QD-410WKS"};
    options.connectAtStart = true;

    // Watches the run from the event loop: closes the window once its camera
    // streams; a message box would block the run, so it fails and closes it.
    bool sawFrames = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            const auto *box = qobject_cast<QMessageBox *>(modal);
            ADD_FAILURE() << "a dialog opened: " << modal->windowTitle().toStdString() << ": "
                          << (box ? box->text().toStdString() : std::string());
            modal->close();
            return;
        }
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<DIVUZAV30Eze *>(top);
            if (window && window->m_bStreamRun.load() && window->shared().g_nFrameCount.load() >= 3) {
                sawFrames = true;
                window->close();
            }
        }
    });
    watch.start(20);

    ZUVIDAZ30Are application(options);
    EXPECT_EQ(application.InitInstance(), 0);
    watch.stop();
    EXPECT_TRUE(sawFrames);
    EXPECT_TRUE(QFileInfo::exists(options.settingsFile));
    EXPECT_FALSE(QFileInfo::exists(SettingsStore::defaultFilePath()));
}

} // namespace
} // namespace divari
