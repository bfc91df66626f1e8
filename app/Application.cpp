/*
 * Turns the command line and the environment into ProgramOptions, then builds the services those
 * options ask for and runs the main window on them. ParseProgramOptions comes first, and
 * InitInstance is for a true result only. InitInstance keeps every service as a local of its own
 * and hands the window bare pointers through MainWindowServices. The order of those locals is
 * therefore the order of lifetimes: what the window or another service uses is declared before its
 * user and destroyed after it.
 */
#include "app/Application.h"

#include "app/MainWindow.h"
#include "app/QtMessageService.h"
#include "dicom/dcmtk/DcmtkNetwork.h"
#include "dicom/outbox/OnDemandOutbox.h"
#include "dicom/outbox/Outbox.h"
#include "hid/hidraw/HidrawDevices.h"
#include "hid/hidraw/SystemHidOps.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "platform/CaptureBackend.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/UdevDeviceMonitor.h"
#include "platform/sim/SimulatedCameraNames.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "platform/v4l2/V4l2CaptureBackend.h"
#include "report/widgets/ReportOutput.h"
#include "settings/SettingsStore.h"
#include "storage/StorageServices.h"

#include <opencv2/core/utility.hpp>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <iostream>

namespace divari {

// The checks run in a fixed order: syntax, help, version, stray arguments, simulated devices,
// printer folder. Help and version end with status 0, a refusal with 2, and a true result leaves
// exitCode untouched. As help comes before the values are looked at, --help beside a wrong device
// name still prints the help.
bool ParseProgramOptions(const QStringList &arguments, ProgramOptions &options, int &exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Video-endoscopy workstation: live picture, stills, recordings, reports."));
    // An ordinary option here: parse() only records that it was given, and the printing and
    // leaving are done below.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help.")));
    parser.addVersionOption();
    const QCommandLineOption settingsFile(
        QStringLiteral("settings-file"),
        QStringLiteral("Keep the settings in <file> instead of the user's configuration folder."),
        QStringLiteral("file"));
    parser.addOption(settingsFile);
    const QCommandLineOption simulateCamera(
        QString::fromLatin1(kSimulateCameraOption),
        QStringLiteral("Add a simulated camera named <name> (repeatable; also %1=\"A;B\"). "
                       "The system's cameras are then not used.")
            .arg(QLatin1String(kSimulateCamerasVariable)),
        QStringLiteral("name"));
    parser.addOption(simulateCamera);
    const QCommandLineOption simulateMjpeg(
        QStringLiteral("simulate-mjpeg"),
        QStringLiteral("Simulated cameras send MJPEG (also %1=1).").arg(QLatin1String(kSimulateMjpegVariable)));
    parser.addOption(simulateMjpeg);
    const QCommandLineOption simulateHid(
        QString::fromLatin1(kSimulateHidOption),
        QStringLiteral(
            "Simulated HID devices instead of the system's: any of %1, ','-separated (also %2=\"A;B\").")
            .arg(QString::fromStdString(SimulatedHidKnownNames()), QLatin1String(kSimulateHidVariable)),
        QStringLiteral("devices"));
    parser.addOption(simulateHid);
    const QCommandLineOption showSimulatedDevices(
        QStringLiteral("show-simulated-devices"),
        QStringLiteral("Open the window that drives the simulated devices at start."));
    parser.addOption(showSimulatedDevices);
    const QCommandLineOption connect(
        QStringLiteral("connect"),
        QStringLiteral("Connect the first listed camera at start (the stored option is not changed)."));
    parser.addOption(connect);
    const QCommandLineOption plainFramePath(
        QString::fromLatin1(kPlainFramePathOption),
        QStringLiteral("Decode, colour and show camera frames the plain way: one thread, libjpeg-turbo and OpenCV "
                       "calls, normal priority (also %1=1).")
            .arg(QLatin1String(kPlainFramePathVariable)));
    parser.addOption(plainFramePath);
    const QCommandLineOption simulatePrinter(
        QStringLiteral("simulate-printer"),
        QStringLiteral("Print reports on a simulated printer: each page becomes <folder>/IMAGE-<n>.pdf "
                       "(also %1=<folder>).")
            .arg(QLatin1String(kSimulatePrinterVariable)),
        QStringLiteral("folder"));
    parser.addOption(simulatePrinter);

    // parse() hands an error back to the caller, where process() would print it in its own form
    // and end the process itself.
    if (!parser.parse(arguments)) {
        // Said as the program's other refusals are: its name first, the
        // option as typed, where to look.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.constFirst();
            // Qt gives the name without its dashes, so they are put back by length: x is shown as
            // -x, foo as --foo. Only the first of several unknown options is named.
            std::fprintf(stderr, "divari: unknown option '%s%s' (see --help)\n",
                         name.size() == 1 ? "-" : "--", qPrintable(name));
        } else {
            // Qt's text is a sentence of its own; without its full stop and first capital it fits
            // after the program's name. "Missing value after '--connect'." would become "divari:
            // missing value after '--connect' (see --help)".
            QString error = parser.errorText();
            if (error.endsWith(QLatin1Char('.')))
                error.chop(1);
            if (!error.isEmpty())
                error[0] = error[0].toLower();
            std::fprintf(stderr, "divari: %s (see --help)\n", qPrintable(error));
        }
        exitCode = 2;
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        // Qt writes this placeholder in the usage line as long as no application object exists, so
        // the help can also be printed before one is made.
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("divari"));
        std::printf("%s", qPrintable(help));
        exitCode = 0;
        return false;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        exitCode = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "divari: unexpected argument '%s' (see --help)\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        exitCode = 2;
        return false;
    }
    std::vector<std::string> hidValues;
    for (const QString &value : parser.values(simulateHid))
        hidValues.push_back(value.toStdString());
    const SimulatedHidChoice hid = ParseSimulatedHid(hidValues, qgetenv(kSimulateHidVariable).toStdString());
    if (!hid.error.empty()) {
        std::fprintf(stderr, "%s\n", hid.error.c_str());
        exitCode = 2;
        return false;
    }
    // Takes the whole command line and the variable, so that cameras named in either place count
    // in the check that follows.
    const std::vector<std::string> simulatedCameras =
        SimulatedCameraNames(arguments, qgetenv(kSimulateCamerasVariable));
    // One simulated device of either kind is enough. The lists are tested, not the options, so
    // devices that come from the environment count too.
    if (parser.isSet(showSimulatedDevices) && hid.devices.empty() && simulatedCameras.empty()) {
        std::fprintf(
            stderr, "divari: --show-simulated-devices needs simulated HID devices (--%s) or cameras (--%s)\n",
            kSimulateHidOption, kSimulateCameraOption);
        exitCode = 2;
        return false;
    }
    options.simulatedHid = hid.devices;
    options.showSimulatedDevices = parser.isSet(showSimulatedDevices);
    options.settingsFile = parser.value(settingsFile);
    options.simulatedCameras = simulatedCameras;
    // The option and the variable are joined by "or": the variable can switch this on without the
    // option, and nothing on the command line switches it off again. The plain frame path below
    // works the same way.
    options.simulateMjpeg =
        parser.isSet(simulateMjpeg) || SimulatedMjpegRequested(qgetenv(kSimulateMjpegVariable));
    options.connectAtStart = parser.isSet(connect);
    options.plainFramePath =
        parser.isSet(plainFramePath) || PlainFramePathRequested(qgetenv(kPlainFramePathVariable));
    // Here the option wins over the variable, even with an empty value, which is then refused
    // below. An empty or unset variable simply means the system's printers.
    options.simulatedPrinter = parser.isSet(simulatePrinter)
                                   ? parser.value(simulatePrinter)
                                   : QString::fromLocal8Bit(qgetenv(kSimulatePrinterVariable));
    // By now `options` is already filled in, so the caller must go by the result and not by what
    // the options hold.
    if (parser.isSet(simulatePrinter) && options.simulatedPrinter.isEmpty()) {
        std::fprintf(stderr, "divari: --simulate-printer needs a folder\n");
        exitCode = 2;
        return false;
    }
    return true;
}

namespace {

// The calling thread alone: no pool.
constexpr int kOpenCvThreads = 1;

} // namespace

ZUVIDAZ30Are::ZUVIDAZ30Are(ProgramOptions options) : options_(std::move(options)) {}

ZUVIDAZ30Are::~ZUVIDAZ30Are() = default;

// Builds from the bottom up: messages and settings, frame helper, cameras, HID devices, device
// monitor, DICOM, and the window last. It returns only after the event loop has ended and the
// window is destroyed; the services then go in the reverse order as the locals leave scope.
int ZUVIDAZ30Are::InitInstance()
{
    // OpenCV's pool is sized for the work, not the cores: the frame path's
    // speed code shares rows with its own helper, and what is left to
    // OpenCV (the recorder's colour conversion, the plain path, stills,
    // thumbnails) is a millisecond or less a call, where a worker a core
    // only spins between frames (docs/PERFORMANCE.md).
    cv::setNumThreads(kOpenCvThreads);
    // Made first because the settings store, the HID devices and the outbox all keep to this one
    // message service.
    QtMessageService messages;
    SettingsStore settings(options_.settingsFile.isEmpty() ? SettingsStore::defaultFilePath()
                                                          : options_.settingsFile,
                           messages);
    // One frame helper for every camera (there is one second core); none on
    // the plain path. It outlives the capture backend and the window.
    std::unique_ptr<HelperThread> frameHelper;
    if (!options_.plainFramePath)
        frameHelper = std::make_unique<HelperThread>();
    // Carries only a bare pointer to the helper, null on the plain path; frameHelper above keeps
    // the ownership.
    const FramePath framePath{options_.plainFramePath, frameHelper.get()};
    std::unique_ptr<CaptureBackend> capture;
    // One simulated camera is enough to leave the system's cameras out; the two kinds are never
    // mixed. The HID devices are chosen by their own list below, so simulated cameras can run
    // beside real HID devices and the other way round.
    if (options_.simulatedCameras.empty()) {
        V4l2BackendOptions v4l2;
        v4l2.framePath = framePath;
        capture = std::make_unique<V4l2CaptureBackend>(v4l2);
    } else {
        auto simulated =
            std::make_unique<SimulatedCaptureBackend>(options_.simulatedCameras, options_.simulateMjpeg);
        // Frames on time as a real camera's, also on a busy machine.
        simulated->setRaisesPriority(framePath.raisesPriority());
        capture = std::move(simulated);
    }
    std::unique_ptr<HidDevices> hid;
    if (options_.simulatedHid.empty())
        hid = std::make_unique<HidrawDevices>(SystemHidOps(), messages, std::cerr);
    else
        hid = std::make_unique<SimulatedHidDevices>(options_.simulatedHid, messages, std::cerr);

    MainWindowServices services;
    services.cpuInfoPath = options_.cpuInfoPath;
    services.messages = &messages;
    services.settings = &settings;
    services.capture = capture.get();
    services.hid = hid.get();
    services.framePath = framePath;
    // The system's device changes, when any device is the system's.
    DeviceChangeListeners systemDeviceChanges;
    std::unique_ptr<UdevDeviceMonitor> deviceMonitor;
    // With cameras and HID devices both simulated there is nothing of the system's to follow, and
    // no monitor is made. A monitor that fails to start is not fatal: the reason goes to stderr,
    // deviceChanges is left unset and the program carries on. The listeners are declared before
    // the monitor that reports to them, so they outlive it.
    if (options_.simulatedCameras.empty() || options_.simulatedHid.empty()) {
        deviceMonitor =
            std::make_unique<UdevDeviceMonitor>(systemDeviceChanges, UdevDeviceMonitor::ChooseSource());
        if (deviceMonitor->started())
            services.deviceChanges = &systemDeviceChanges;
        else
            std::cerr << "divari: device changes are not followed: " << deviceMonitor->error() << "\n";
    }
    if (!options_.simulatedPrinter.isEmpty()) {
        // A relative folder is resolved against the working directory now, once, so a later change
        // of directory cannot move the output. mkpath also creates missing parents.
        const QString folder = QDir(options_.simulatedPrinter).absolutePath();
        QDir().mkpath(folder);
        services.report.choosePrinter = SimulatedPrinter(folder);
        services.report.simulatedPrinter = true;
    }

    // DICOM: the network's thread starts with the first query or test and the
    // outbox is made once DICOM is first used. Both outlive the window.
    const QString outboxFolder = DefaultOutboxFolder();
    // A recording's MP4 is made beside the outbox while it is sent.
    DcmtkNetwork dicomNetwork(outboxFolder + QStringLiteral("/recordings"));
    // The function runs later, at the first use of DICOM, and captures by reference: outboxFolder
    // and messages must stay declared above the outbox.
    OnDemandOutbox dicomOutbox(outboxFolder,
                               [&] { return std::make_unique<Outbox>(outboxFolder, messages); });
    services.dicomNetwork = &dicomNetwork;
    services.dicomOutbox = &dicomOutbox;

    auto window = std::make_unique<DIVUZAV30Eze>(services);
    // The message service gets its parent before OnInitDialog, so that a message shown during the
    // set-up already belongs to the window.
    messages.setParentWindow(window.get());
    window->OnInitDialog();
    window->show();
    if (options_.showSimulatedDevices)
        window->ShowSimulatedDevices();
    // Skipped when no camera is listed, and when OnInitDialog has already got the stream thread
    // going, so a running stream is not connected a second time.
    if (options_.connectAtStart && window->deviceCount() > 0 && !window->streamThreadStarted())
        window->OnConnection();
    // Queued, so quit() runs from the event loop after the closing code has returned. It also
    // holds for a window closed before exec(): a direct quit() would have no loop to end then,
    // while the queued one is delivered once the loop runs.
    QObject::connect(window.get(), &DIVUZAV30Eze::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const int status = QApplication::exec();
    // The message service outlives the window and must not keep a pointer to it; a message raised
    // during the teardown then has no parent.
    messages.setParentWindow(nullptr);
    // Destroyed here, while every service it points to is still alive.
    window.reset();
    return status;
}

} // namespace divari
