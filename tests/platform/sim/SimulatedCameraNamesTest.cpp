/*
 * Pins down how simulated camera names are gathered from the command line and an environment
 * value, and which texts switch on MJPEG. Names are compared exactly, blanks, order and duplicates
 * included, because a trailing blank can be part of a name.
 */
#include "platform/sim/SimulatedCameraNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace divari {
namespace {

using Names = std::vector<std::string>;

// One row of the table; `what` is printed when the row fails.
struct NamesCase {
    const char *what;
    QStringList arguments;
    QByteArray environment;
    Names expected;
};

TEST(SimulatedCameraNamesTest, OptionsAndEnvironment)
{
    // The first argument is the program name and is skipped. The argument after a bare option is
    // its value whatever it looks like, so "-x" becomes a name. In the last row the option gives A
    // and the environment splits at the semicolon into B and C, in that order.
    const std::vector<NamesCase> cases = {
        {"nothing asked", {"divari"}, "", {}},
        {"option with separate value", {"divari", "--simulate-camera", "QD-410WKS"}, "", {"QD-410WKS"}},
        {"option with =", {"divari", "--simulate-camera=QD-410WKS"}, "", {"QD-410WKS"}},
        {"trailing blank kept", {"divari", "--simulate-camera", "TMS-3000 "}, "", {"TMS-3000 "}},
        {"trailing blank kept after =", {"divari", "--simulate-camera=TMS-3000 "}, "", {"TMS-3000 "}},
        {"repeated, in order, duplicates kept",
         {"divari", "--simulate-camera", "Gen HD Cam V5", "--fullscreen", "--simulate-camera=QD-410WKS",
          "--simulate-camera", "Gen HD Cam V5"},
         "",
         {"Gen HD Cam V5", "QD-410WKS", "Gen HD Cam V5"}},
        {"any text is a name", {"divari", "--simulate-camera", "No Such Camera"}, "", {"No Such Camera"}},
        {"value that looks like an option", {"divari", "--simulate-camera", "-x"}, "", {"-x"}},
        {"missing value ignored", {"divari", "--simulate-camera"}, "", {}},
        {"empty value ignored", {"divari", "--simulate-camera="}, "", {}},
        {"program name is not an option", {"--simulate-camera=QD-410WKS"}, "", {}},
        {"-- ends the options", {"divari", "--", "--simulate-camera", "QD-410WKS"}, "", {}},
        {"similar option is not ours", {"divari", "--simulate-cameras=QD-410WKS"}, "", {}},
        {"non-ASCII name as UTF-8", {"divari", QString::fromUtf8("--simulate-camera=Kamera \u00fc")}, "",
         {"Kamera \xc3\xbc"}},
        {"environment, blanks kept", {"divari"}, "TMS-3000 ;QD-410WKS", {"TMS-3000 ", "QD-410WKS"}},
        {"environment, empty parts ignored", {"divari"}, ";;QD-410WKS;;RMS-3000;", {"QD-410WKS", "RMS-3000"}},
        {"environment, leading blank kept", {"divari"}, " QD-410WKS", {" QD-410WKS"}},
        {"options first, then environment", {"divari", "--simulate-camera", "A"}, "B;C", {"A", "B", "C"}},
    };
    for (const NamesCase &c : cases)
        EXPECT_EQ(SimulatedCameraNames(c.arguments, c.environment), c.expected) << c.what;
}

TEST(SimulatedCameraNamesTest, MjpegRequest)
{
    // Letter case and surrounding white space do not matter: "YES" and " 1\n" both count.
    for (const char *yes : {"1", "true", "YES", "on", " 1\n"})
        EXPECT_TRUE(SimulatedMjpegRequested(yes)) << yes;
    // Being a non-zero number is not enough: "2" is refused, as is an empty value.
    for (const char *no : {"", "0", "false", "no", "2"})
        EXPECT_FALSE(SimulatedMjpegRequested(no)) << no;
}

} // namespace
} // namespace divari
