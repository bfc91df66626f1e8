#include "platform/HelperThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace divari {
namespace {

// Every row once, whoever takes it, for sizes around the piece and with or
// without a helper.
TEST(HelperThreadTest, ShareRowsVisitsEveryRowOnce)
{
    HelperThread helper;
    for (HelperThread *sharing : {static_cast<HelperThread *>(nullptr), &helper}) {
        for (const int count : {0, 1, 31, 32, 33, 1080}) {
            std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
            for (int round = 0; round < 20; ++round)
                ShareRows(sharing, count, 32, [&](int begin, int end) {
                    ASSERT_LT(begin, end);
                    for (int y = begin; y < end; ++y)
                        ++visits[static_cast<std::size_t>(y)];
                });
            for (int y = 0; y < count; ++y)
                ASSERT_EQ(visits[static_cast<std::size_t>(y)].load(), 20) << "row " << y << " of " << count;
        }
    }
}

// While one caller has the helper busy, another caller runs its work alone
// and returns without waiting for the helper.
TEST(HelperThreadTest, SecondCallerRunsAloneWhileTheHelperIsTaken)
{
    HelperThread helper;
    std::atomic<bool> helperInFirst{false};
    std::atomic<bool> release{false};
    std::thread first([&] {
        helper.share([&](bool onHelper) {
            if (!onHelper) {
                // The caller's own part waits until the helper has joined.
                while (!helperInFirst.load())
                    std::this_thread::yield();
                return;
            }
            helperInFirst = true;
            while (!release.load())
                std::this_thread::yield();
        });
    });
    while (!helperInFirst.load())
        std::this_thread::yield();

    int onCaller = 0;
    int onHelper = 0;
    helper.share([&](bool helperSide) { ++(helperSide ? onHelper : onCaller); });
    EXPECT_EQ(onCaller, 1);
    EXPECT_EQ(onHelper, 0);

    release = true;
    first.join();
}

// A caller whose own part is done before the helper can start does not
// wait for it: the offer is withdrawn and the helper never runs it.
TEST(HelperThreadTest, AnOfferTheHelperDidNotTakeIsWithdrawn)
{
    HelperThread helper;
    std::atomic<int> round{0};
    std::atomic<int> helperStarted{0};
    std::atomic<int> helperFinished{0};
    std::atomic<int> staleRuns{0};
    int callerRuns = 0;
    int unfinishedAtReturn = 0;
    for (int i = 0; i < 200; ++i) {
        round = i;
        helper.share([&, i](bool onHelper) {
            if (!onHelper) {
                ++callerRuns;
                return;
            }
            ++helperStarted;
            if (round.load() != i)
                ++staleRuns; // an offer taken after its caller moved on
            for (int spin = 0; spin < 100; ++spin)
                std::this_thread::yield();
            ++helperFinished;
        });
        // Whatever the helper took, it finished before share returned.
        if (helperStarted.load() != helperFinished.load())
            ++unfinishedAtReturn;
    }
    EXPECT_EQ(callerRuns, 200);
    EXPECT_EQ(unfinishedAtReturn, 0);
    EXPECT_EQ(staleRuns.load(), 0);
}

} // namespace
} // namespace divari
