// Test entry point. Every test process gets a fresh home and configuration
// folder of its own, so no test reads or writes the user's real settings; run
// as root it also gets mounts of its own.
#include <gtest/gtest.h>

#include "tests/support/PrivateMounts.h"

#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef DIVARI_TEST_LAB
#include "LabProcess.h"

#include <csignal>
#endif

#ifdef DIVARI_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

// As root, the process takes a mount namespace of its own with every mount
// private, so nothing a test mounts reaches the machine. It must run before
// any thread starts: a thread started earlier stays in the machine's mounts.
// Without the rights the tests go on, and those that mount say why they fail.
static void MakeMountsPrivate()
{
    unsetenv(divari::test::kPrivateMountsVariable);
    if (geteuid() != 0)
        return;
    if (unshare(CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "no private mount namespace: unshare: %s\n", std::strerror(errno));
        return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "no private mount namespace: mount: %s\n", std::strerror(errno));
        return;
    }
    setenv(divari::test::kPrivateMountsVariable, divari::test::MountNamespaceId().c_str(), 1);
}

int main(int argc, char **argv)
{
    MakeMountsPrivate();
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QByteArray homePath = home.path().toUtf8();
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (homePath + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (homePath + "/.cache").constData(), 1);
    // Qt accepts a runtime folder only if it is the user's own with mode 0700.
    const QByteArray runtimePath = homePath + "/.runtime";
    if (mkdir(runtimePath.constData(), 0700) != 0 || chmod(runtimePath.constData(), 0700) != 0)
        return 2;
    setenv("XDG_RUNTIME_DIR", runtimePath.constData(), 1);
    // One Full HD screen, the workstation's: the offscreen platform's own
    // 800 x 600 is smaller than the main window's minimum size.
    const QByteArray screenConfig = homePath + "/offscreen.json";
    if (FILE *config = std::fopen(screenConfig.constData(), "w")) {
        std::fputs("{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": true,"
                   " \"screens\": [{\"name\": \"OffscreenScreen\", \"x\": 0, \"y\": 0,"
                   " \"width\": 1920, \"height\": 1080, \"logicalDpi\": 96,"
                   " \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
                   config);
        std::fclose(config);
    }
    // Tests that type through an X server (under Xvfb) ask to keep it.
    if (!std::getenv("DIVARI_TEST_ON_X_SERVER"))
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).constData(), 1);

#ifdef DIVARI_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
#ifdef DIVARI_TEST_LAB
    // Inside the device lab: a fixture that died must fail the test, not
    // kill it through its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    divari::lab::ParseFixtureOption(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
