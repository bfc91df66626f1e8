/*
 * Builds a window of buttons that act on the simulated HID kernel and cameras, and keeps its
 * labels in step with them. The constructor adds a box for each HID role the kernel has, then one
 * for each camera. Clicks and keys go straight to the kernel or the cameras; what the window shows
 * comes back by polling, through refresh(), which a timer and several click handlers call. The
 * window keeps only references to both, so they must outlive it.
 */
#include "hid/widgets/SimulatedDevicesWindow.h"

#include "hid/HidDeviceTable.h"
#include "hid/sim/SimulatedHidKernel.h"
#include "platform/SimulatedCameraControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace divari {

namespace {

// Also the longest the labels normally lag behind a change made outside this window.
constexpr int kRefreshMs = 200;

QString Hex(const std::vector<uint8_t> &bytes)
{
    // The empty text marks the first byte, which gets no space before it: bytes 5 and 1 give "05
    // 01".
    QString text;
    for (uint8_t byte : bytes)
        text += QString::asprintf(text.isEmpty() ? "%02X" : " %02X", byte);
    return text;
}

struct StatusButton {
    uint8_t code;
    const char *label;
};
constexpr StatusButton kStatusButtons[] = {
    {1, "Acknowledge"},      {2, "Type"}, {3, "Mode"}, {4, "Frequency"}, {5, "Sync"}, {6, "Brightness"},
    {7, "Manual frequency"},
};

} // namespace

SimulatedDevicesWindow::SimulatedDevicesWindow(SimulatedHidKernel &kernel, QWidget *parent)
    : SimulatedDevicesWindow(&kernel, nullptr, parent)
{
}

// Defined here because noHid_ needs the complete SimulatedHidKernel to delete it, and the header
// only declares that class.
SimulatedDevicesWindow::~SimulatedDevicesWindow() = default;

// A null kernel is replaced by one built with no roles, so the rest of the code can use kernel_
// without a null check. This needs noHid_ declared before kernel_ in the class, since members are
// initialised in that order. cameras may stay null; addCameraRows() then adds nothing.
SimulatedDevicesWindow::SimulatedDevicesWindow(SimulatedHidKernel *kernel, SimulatedCameraControls *cameras,
                                               QWidget *parent)
    : QWidget(parent, Qt::Window),
      noHid_(kernel ? nullptr : std::make_unique<SimulatedHidKernel>(std::vector<HidRole>{})),
      kernel_(kernel ? *kernel : *noHid_), cameras_(cameras)
{
    setWindowTitle(QStringLiteral("Simulated devices"));
    setObjectName(QStringLiteral("SimulatedDevicesWindow"));
    auto *layout = new QVBoxLayout(this);

    const auto addPlug = [this](QGridLayout *grid, HidRole kind, int row) {
        auto *plug = new QPushButton(this);
        // The click asks the kernel for the state instead of trusting the label, which may be up
        // to one refresh old.
        connect(plug, &QPushButton::clicked, this, [this, kind] {
            if (kernel_.plugged(kind))
                kernel_.unplug(kind);
            else
                kernel_.plug(kind);
            refresh();
        });
        // Registered so that refresh() can set its text; until the call at the end of the
        // constructor the button is blank.
        plugButtons_[kind] = plug;
        grid->addWidget(plug, row, 0);
    };

    if (kernel_.has(HidRole::FootSwitch)) {
        auto *box = new QGroupBox(QStringLiteral("Foot switch"), this);
        auto *grid = new QGridLayout(box);
        addPlug(grid, HidRole::FootSwitch, 0);
        const std::pair<uint8_t, const char *> pedals[] = {{kPedal1Report, "Pedal 5"},
                                                           {kPedal2Report, "Pedal 6"}};
        int column = 1;
        for (const auto &[report, label] : pedals) {
            auto *button = new QPushButton(QString::fromLatin1(label), box);
            button->setToolTip(QStringLiteral("Pressed while held (also F%1)").arg(report));
            // Pressed and released are wired separately, not as one click, so the pedal stays down
            // for as long as the mouse button does.
            connect(button, &QPushButton::pressed, this, [this, report] { pedal(report, true); });
            connect(button, &QPushButton::released, this, [this, report] { pedal(report, false); });
            grid->addWidget(button, 0, column++);
        }
        layout->addWidget(box);
    }
    if (kernel_.has(HidRole::CameraKey)) {
        auto *box = new QGroupBox(QStringLiteral("Camera head"), this);
        auto *grid = new QGridLayout(box);
        addPlug(grid, HidRole::CameraKey, 0);
        auto *key = new QPushButton(QStringLiteral("Camera key"), box);
        connect(key, &QPushButton::pressed, this, [this] {
            kernel_.send(HidRole::CameraKey, {kCameraKeyReport, 1});
        });
        connect(key, &QPushButton::released, this, [this] {
            kernel_.send(HidRole::CameraKey, {kCameraKeyReport, 0});
        });
        grid->addWidget(key, 0, 1);
        layout->addWidget(box);
    }
    if (kernel_.has(HidRole::Strobe)) {
        auto *box = new QGroupBox(QStringLiteral("Strobe light"), this);
        auto *grid = new QGridLayout(box);
        addPlug(grid, HidRole::Strobe, 0);
        grid->addWidget(new QLabel(QStringLiteral("Send status:"), box), 1, 0);
        int index = 0;
        for (const StatusButton &status : kStatusButtons) {
            auto *button = new QPushButton(QString::fromLatin1(status.label), box);
            // A copy for the lambda to capture, since the click comes long after the loop variable
            // is gone.
            const uint8_t code = status.code;
            connect(button, &QPushButton::clicked, this, [this, code] {
                kernel_.sendStrobeStatus(code);
                refresh();
            });
            // Four buttons to a row from column 1: index 4, "Sync", lands in row 2, column 1. Rows
            // 1 and 2 have room for eight; a ninth would run into the "Send frame:" row.
            grid->addWidget(button, 1 + index / 4, 1 + index % 4);
            ++index;
        }
        // Frames a real light sends on its own: the frequency it works at,
        // and a manual frequency set on the light itself.
        grid->addWidget(new QLabel(QStringLiteral("Send frame:"), box), 3, 0);
        const struct {
            const char *label;
            uint8_t code;
            uint16_t value;
        } frames[] = {{"220 Hz automatic", SimulatedStrobe::kFrequencyCode, 220},
                      {"300 Hz automatic", SimulatedStrobe::kFrequencyCode, 300},
                      {"Manual 500 Hz", 7, 500}};
        index = 0;
        for (const auto &f : frames) {
            auto *button = new QPushButton(QString::fromLatin1(f.label), box);
            // Built once and copied into the lambda, with the sum already in place. For 300 Hz the
            // bytes after the identifier start 04 01 2C.
            const std::vector<uint8_t> frame = StrobeFrame(kStrobeStatusReport, f.code, f.value);
            connect(button, &QPushButton::clicked, this, [this, frame] {
                kernel_.send(HidRole::Strobe, frame);
                refresh();
            });
            grid->addWidget(button, 3, 1 + index++);
        }
        strobeFrames_ = new QPlainTextEdit(box);
        strobeFrames_->setReadOnly(true);
        strobeFrames_->setObjectName(QStringLiteral("StrobeFrames"));
        strobeFrames_->setMaximumBlockCount(static_cast<int>(SimulatedHidKernel::kFramesKept));
        grid->addWidget(new QLabel(QStringLiteral("Last frames:"), box), 4, 0);
        grid->addWidget(strobeFrames_, 4, 1, 1, 4);
        layout->addWidget(box);
    }
    addCameraRows(layout);
    // Takes up the spare height, so the boxes stay together at the top of a tall window.
    layout->addStretch();

    // The strobe's answers and a hang-up come from the channels' threads:
    // the window looks again now and then rather than being called from them.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &SimulatedDevicesWindow::refresh);
    refreshTimer_->start();
    // Fills in the labels and the frame list at once instead of leaving them blank until the first
    // tick.
    refresh();
}

// Null for a device the kernel does not simulate, as it never got a plug button.
QPushButton *SimulatedDevicesWindow::plugButton(HidRole kind) const
{
    const auto it = plugButtons_.find(kind);
    return it == plugButtons_.end() ? nullptr : it->second;
}

void SimulatedDevicesWindow::refresh()
{
    refreshCameras();
    for (const auto &[kind, button] : plugButtons_)
        button->setText(kernel_.plugged(kind) ? QStringLiteral("Unplug") : QStringLiteral("Plug"));
    // Null when the kernel has no strobe, as its box was then not built.
    if (strobeFrames_) {
        QString text;
        for (const SimulatedHidFrame &frame : kernel_.strobeFrames())
            text += (frame.fromDevice ? QStringLiteral("light  > ") : QStringLiteral("program> ")) +
                    Hex(frame.bytes) + QLatin1Char('\n');
        if (strobeFrames_->toPlainText() != text)
            strobeFrames_->setPlainText(text);
    }
}

// The rows are pushed in camera order, so cameraRows_[i] belongs to camera i; refreshCameras()
// relies on that. The count is read once, here, so the set of rows is fixed from then on.
void SimulatedDevicesWindow::addCameraRows(QLayout *layout)
{
    if (!cameras_)
        return;
    for (int index = 0; index < cameras_->cameraCount(); ++index) {
        const QString name = QString::fromStdString(cameras_->cameraName(index));
        auto *box = new QGroupBox(QStringLiteral("Camera \"%1\"").arg(name), this);
        box->setObjectName(QStringLiteral("Camera%1").arg(index));
        auto *grid = new QGridLayout(box);
        CameraRow row;
        row.plug = new QPushButton(box);
        connect(row.plug, &QPushButton::clicked, this, [this, index] {
            if (cameras_->plugged(index))
                cameras_->unplug(index);
            else
                cameras_->replug(index);
            refreshCameras();
        });
        grid->addWidget(row.plug, 0, 0);
        row.stall = new QPushButton(QStringLiteral("Stall"), box);
        row.stall->setCheckable(true);
        row.stall->setToolTip(QStringLiteral("No frames while pressed in"));
        // toggled also fires when code changes the check state, which is why refreshCameras()
        // blocks signals around its own changes.
        connect(row.stall, &QPushButton::toggled, this,
                [this, index](bool stalled) { cameras_->stall(index, stalled); });
        grid->addWidget(row.stall, 0, 1);
        auto *still = new QPushButton(QStringLiteral("Still button"), box);
        connect(still, &QPushButton::clicked, this, [this, index] { cameras_->pressStill(index); });
        grid->addWidget(still, 0, 2);
        for (int button = 1; button <= 2; ++button) {
            auto *head = new QPushButton(QStringLiteral("Head button %1").arg(button), box);
            head->setToolTip(QStringLiteral("Held while the mouse button is"));
            connect(head, &QPushButton::pressed, this,
                    [this, index, button] { cameras_->holdHeadButton(index, button); });
            // Button 0 stands for none held, so letting go of either head button clears the hold.
            connect(head, &QPushButton::released, this,
                    [this, index] { cameras_->holdHeadButton(index, 0); });
            grid->addWidget(head, 1, button - 1);
        }
        row.marker = new QPushButton(QStringLiteral("Marker"), box);
        row.marker->setCheckable(true);
        row.marker->setToolTip(
            QStringLiteral("The capture box's button marker in every frame while pressed in"));
        connect(row.marker, &QPushButton::toggled, this,
                [this, index](bool shown) { cameras_->showMarker(index, shown); });
        grid->addWidget(row.marker, 1, 2);
        layout->addWidget(box);
        // The row holds plain pointers and may be copied freely; the widgets themselves belong to
        // the box.
        cameraRows_.push_back(row);
    }
}

// Without cameras there are no rows, so the loop never touches the null cameras_.
void SimulatedDevicesWindow::refreshCameras()
{
    for (std::size_t i = 0; i < cameraRows_.size(); ++i) {
        const int index = static_cast<int>(i);
        const bool plugged = cameras_->plugged(index);
        const CameraRow &row = cameraRows_[i];
        row.plug->setText(plugged ? QStringLiteral("Unplug") : QStringLiteral("Re-plug"));
        // An unplug ends the stall, the held buttons and the marker.
        const QSignalBlocker stallQuiet(row.stall);
        // Read back from the camera, so a stall that was ended elsewhere also pops the button out.
        // Unblocked, this would call stall() again from within the refresh.
        row.stall->setChecked(cameras_->stalled(index));
        row.stall->setEnabled(plugged);
        const QSignalBlocker markerQuiet(row.marker);
        // While the camera is plugged in, the button keeps the user's choice; only an unplug
        // clears it here.
        if (!plugged)
            row.marker->setChecked(false);
        row.marker->setEnabled(plugged);
    }
}

// Shared by the mouse buttons and the keys. Byte 0 is the pedal and byte 1 is 1 for down or 0 for
// up, the layout FootSwitchLatches describes.
void SimulatedDevicesWindow::pedal(uint8_t report, bool pressed)
{
    kernel_.send(HidRole::FootSwitch, {report, static_cast<uint8_t>(pressed ? 1 : 0)});
}

void SimulatedDevicesWindow::keyPressEvent(QKeyEvent *event)
{
    // A held key repeats: only the first press and the real release count.
    if ((event->key() == Qt::Key_F5 || event->key() == Qt::Key_F6) && kernel_.has(HidRole::FootSwitch)) {
        // Passed on, the repeats would look like the pedal being released and pressed again, and
        // one held key would act many times. They are still consumed here, not handed to QWidget.
        if (!event->isAutoRepeat())
            pedal(event->key() == Qt::Key_F5 ? kPedal1Report : kPedal2Report, true);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Must map the keys to pedals just as keyPressEvent() does, or a pedal would be pressed and never
// released.
void SimulatedDevicesWindow::keyReleaseEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_F5 || event->key() == Qt::Key_F6) && kernel_.has(HidRole::FootSwitch)) {
        if (!event->isAutoRepeat())
            pedal(event->key() == Qt::Key_F5 ? kPedal1Report : kPedal2Report, false);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

} // namespace divari
