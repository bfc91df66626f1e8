#include "input/QuickKeys.h"

#include <QtCore/qnamespace.h>

#include <algorithm>
#include <utility>

namespace divari {

namespace {

// Keys of the main block, the modifiers and the special keys. Shifted
// symbols share the code of their key on a US keyboard, as Windows gives it.
constexpr std::pair<int, uint8_t> kCodes[] = {
    {Qt::Key_Backspace, 0x08},
    {Qt::Key_Tab, 0x09},
    {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},
    {Qt::Key_AltGr, 0x12},
    {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},
    {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},
    {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},
    {Qt::Key_Select, 0x29},
    {Qt::Key_Printer, 0x2A},
    {Qt::Key_Execute, 0x2B},
    {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F},
    {Qt::Key_ParenRight, 0x30},
    {Qt::Key_Exclam, 0x31},
    {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33},
    {Qt::Key_Dollar, 0x34},
    {Qt::Key_Percent, 0x35},
    {Qt::Key_AsciiCircum, 0x36},
    {Qt::Key_Ampersand, 0x37},
    {Qt::Key_Asterisk, 0x38},
    {Qt::Key_ParenLeft, 0x39},
    {Qt::Key_Meta, 0x5B},
    {Qt::Key_Super_L, 0x5B},
    {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},
    {Qt::Key_Sleep, 0x5F},
    {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Back, 0xA6},
    {Qt::Key_Forward, 0xA7},
    {Qt::Key_Refresh, 0xA8},
    {Qt::Key_Stop, 0xA9},
    {Qt::Key_Search, 0xAA},
    {Qt::Key_Favorites, 0xAB},
    {Qt::Key_HomePage, 0xAC},
    {Qt::Key_VolumeMute, 0xAD},
    {Qt::Key_VolumeDown, 0xAE},
    {Qt::Key_VolumeUp, 0xAF},
    {Qt::Key_MediaNext, 0xB0},
    {Qt::Key_MediaPrevious, 0xB1},
    {Qt::Key_MediaStop, 0xB2},
    {Qt::Key_MediaPlay, 0xB3},
    {Qt::Key_MediaTogglePlayPause, 0xB3},
    {Qt::Key_LaunchMail, 0xB4},
    {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Colon, 0xBA},
    {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},
    {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},
    {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
};

// Keys of the numeric keypad that have codes of their own there (its decimal
// key is 0x6E whether the layout prints a point or a comma). With Num
// Lock off the keypad sends the navigation keys, which keep their codes.
constexpr std::pair<int, uint8_t> kKeypadCodes[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},   {Qt::Key_Comma, 0x6E},
    {Qt::Key_Minus, 0x6D},    {Qt::Key_Period, 0x6E}, {Qt::Key_Slash, 0x6F},
};

uint8_t Find(const auto &table, int qtKey)
{
    const auto found =
        std::find_if(std::begin(table), std::end(table), [qtKey](const auto &e) { return e.first == qtKey; });
    return found == std::end(table) ? 0 : found->second;
}

} // namespace

uint8_t VirtualKeyCode(int qtKey, bool keypad)
{
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<uint8_t>(keypad ? 0x60 + (qtKey - Qt::Key_0) : qtKey);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<uint8_t>(qtKey); // the same 0x41..0x5A
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<uint8_t>(0x70 + (qtKey - Qt::Key_F1));
    if (keypad) {
        if (const uint8_t code = Find(kKeypadCodes, qtKey))
            return code;
    }
    return Find(kCodes, qtKey);
}

bool QuickKeys::configStart(QuickAction action)
{
    if (configState_ == 0) {
        configState_ = static_cast<uint8_t>(index(action) + 1);
        return true;
    }
    configState_ = 0;
    return false;
}

QuickKeys::Outcome QuickKeys::onKey(const QuickKeyEvent &event)
{
    Outcome outcome;
    // The window system's repeat of a held key comes as a release and a press;
    // taken as real ones, a held Record key would start and stop recordings.
    if (event.autoRepeat)
        return outcome;
    // Not every such pair comes marked: a press of the key just released, at
    // the very time of its release, is the same repeat. No hand is that fast.
    const std::optional<Release> before = std::exchange(lastRelease_, std::nullopt);
    if (event.pressed && before && before->code == event.code && before->time == event.time) {
        held_ = true;
        return outcome;
    }
    if (!event.pressed && event.time != 0)
        lastRelease_ = Release{event.code, event.time};
    if (configState_ != 0) {
        // A key without a code cannot be stored, and 0 means "no key": wait
        // for another.
        if (event.code == 0)
            return outcome;
        const auto action = static_cast<QuickAction>(configState_ - 1);
        setCode(action, event.code);
        configState_ = 0;
        outcome.assigned = action;
        return outcome;
    }
    if (!event.pressed) {
        held_ = false;
        return outcome;
    }
    if (held_)
        return outcome;
    held_ = true;
    if (event.code == 0)
        return outcome;
    for (QuickAction action :
         {QuickAction::Record, QuickAction::Freeze, QuickAction::Capture, QuickAction::WhiteBalance})
        if (code(action) == event.code)
            outcome.actions.push_back(action);
    return outcome;
}

} // namespace divari
