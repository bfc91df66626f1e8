// Test entry point. Every test process gets a fresh home and configuration
// folder of its own, so no test reads or writes the user's real settings.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#ifdef DIVARI_TEST_LAB
#include "LabProcess.h"

#include <csignal>
#endif

#ifdef DIVARI_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QByteArray homePath = home.path().toUtf8();
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (homePath + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (homePath + "/.cache").constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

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
