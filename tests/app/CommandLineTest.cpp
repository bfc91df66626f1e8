// The program's command line: what each option sets, what refuses to start,
// and whole runs of the application object with --settings-file and
// --connect on a simulated camera, on either frame path.
#include "app/Application.h"
#include "app/DisplayPlatform.h"
#include "app/MainWindow.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "settings/SettingsStore.h"

#include "ThreadNames.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
namespace divari {
namespace {

TEST(CommandLine, OptionsAreParsedAndBadOnesRefuseToStart)
{
    // The simulated HID devices of the environment would join those of the
    // options.
    unsetenv("DIVARI_SIMULATE_HID");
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
        {{"--plain-frame-path"}, true, 0},
        {{"--plain-frame-path=1"}, false, 2}, // a switch takes no value
        {{"--simulate-hid", "footswitch,strobe", "--show-simulated-devices"}, true, 0},
        {{"--simulate-hid", "footswitch,pedal"}, false, 2},
        {{"--simulate-hid="}, false, 2},
        {{"--show-simulated-devices"}, false, 2}, // no simulated device to show
        {{"--simulate-camera", "Gen UVC Capture Cam1", "--show-simulated-devices"}, true, 0},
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
    EXPECT_FALSE(plain.plainFramePath);
}

TEST(CommandLine, AWaylandSessionWithXWaylandShowsTheWindowThroughX)
{
    struct Case {
        std::vector<std::pair<QString, QString>> environment;
        QByteArray platform;
    };
    const Case cases[] = {
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb;wayland"},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, "xcb;wayland"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, ""},               // no XWayland: Qt's choice
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, ""}, // an X session
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         ""}, // the user's
        {{}, ""},
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment;
        QStringList shown;
        for (const auto &[name, value] : c.environment) {
            environment.insert(name, value);
            shown << name + '=' + value;
        }
        EXPECT_EQ(ChosenDisplayPlatform(environment), c.platform) << shown.join(' ').toStdString();
    }
}

TEST(CommandLine, RefusalsNameTheProgramAndTheOption)
{
    struct Case {
        QStringList arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"--unknown"}, "divari: unknown option '--unknown' (see --help)\n"},
        {{"-x"}, "divari: unknown option '-x' (see --help)\n"},
        {{"--connect", "--conect"}, "divari: unknown option '--conect' (see --help)\n"},
        {{"--settings-file"}, "divari: missing value after '--settings-file' (see --help)\n"},
        {{"--plain-frame-path=1"}, "divari: unexpected value after '--plain-frame-path' (see --help)\n"},
        {{"stray"}, "divari: unexpected argument 'stray' (see --help)\n"},
    };
    for (const Case &c : cases) {
        ProgramOptions options;
        int exitCode = -1;
        testing::internal::CaptureStderr();
        const bool starts =
            ParseProgramOptions(QStringList{QStringLiteral("divari")} + c.arguments, options, exitCode);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(starts);
        EXPECT_EQ(said, c.said) << c.arguments.join(' ').toStdString();
    }
}

// The plain frame path is asked for by the option or by the environment.
TEST(CommandLine, PlainFramePathByOptionOrEnvironment)
{
    struct Case {
        QStringList arguments;
        const char *environment; // null: unset
        bool plain;
    };
    const Case cases[] = {
        {{}, nullptr, false},
        {{"--plain-frame-path"}, nullptr, true},
        {{}, "1", true},
        {{}, "yes", true},
        {{}, "0", false},
        {{"--plain-frame-path"}, "0", true},
    };
    for (const Case &c : cases) {
        if (c.environment)
            setenv(kPlainFramePathVariable, c.environment, 1);
        else
            unsetenv(kPlainFramePathVariable);
        ProgramOptions options;
        int exitCode = -1;
        ASSERT_TRUE(ParseProgramOptions(QStringList{QStringLiteral("divari")} + c.arguments, options, exitCode));
        EXPECT_EQ(options.plainFramePath, c.plain)
            << c.arguments.join(' ').toStdString() << ", " << (c.environment ? c.environment : "unset");
    }
    unsetenv(kPlainFramePathVariable);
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

// An unknown simulated HID device: one line that names the known ones.
TEST(CommandLine, ProgramExitsWithTwoOnAnUnknownSimulatedHidDevice)
{
    std::string errorText;
    EXPECT_EQ(RunProgram("--simulate-hid=footswitch,pedal", errorText), 2);
    EXPECT_EQ(errorText,
              "divari: unknown simulated HID device 'pedal' (known: footswitch, camerakey, strobe)\n");
}

// Runs the application until its window's camera has streamed three frames,
// calls `streaming` then and closes the window; a message box would block
// the run, so it fails and closes it. Gives the exit status; `sawFrames`
// tells whether the frames came.
int RunUntilFramesFlow(const ProgramOptions &options, const std::function<void()> &streaming, bool &sawFrames)
{
    sawFrames = false;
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
            if (window && window->streamThreadStarted() && window->shared().framesProcessed.load() >= 3 &&
                !sawFrames) {
                sawFrames = true;
                streaming();
                window->close();
            }
        }
    });
    watch.start(20);
    // The start-up notice depends on the processor; the run must not.
    QTemporaryDir cpu;
    QFile cpuInfo(cpu.filePath(QStringLiteral("cpuinfo")));
    if (!cpuInfo.open(QIODevice::WriteOnly) || cpuInfo.write("vendor_id\t: GenuineIntel\n") < 0)
        ADD_FAILURE() << "no processor file for the run";
    cpuInfo.close();
    ProgramOptions run = options;
    run.cpuInfoPath = cpuInfo.fileName();
    ZUVIDAZ30Are application(run);
    const int status = application.InitInstance();
    watch.stop();
    return status;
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

    bool sawFrames = false;
    EXPECT_EQ(RunUntilFramesFlow(options, [] {}, sawFrames), 0);
    EXPECT_TRUE(sawFrames);
    EXPECT_TRUE(QFileInfo::exists(options.settingsFile));
    EXPECT_FALSE(QFileInfo::exists(SettingsStore::defaultFilePath()));
}

// The application makes the frame helper for the fast path only: while an
// MJPEG camera streams, a helper thread runs on the fast path and none on
// the plain one, and none is left once a run has ended.
TEST(CommandLine, OnlyTheFastFramePathRunsAFrameHelper)
{
    for (const bool plain : {false, true}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ProgramOptions options;
        options.settingsFile = dir.filePath(QStringLiteral("divari.conf"));
        options.simulatedCameras = {"QD-470WKS"};
        options.simulateMjpeg = true;
        options.connectAtStart = true;
        options.plainFramePath = plain;

        int helpers = -1;
        bool sawFrames = false;
        EXPECT_EQ(RunUntilFramesFlow(options, [&] { helpers = test::ThreadsNamed(kHelperThreadName); }, sawFrames),
                  0);
        EXPECT_TRUE(sawFrames) << (plain ? "plain" : "fast");
        EXPECT_EQ(helpers, plain ? 0 : 1) << (plain ? "plain" : "fast");
        EXPECT_EQ(test::ThreadsNamed(kHelperThreadName), 0) << "the helper ends with the run";
    }
}

} // namespace
} // namespace divari
