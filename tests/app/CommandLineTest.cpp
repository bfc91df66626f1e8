// The program's command line: what each option sets, what refuses to start,
// and a whole run of the application object with --settings-file and
// --connect on a simulated camera.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

// Runs the program with one argument and no display; gives its exit status
// and what it wrote to stderr. fork() and exec() rather than QProcess: Qt
// starts children with a clone() that ThreadSanitizer does not see, after
// which it misses this thread's locks for the rest of the process.
int RunProgram(const char *argument, std::string &errorText)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        execl(DIVARI_PROGRAM, DIVARI_PROGRAM, argument, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[512];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        errorText.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The program itself: an unknown option exits with status 2 and says which,
// before any window or display is needed.
TEST(CommandLine, ProgramExitsWithTwoOnAnUnknownOption)
{
    std::string errorText;
    EXPECT_EQ(RunProgram("--no-such-option", errorText), 2);
    EXPECT_NE(errorText.find("no-such-option"), std::string::npos) << errorText;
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
            if (window && window->streamThreadStarted() && window->shared().g_nFrameCount.load() >= 3) {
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
