#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include <QPagedPaintDevice>
class QWidget;

namespace divari {

// Where a report page is printed: the device chosen in a print dialog and
// its name for messages. No device and nothing refused: the dialog was
// cancelled.
struct ReportPrintTarget {
    // Hands the drawn page to the printer once it is drawn: empty when the
    // printer took the job, else why not. None: the device itself prints.
    // First, so that what it holds outlives the device.
    std::function<QString()> submit;
    std::unique_ptr<QPagedPaintDevice> device;
    QString name;
    // Why the printer took no job before the page was drawn; empty otherwise.
    QString refused;
};

// The desktop services of the report. Null members take the real ones;
// tests script them so that nothing blocks and no real device is reached.
struct ReportServices {
    // File dialogs; each gives the chosen path, empty when cancelled.
    // A picture for a slot, opening in the save folder.
    std::function<QString(QWidget *parent, const QString &folder)> openPicture;
    // The name of a saved page, opening in the save folder.
    std::function<QString(QWidget *parent, const QString &folder)> savePage;
    // A template bitmap ("Select" of the Option tab).
    std::function<QString(QWidget *parent)> selectTemplate;
    // The print dialog and its printer.
    std::function<ReportPrintTarget(QWidget *parent)> choosePrinter;
    // The simulated printer is in use: the title says so.
    bool simulatedPrinter = false;
    // Starts a program without waiting for it (no shell); false when it
    // does not start.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    // The full path of an installed program, empty when there is none.
    std::function<QString(const QString &name)> findProgram;
    // The desktop id of the desktop's default application for a MIME type
    // (xdg-mime's answer), empty when there is none.
    std::function<QString(const QString &mimeType)> defaultApplication;
    // The available height of the screen a report opens on.
    std::function<int(QWidget *dialog)> screenHeight;
    // The wait before the page is printed or saved, so that it is wholly drawn.
    std::chrono::milliseconds outputDelay{2000};
};

} // namespace divari
