/*
 * Checks how key events become quick actions. VirtualKeyCode turns a Qt key into a one-byte code,
 * and QuickKeys compares the code of each event with the one stored for each action. What it
 * remembers of earlier events decides whether a press is new, a repeat or blocked, so the table
 * feeds whole sequences through one object and compares the actions called. The last test covers
 * assignment: after configStart the next usable event is stored as the action's code instead of
 * calling anything.
 */
#include "input/QuickKeys.h"

#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include <string>
#include <vector>

using namespace divari;

namespace {

TEST(QuickKeyCodes, QtKeysGiveTheWindowsCodesThatStoredSettingsHold)
{
    // The keypad flag separates keys that Qt reports alike: Key_0 gives 0x30 on the main block and
    // 0x60 on the keypad. A shifted symbol gives the code of the key it sits on, so colon and
    // semicolon share 0xBA. Keys without a code give 0.
    const struct {
        int key;
        bool keypad;
        uint8_t code;
    } cases[] = {
        {Qt::Key_A, false, 0x41},
        {Qt::Key_Z, false, 0x5A},
        {Qt::Key_0, false, 0x30},
        {Qt::Key_0, true, 0x60},
        {Qt::Key_9, true, 0x69},
        {Qt::Key_F1, false, 0x70},
        {Qt::Key_F12, false, 0x7B},
        {Qt::Key_F24, false, 0x87},
        {Qt::Key_Shift, false, 0x10},
        {Qt::Key_Control, false, 0x11},
        {Qt::Key_Alt, false, 0x12},
        {Qt::Key_Space, false, 0x20},
        {Qt::Key_Escape, false, 0x1B},
        {Qt::Key_Return, false, 0x0D},
        {Qt::Key_Enter, true, 0x0D},
        {Qt::Key_Asterisk, true, 0x6A},
        {Qt::Key_Asterisk, false, 0x38}, // Shift+8
        {Qt::Key_Plus, true, 0x6B},
        {Qt::Key_Plus, false, 0xBB},
        {Qt::Key_Minus, true, 0x6D},
        {Qt::Key_Period, true, 0x6E},
        {Qt::Key_Comma, true, 0x6E},
        {Qt::Key_Slash, true, 0x6F},
        {Qt::Key_Home, true, 0x24}, // the keypad with Num Lock off
        {Qt::Key_Delete, false, 0x2E},
        {Qt::Key_Semicolon, false, 0xBA},
        {Qt::Key_Colon, false, 0xBA},
        {Qt::Key_VolumeUp, false, 0xAF},
        {Qt::Key_unknown, false, 0},
        {Qt::Key_Hangul, false, 0},
        {0, false, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VirtualKeyCode(c.key, c.keypad), c.code) << std::hex << c.key << " keypad " << c.keypad;
}

// Names let a failing case print readable lists. The switch has no default, so a compiler can warn
// when an action is added without a name here.
std::string Name(QuickAction action)
{
    switch (action) {
    case QuickAction::Capture:
        return "Capture";
    case QuickAction::Record:
        return "Record";
    case QuickAction::Freeze:
        return "Freeze";
    case QuickAction::WhiteBalance:
        return "WB";
    }
    return "?";
}

// The Windows code of a letter is the ASCII value of its capital, here R, F and C.
constexpr uint8_t kR = 0x52, kF = 0x46, kC = 0x43;
QuickKeyEvent Down(uint8_t code)
{
    // The fields are the code, whether the key went down, and the window system's repeat mark.
    return {code, true, false};
}
QuickKeyEvent Up(uint8_t code)
{
    return {code, false, false};
}
// The window system's repeat of a held key: a release and a press.
std::vector<QuickKeyEvent> Repeat(uint8_t code)
{
    return {{code, false, true}, {code, true, true}};
}
// Events with the window system's time (ms).
QuickKeyEvent Down(uint8_t code, uint64_t time)
{
    return {code, true, false, time};
}
QuickKeyEvent Up(uint8_t code, uint64_t time)
{
    return {code, false, false, time};
}
// The same repeat when nothing marks it: a release and a press at one time.
std::vector<QuickKeyEvent> UnmarkedRepeat(uint8_t code, uint64_t time)
{
    // The shared time is the only sign of a repeat. A release and a press of one key both at 1660
    // are still the same hold, while a release at 50 and a press at 51 are two presses. The time 0
    // means that no time is known, so equal zeros do not make a repeat.
    return {Up(code, time), Down(code, time)};
}

TEST(QuickKeys, KeysCallTheirActionsOncePerPressInRecordFreezeCaptureWbOrder)
{
    struct Case {
        const char *name;
        // The position in the array must match the numeric value of the QuickAction, since the
        // loop below casts the index. A code of 0 leaves the action without a key.
        std::array<uint8_t, 4> codes; // Capture, Record, Freeze, WB
        // The groups exist only so that the repeat helpers can be put between single events;
        // QuickKeys sees one continuous sequence.
        std::vector<std::vector<QuickKeyEvent>> events;
        std::vector<std::string> actions;
    };
    // A key that is down blocks every other key, whether or not it has an action. With R held, the
    // first press of C calls nothing; the release of C is enough to end the block, so its second
    // press captures although R was never let go. Where several actions share a key, one press
    // calls them all, in the order Record, Freeze, Capture, WB.
    const Case cases[] = {
        {"no keys set: nothing, a key without a code included",
         {0, 0, 0, 0},
         {{Down(kR), Up(kR), Down(0), Up(0), Down(0x70)}},
         {}},
        {"held Record key records once, then again after a release",
         {0, kR, 0, 0},
         {{Down(kR)}, Repeat(kR), Repeat(kR), Repeat(kR), {Up(kR), Down(kR), Up(kR)}},
         {"Record", "Record"}},
        {"Freeze held blocks Capture",
         {kC, 0, kF, 0},
         {{Down(kF), Down(kC)}, Repeat(kC), {Up(kC), Up(kF), Down(kC)}},
         {"Freeze", "Capture"}},
        {"a key held when nothing matched still blocks the next",
         {kC, 0, 0, 0},
         {{Down(kR), Down(kC), Up(kC), Down(kC)}},
         {"Capture"}},
        {"one key for Capture and Freeze", {kF, 0, kF, 0}, {{Down(kF)}}, {"Freeze", "Capture"}},
        {"one key for all four", {kF, kF, kF, kF}, {{Down(kF)}}, {"Record", "Freeze", "Capture", "WB"}},
        {"a key without a code never matches an unset key", {0, kR, 0, 0}, {{Down(0), Up(0)}}, {}},
        {"unmarked repeats of a held Record key record once, marked ones mixed in",
         {0, kR, 0, 0},
         {{Down(kR, 1000)},
          UnmarkedRepeat(kR, 1660),
          Repeat(kR),
          UnmarkedRepeat(kR, 1740),
          UnmarkedRepeat(kR, 1780),
          {Up(kR, 4000), Down(kR, 4100), Up(kR, 4200)}},
         {"Record", "Record"}},
        {"repeats as presses alone (detectable auto-repeat) record once",
         {0, kR, 0, 0},
         {{Down(kR, 1000), Down(kR, 1660), Down(kR, 1700), Up(kR, 4000), Down(kR, 4100)}},
         {"Record", "Record"}},
        {"unmarked repeats of the held Freeze key keep blocking Capture",
         {kC, 0, kF, 0},
         {{Down(kF, 10), Down(kC, 20)}, UnmarkedRepeat(kC, 680), UnmarkedRepeat(kF, 720), {Up(kF, 900)}},
         {"Freeze"}},
        {"another key pressed at the time of a release is a press of its own",
         {kC, 0, kF, 0},
         {{Down(kF, 10), Up(kF, 50), Down(kC, 50)}},
         {"Freeze", "Capture"}},
        {"the same key again at another time is a new press",
         {0, kR, 0, 0},
         {{Down(kR, 10), Up(kR, 50), Down(kR, 51)}},
         {"Record", "Record"}},
        {"without times a release and a press are two presses",
         {0, kR, 0, 0},
         {{Down(kR, 0), Up(kR, 0), Down(kR, 0)}},
         {"Record", "Record"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some sequences end with a key still down, so each case needs a new object, or that key
        // would block the next case.
        QuickKeys keys;
        for (int i = 0; i < kQuickActionCount; ++i)
            keys.setCode(static_cast<QuickAction>(i), c.codes[i]);
        std::vector<std::string> actions;
        for (const auto &group : c.events)
            for (const QuickKeyEvent &event : group) {
                const QuickKeys::Outcome outcome = keys.onKey(event);
                // No case calls configStart, so an event must never be taken as an assignment.
                EXPECT_FALSE(outcome.assigned);
                for (QuickAction action : outcome.actions)
                    actions.push_back(Name(action));
            }
        EXPECT_EQ(actions, c.actions);
    }
}

TEST(QuickKeys, ConfigStartTakesTheFirstKeyWithACodeAndASecondClickStopsWaiting)
{
    QuickKeys keys;
    EXPECT_TRUE(keys.configStart(QuickAction::Record));
    // The state tells which action is waiting for a key, 2 for Record; 0 means none is.
    EXPECT_EQ(keys.configState(), 2);
    // Neither a key without a code nor a repeat is taken; nothing is called.
    for (const QuickKeyEvent &event : {Down(0), Up(0), QuickKeyEvent{kF, true, true}}) {
        const QuickKeys::Outcome outcome = keys.onKey(event);
        EXPECT_FALSE(outcome.assigned);
        EXPECT_TRUE(outcome.actions.empty());
    }
    EXPECT_EQ(keys.configState(), 2);

    const QuickKeys::Outcome taken = keys.onKey(Down(0x10));
    // This has to be an ASSERT: it leaves the test before the next line would dereference an empty
    // optional.
    ASSERT_TRUE(taken.assigned);
    EXPECT_EQ(*taken.assigned, QuickAction::Record);
    // The key that has just become Record's must not also start a recording with the same press.
    EXPECT_TRUE(taken.actions.empty());
    EXPECT_EQ(keys.code(QuickAction::Record), 0x10);
    EXPECT_EQ(keys.configState(), 0);

    // A release is taken too; clicked twice, the button stops waiting.
    EXPECT_TRUE(keys.configStart(QuickAction::WhiteBalance));
    EXPECT_EQ(keys.onKey(Up(kC)).assigned, QuickAction::WhiteBalance);
    EXPECT_EQ(keys.code(QuickAction::WhiteBalance), kC);
    EXPECT_TRUE(keys.configStart(QuickAction::Capture));
    EXPECT_FALSE(keys.configStart(QuickAction::Capture));
    EXPECT_EQ(keys.configState(), 0);
    // No key arrived between the two clicks, so the code is still the unset 0.
    EXPECT_EQ(keys.code(QuickAction::Capture), 0);
}

} // namespace
