/*
 * Checks two rules for getting a silent camera back: when to reconnect, and which listed device to
 * reconnect to. The stall tests pass frame counts through StallTick second by second, and its
 * state lives in a counter owned by the caller. The target tests look up a camera name in a fixed
 * device list, where the previous node just chooses among devices of the same name.
 */
#include "capture/ReconnectTarget.h"
#include "capture/StallRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace divari {
namespace {

// The seconds (1-based) at which a camera delivering `frames[i]` in second
// i+1 is reconnected.
std::vector<int> ReconnectSeconds(const std::vector<int32_t> &frames)
{
    // One counter has to live across the whole loop, because StallTick sees a single second per
    // call and could not reach five from a fresh counter.
    int32_t stallCount = 0;
    std::vector<int> seconds;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (StallTick(frames[i], stallCount))
            seconds.push_back(static_cast<int>(i) + 1);
    return seconds;
}

std::vector<int32_t> Repeat(int32_t frames, int seconds)
{
    return std::vector<int32_t>(static_cast<std::size_t>(seconds), frames);
}

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StallRule, ReconnectsOnTheFifthSilentSecondAndEveryFifthAfter)
{
    struct Case {
        const char *what;
        std::vector<int32_t> frames;
        std::vector<int> expected;
    };
    // In "a stall after streaming", seconds 1 to 3 are good, 4 to 8 are silent and give 8, 9 to 13
    // give 13, and second 14 just begins another count.
    const std::vector<Case> cases = {
        {"no frames at all", Repeat(0, 16), {5, 10, 15}},
        {"one frame a second is silent", Repeat(1, 16), {5, 10, 15}},
        {"two frames a second stream", Repeat(2, 30), {}},
        {"a full rate streams", Repeat(30, 30), {}},
        {"four silent seconds are not yet a stall", Join(Repeat(0, 4), Repeat(30, 10)), {}},
        {"a good second starts the count again", Join(Join(Repeat(0, 4), {2}), Repeat(0, 5)), {10}},
        {"a stall after streaming", Join(Repeat(30, 3), Repeat(0, 11)), {8, 13}},
        {"frames back after a reconnection", Join(Join(Repeat(0, 5), Repeat(25, 10)), Repeat(1, 5)), {5, 20}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReconnectSeconds(c.frames), c.expected) << c.what;
}

TEST(StallRule, CountIsWhatTheButtonReadsSee)
{
    int32_t stallCount = 0;
    for (int32_t expected : {1, 2, 3, 4}) {
        EXPECT_FALSE(StallTick(0, stallCount));
        EXPECT_EQ(stallCount, expected);
    }
    // The call that reports the reconnection also clears the counter, so a reader sees 0 to 4 and
    // never 5.
    EXPECT_TRUE(StallTick(0, stallCount));
    EXPECT_EQ(stallCount, 0);
}

TEST(ReconnectTarget, ExactNameDecidesAndTheSameNodeComesFirst)
{
    const std::vector<CaptureDeviceInfo> listed = {{"QD-410WKS", "/dev/video0"},
                                                   {"QD-410WKS extra", "/dev/video2"},
                                                   {"QD-470WKS", "/dev/video4"},
                                                   {"QD-470WKS", "/dev/video6"}};
    struct Case {
        const char *what;
        std::string name;
        std::string previousId;
        std::optional<CaptureDeviceInfo> expected;
    };
    // "gone" and the trailing blank case pass /dev/video0, which is listed, and still expect
    // nothing: a known node does not make up for a name that differs.
    const std::vector<Case> cases = {
        {"same node", "QD-410WKS", "/dev/video0", listed[0]},
        {"plugged in again under another node", "QD-410WKS", "/dev/video1", listed[0]},
        {"a longer name is another camera", "QD-410WKS extra", "", listed[1]},
        {"the node it had among two of one name", "QD-470WKS", "/dev/video6", listed[3]},
        {"else the first of that name", "QD-470WKS", "/dev/video9", listed[2]},
        {"a prefix is no match", "QD-4", "", std::nullopt},
        {"gone", "TMS-3000 ", "/dev/video0", std::nullopt},
        {"the trailing blank counts", "QD-410WKS ", "/dev/video0", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReconnectTarget(listed, c.name, c.previousId), c.expected) << c.what;
}

} // namespace
} // namespace divari
