// Entry point of the lab's proof programs, which run inside the lab VM.
// --fixtures=DIR names the folder of the fixture programs.
#include "LabProcess.h"

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char **argv)
{
    // A fixture that died must fail the test, not kill it through its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    divari::lab::ParseFixtureOption(argc, argv);
    return RUN_ALL_TESTS();
}
