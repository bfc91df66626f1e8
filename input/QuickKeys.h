#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace divari {

// The four actions a quick key can start; the index is the action's place in
// the stored codes and among the Option tab's edits and buttons.
enum class QuickAction : uint8_t { Capture = 0, Record = 1, Freeze = 2, WhiteBalance = 3 };
inline constexpr int kQuickActionCount = 4;

// The Windows virtual-key code of a Qt key, so that the codes stored in the
// settings keep their meaning: A 0x41, F1 0x70, Shift 0x10, keypad 0 0x60.
// `keypad` tells the keypad's keys from the main block's. 0 for a key that
// has no code.
uint8_t VirtualKeyCode(int qtKey, bool keypad);

// A key press or release as the quick-key logic sees it.
struct QuickKeyEvent {
    uint8_t code = 0; // 0: the key has no code
    bool pressed = false;
    bool autoRepeat = false; // one half of the window system's repeat pair, marked as such
    // The window system's time of the event in milliseconds; 0 when unknown.
    uint64_t time = 0;
};

// The quick keys of the main window: the code of each action's key, the
// action whose key is being configured, and whether a key is held.
class QuickKeys {
public:
    struct Outcome {
        // A key was taken for the action being configured.
        std::optional<QuickAction> assigned;
        // The actions to call, in this order.
        std::vector<QuickAction> actions;
    };

    // Config Start of `action`: true when the button now waits for a key,
    // false when a second click ended the wait.
    bool configStart(QuickAction action);
    // 0 idle, 1..4 the action (index + 1) whose key is awaited.
    uint8_t configState() const { return configState_; }
    void setConfigState(uint8_t state) { configState_ = state; }

    uint8_t code(QuickAction action) const { return codes_[index(action)]; }
    void setCode(QuickAction action, uint8_t code) { codes_[index(action)] = code; }
    bool keyHeld() const { return held_; }

    // A key that the window hands to the quick keys (outside the Option tab,
    // or while a key is awaited).
    Outcome onKey(const QuickKeyEvent &event);

private:
    static std::size_t index(QuickAction action) { return static_cast<std::size_t>(action); }

    struct Release {
        uint8_t code = 0;
        uint64_t time = 0;
    };

    std::array<uint8_t, kQuickActionCount> codes_{};
    uint8_t configState_ = 0;
    bool held_ = false;
    // The key event before this one, when it was a release with a known time.
    std::optional<Release> lastRelease_;
};

} // namespace divari
