#pragma once

#include <QString>

#include <map>
#include <vector>

class QWidget;

namespace divari {

// Controls of the factory check view, kept hidden; and the hidden combo.
constexpr int kIdHiddenCombo = 1058;
// "ReConnection": never shown; off while a reconnection runs.
constexpr int kIdReConnection = 1056;
constexpr int kIdFactoryFocusEdit = 1100;
constexpr int kIdHueImageShowCheck = 1108;
constexpr int kIdColorTestCheck = 1118;
constexpr int kIdCenterSettingCheck = 1119;

enum class ControlKind {
    Button,
    CheckBox,
    Label,
    GroupBox,
    Edit,
    ReadOnlyEdit,
    ComboBox,
    TabBar,
    TabPanel,
    ListView,
    Picture,     // a still picture (the logo)
    LivePicture, // a picture slot the live display draws into
};

// Which layout state shows a control.
enum class ControlGroup {
    Fixed,     // top bar, top-right buttons, save folder, bottom row
    Picture,   // picture slots of modes 0-2
    Thumbnail, // thumbnail panel
    Option,    // "Option" tab
    Factory,   // factory check, always hidden
};

struct ControlEntry {
    int id;
    ControlKind kind;
    const char *text;
    ControlGroup group;
};

// Every control of the main window, in creation order (a group box before the
// controls it frames, so that they lie above it).
const std::vector<ControlEntry> &MainControlEntries();

// The window's controls by id.
class ControlMap {
public:
    // Creates every control of the table as a child of `parent`.
    void create(QWidget *parent);

    QWidget *widget(int id) const;
    template <typename T> T *get(int id) const { return qobject_cast<T *>(widget(id)); }

    std::vector<int> idsOf(ControlGroup group) const;
    void setGroupVisible(ControlGroup group, bool visible) const;

private:
    std::map<int, QWidget *> widgets_;
};

} // namespace divari
