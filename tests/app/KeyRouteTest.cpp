/*
 * Checks how a key press is routed from the key, the configuration state and the mode, one table
 * row per case. No window or event is needed, since RouteKey() is called directly with plain
 * values.
 */
#include "app/KeyHook.h"
#include "app/layout/MainLayout.h"

#include <gtest/gtest.h>

namespace divari {
namespace {

TEST(KeyRoute, EscapeAndEnterAreAlwaysSwallowedOtherKeysFollowModeAndConfiguration)
{
    struct Case {
        int key;
        int configState;
        int mode;
        KeyRoute expected;
    };
    // On the Option tab, Key_A passes through in state 0, goes to the quick keys in states 1 and
    // 4, and passes through again in 5.
    const Case cases[] = {
        {Qt::Key_Escape, 0, kModeOption, KeyRoute::Swallow},
        {Qt::Key_Return, 0, kModeOption, KeyRoute::Swallow},
        {Qt::Key_Enter, 2, kModeNormal, KeyRoute::Swallow},
        {Qt::Key_A, 0, kModeNormal, KeyRoute::QuickKeys},
        {Qt::Key_F1, 0, kModeFourCapture, KeyRoute::QuickKeys},
        {Qt::Key_A, 0, kModeOption, KeyRoute::PassThrough},
        {Qt::Key_A, 1, kModeOption, KeyRoute::QuickKeys}, // configuring a key on the Option tab
        {Qt::Key_A, 4, kModeOption, KeyRoute::QuickKeys},
        {Qt::Key_A, 5, kModeOption, KeyRoute::PassThrough}, // not a configuration state
    };
    for (const Case &c : cases)
        EXPECT_EQ(RouteKey(c.key, c.configState, c.mode), c.expected)
            << "key " << c.key << " state " << c.configState << " mode " << c.mode;
}

} // namespace
} // namespace divari
