// The connection of the examination's camera: the stream thread, the stall
// rule, and the reconnection that tears the stream down and builds it again.
#include "examination/Examination.h"

#include "capture/CaptureSession.h"
#include "capture/ReconnectTarget.h"
#include "capture/SharedState.h"
#include "capture/StallRule.h"
#include "models/CameraModels.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace divari {

namespace {

QString ConnectionFailedText(const std::string &name, int error)
{
    const QString reason = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                      : QStringLiteral("the system gave no reason");
    return QStringLiteral("The camera \"%1\" could not be started: %2.\n"
                          "Close any other program that uses it, or plug it in again, "
                          "then press \"Connection\".")
        .arg(QString::fromStdString(name), reason);
}

} // namespace

bool Examination::Connectable()
{
    // One connection at a time. A stream thread whose camera failed has
    // ended and gives way to a retry.
    if (pThread_GetStream.started()) {
        if (m_bStreamRun)
            return false;
        JoinThread(pThread_GetStream, "error : pThread_GetStream");
    }
    return !closing_;
}

bool Examination::Connect(const CaptureDeviceInfo &device, int modelIndex)
{
    if (!Connectable())
        return false;
    const CameraModel &model = g_CameraModels[modelIndex];
    shared_.g_bSdPicture = model.sdPicture;
    m_bStreamRun = 1;
    connectedModel_ = modelIndex;
    pThread_GetStream.start([this, device, modelIndex] { RunStreamThread(device, modelIndex); },
                            services_.framePath.raisesPriority() ? ThreadPriority::Highest
                                                                 : ThreadPriority::Normal,
                            [this](RaisedPriority got) { StreamThreadRaised(got); });
    return true;
}

void Examination::Disconnect()
{
    EndStreamThread();
    JoinThread(pThread_GetStream, "error : pThread_GetStream");
    session_->Teardown();
}

void Examination::RunStreamThread(CaptureDeviceInfo device, int modelIndex)
{
    const GraphBuildResult built = session_->BuildGraph(device, modelIndex);
    if (!built.running) {
        // Nothing streams: the thread ends, and the user hears why and gets
        // "Connection" back for another try.
        m_bStreamRun = 0;
        PostQueued(context_.get(),
                   [this, name = device.name, error = built.error] { ConnectionFailed(name, error); });
        return;
    }
    PostQueued(context_.get(), [this, built] {
        // A device that did not open chose no size: the last one stays.
        events_.connected(QSize(built.captureWidth, built.captureHeight));
        if (m_bStreamRun)
            SelectCameraButtonMechanism();
    });
    OnCoreThread([this] { events_.streaming(true); });
    while (m_bStreamRun) {
        if (!RunReconnectRequest())
            WaitForStreamWork();
    }
    OnCoreThread([this] { events_.streaming(false); });
}

void Examination::ConnectionFailed(const std::string &name, int error)
{
    // A later press has connected again meanwhile.
    if (closing_ || m_bStreamRun)
        return;
    events_.connectionFailed(name);
    services_.messages->showMessage(ConnectionFailedText(name, error), MessageIcon::Error);
}

void Examination::StreamThreadRaised(RaisedPriority got)
{
    if (got == RaisedPriority::RealTime)
        return;
    const QString text = got == RaisedPriority::Nicer
                             ? QStringLiteral("Real-time priority was refused: the camera's stream thread "
                                              "runs at nice -5, so a busy machine can delay frames.")
                             : QStringLiteral("Real-time priority was refused: the camera's stream thread "
                                              "runs at normal priority, so a busy machine can delay frames.");
    PostQueued(context_.get(), [this, text] {
        if (realtimeRefusalTold_)
            return;
        realtimeRefusalTold_ = true;
        events_.problem(text);
    });
}

void Examination::StallCheck(int32_t frames)
{
    // A reconnection under way drops every frame; its seconds are not silent
    // ones of the camera.
    if (reconnecting_)
        return;
    if (StallTick(frames, m_nStallCount))
        Reconnect();
}

void Examination::ReconnectCameraBack()
{
    m_nStallCount = 0;
    Reconnect();
}

void Examination::Reconnect()
{
    if (!m_bStreamRun || closing_ || reconnecting_)
        return;
    reconnecting_ = true;
    events_.reconnectionStarted();
    // The grabber drops frames from here until the rebuild is done.
    shared_.g_bStreamPause = 1;

    session_->withDevice([this](CaptureDevice &device) { connectedId_ = device.info().id; });
    // The model of the camera about to be opened, and those of its control
    // devices that went away opened again before the rebuild applies the
    // model's configuration.
    const ReconnectCamera camera =
        services_.reconnectCamera ? services_.reconnectCamera() : ReconnectCamera{};
    ReconnectRequest request;
    request.name = camera.name;
    request.previousId = connectedId_;
    request.listed = camera.listed;
    request.modelIndex = camera.modelIndex;
    {
        std::lock_guard lock(reconnectRequestMutex_);
        reconnectRequest_ = std::move(request);
    }
    streamWork_.notify_all();
}

void Examination::WaitForStreamWork()
{
    std::unique_lock lock(reconnectRequestMutex_);
    streamWork_.wait(lock, [this] { return reconnectRequest_.has_value() || !m_bStreamRun; });
}

void Examination::EndStreamThread()
{
    {
        std::lock_guard lock(reconnectRequestMutex_);
        m_bStreamRun = 0;
    }
    streamWork_.notify_all();
}

// The stream thread sleeps until a reconnection is asked for: a teardown
// that waits for the camera's own thread, and an open that may block, do
// not stop the window.
// The teardown runs without g_FrameMutex: the camera's thread may be waiting
// for it.
bool Examination::RunReconnectRequest()
{
    std::optional<ReconnectRequest> request;
    {
        std::lock_guard lock(reconnectRequestMutex_);
        request.swap(reconnectRequest_);
    }
    if (!request)
        return false;
    GraphBuildResult built;
    std::string id;
    {
        std::lock_guard reconnectLock(g_ReconnectMutex);
        session_->Teardown();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // No known camera listed: frames stay dropped until a reconnection
        // finds one.
        if (request->listed) {
            const std::optional<CaptureDeviceInfo> target =
                ReconnectTarget(services_.capture->listDevices(), request->name, request->previousId);
            if (target) {
                built = session_->BuildGraph(*target, request->modelIndex);
                id = target->id;
            }
            shared_.g_bStreamPause = 0;
        }
    }
    PostQueued(context_.get(), [this, built, id] { FinishReconnect(built, id); });
    return true;
}

void Examination::FinishReconnect(const GraphBuildResult &built, const std::string &id)
{
    reconnecting_ = false;
    ++reconnections_;
    if (closing_)
        return;
    if (built.running)
        connectedId_ = id;
    events_.reconnected(built.running, QSize(built.captureWidth, built.captureHeight));
}

} // namespace divari
