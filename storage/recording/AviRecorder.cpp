#include "storage/recording/AviRecorder.h"

#include "storage/recording/AviFrameQueue.h"
#include "storage/recording/BackgroundSync.h"
#include "storage/recording/RecordingTimeline.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace divari {

namespace {

// Frames not yet handed to the file are what a crash of the program costs;
// frames not yet synced are what a power loss costs.
constexpr std::chrono::milliseconds kFlushInterval{250};
constexpr std::chrono::milliseconds kSyncInterval{1000};
// How long the writer sleeps without frames before it looks at the clock.
constexpr std::chrono::milliseconds kIdleWait{100};

} // namespace

struct AviRecorder::Session {
    Session(int depth, cv::Size recordSize) : queue(depth, recordSize) {}

    AviFrameQueue queue;
    std::function<QString()> placeFile;
    double fps = 30.0;
    bool resize = false;
    std::function<void()> onWriterStarted;
    std::function<void()> onOpenFailed;
    std::function<void(QString, int)> onWriteFailed;
    std::function<void(QString)> onFinished;
    std::function<void(uint64_t)> onFlushed;
    std::function<void(uint64_t)> onFramesLost;
    std::function<void(QString)> onEmptyRemoved;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::steady_clock::time_point startedAt;
    // Set by the first stop() (before the queue closes), read by the writer
    // once the queue is drained.
    std::atomic<bool> stopped{false};
    std::atomic<std::chrono::steady_clock::rep> stoppedAt{0};

    mutable std::mutex pathMutex;
    QString path;
    QString name;

    std::atomic<uint64_t> written{0};
    std::atomic<int> exitCode{1};
    std::atomic<bool> finished{false};
};

AviRecorder::AviRecorder() : AviRecorder(AviH264Options{}) {}

AviRecorder::AviRecorder(AviH264Options options, int queueDepth)
    : options_(std::move(options)), queueDepth_(queueDepth),
      now_([] { return std::chrono::steady_clock::now(); })
{
}

// The order matters: without stop() the writer would go on waiting for frames and the join would
// not return. The thread uses members of this object, so it has to be gone before they are.
AviRecorder::~AviRecorder()
{
    stop();
    waitFinished();
}

int AviRecorder::QueueDepthFor(double fps)
{
    if (!(fps > 0) || !std::isfinite(fps))
        return kQueueDepth;
    return std::max(kQueueDepth, static_cast<int>(std::ceil(std::min(fps, 1000.0) * kQueueSeconds)));
}

// One side above its limit is enough, and the size is replaced as a whole, not in proportion: 1024
// x 768 becomes 1280 x 720 because 768 is above 720.
cv::Size AviRecorder::RecordingSize(cv::Size captureSize)
{
    if (captureSize.width > kMaxWidth || captureSize.height > kMaxHeight)
        return {kMaxWidth, kMaxHeight};
    return captureSize;
}

bool AviRecorder::start(const RecordingStart &start)
{
    if (start.captureSize.width <= 0 || start.captureSize.height <= 0)
        return false;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (current_ && !current_->queue.closed())
            return false;
        const cv::Size size = RecordingSize(start.captureSize);
        session = std::make_shared<Session>(queueDepth_ > 0 ? queueDepth_ : QueueDepthFor(start.fps), size);
        session->placeFile = start.placeFile;
        session->fps = start.fps;
        session->resize = size != start.captureSize;
        session->onWriterStarted = onWriterStarted_;
        session->onOpenFailed = onOpenFailed_;
        session->onWriteFailed = onWriteFailed_;
        session->onFinished = onFinished_;
        session->onFlushed = onFlushed_;
        session->onFramesLost = onFramesLost_;
        session->onEmptyRemoved = onEmptyRemoved_;
        session->now = now_;
        session->startedAt = now_();
        current_ = session;
    }
    writer_ = std::thread([this, session, previous = std::move(writer_)]() mutable {
        // One file at a time: the previous recording closes first.
        if (previous.joinable())
            previous.join();
        AviWriterThread(*session);
        session->finished = true;
    });
    return true;
}

void AviRecorder::offerFrame(const cv::Mat &frame)
{
    // Stamped here, as it arrives: the writer may take it much later.
    const std::shared_ptr<Session> session = current();
    if (session && !session->queue.closed())
        session->queue.offer(frame, session->now());
}

AviRecorder::FrameReservation AviRecorder::reserveFrame(cv::Size captureSize)
{
    std::shared_ptr<Session> session = current();
    if (!session || session->queue.closed())
        return {};
    if (captureSize != session->queue.slotSize())
        return {nullptr, true};
    cv::Mat *buffer = session->queue.reserve();
    if (buffer)
        filling_ = std::move(session);
    return {buffer, false};
}

void AviRecorder::commitFrame()
{
    if (!filling_)
        return;
    filling_->queue.commit(filling_->now());
    filling_.reset();
}

void AviRecorder::stop()
{
    if (const std::shared_ptr<Session> session = current()) {
        if (!session->queue.closed() && !session->stopped.load()) {
            session->stoppedAt = session->now().time_since_epoch().count();
            session->stopped = true;
        }
        session->queue.close();
    }
}

void AviRecorder::AviWriterThread(Session &session)
{
    if (session.onWriterStarted)
        session.onWriterStarted();
    const QString path = session.placeFile ? session.placeFile() : QString();
    {
        std::lock_guard lock(session.pathMutex);
        session.path = path;
        session.name = QFileInfo(path).fileName();
    }
    SetUnfinished(path);
    AviH264Writer writer(options_);
    std::string error;
    if (path.isEmpty()
        || !writer.open(QFile::encodeName(path).toStdString(), session.fps, session.queue.slotSize(), &error)) {
        // Frames offered from now on are dropped, not counted.
        session.queue.releaseBuffers();
        RemoveIfEmpty(path);
        SetUnfinished(QString());
        session.exitCode = -1;
        if (session.onOpenFailed)
            session.onOpenFailed();
        return;
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point lastFlush = Clock::now();
    Clock::time_point lastSync = lastFlush;
    uint64_t flushed = 0;
    // The last hand-over not yet told: its frames, and the bytes handed
    // over by then.
    uint64_t toReport = 0;
    uint64_t reportAt = 0;
    RecordingTimeline timeline(session.fps, session.startedAt);
    BackgroundSync syncer(writer.fileOps(), writer.fileDescriptor());
    const auto failed = [&writer, &syncer] { return writer.fileError() != 0 || syncer.error() != 0; };
    while (!failed()) {
        if (const cv::Mat *frame = session.queue.front(kIdleWait)) {
            // A frame that fails to encode is not retried; the next ones are
            // still written, at their own places.
            writer.write(*frame, timeline.place(session.queue.frontArrival()));
            session.queue.pop();
            if (writer.fileError() != 0)
                break;
            ++session.written;
            ++newFramesWritten_;
        } else if (session.queue.drained()) {
            break;
        }
        const uint64_t written = session.written.load();
        const Clock::time_point now = Clock::now();
        if (written != flushed && now - lastFlush >= kFlushInterval) {
            writer.handOver();
            if (now - lastSync >= kSyncInterval) {
                syncer.request();
                lastSync = now;
            }
            lastFlush = now;
            flushed = written;
            reportAt = writer.bytesHandedOver();
            toReport = written;
        }
        // Told once the file has taken them: the file's own thread may
        // still wait for the drive.
        if (toReport != 0 && writer.bytesInFile() >= reportAt) {
            if (session.onFlushed && !failed())
                session.onFlushed(toReport);
            toReport = 0;
        }
    }
    // A failed write ends the recording as stop() does; what is queued is
    // not waited for.
    session.queue.close();
    syncer.stop();
    const int syncError = syncer.error();
    // A recording lasts until its stop, frames or not.
    int64_t length = 0;
    if (writer.fileError() == 0 && syncError == 0 && session.stopped.load()) {
        const std::chrono::steady_clock::time_point stoppedAt{
            std::chrono::steady_clock::duration(session.stoppedAt.load())};
        length = timeline.finish(stoppedAt);
    }
    writer.close(length);
    const int fileError = writer.fileError() != 0 ? writer.fileError() : syncError;
    // A full drive cuts the file back to its last whole frame: the count is
    // what the file holds.
    if (fileError != 0)
        session.written = uint64_t(std::max<int64_t>(0, writer.framesWritten()));
    // The buffers are the recording's largest memory; the recorder keeps the
    // finished session for its figures.
    session.queue.releaseBuffers();
    if (fileError != 0)
        RemoveIfEmpty(path);
    SetUnfinished(QString());
    session.exitCode = fileError != 0 ? -2 : 0;
    if (fileError != 0 && session.onWriteFailed)
        session.onWriteFailed(path, fileError);
    if (session.written.load() == 0 && QFileInfo(path).isFile() && QFile::remove(path) &&
        session.onEmptyRemoved)
        session.onEmptyRemoved(path);
    if (session.onFinished)
        session.onFinished(path);
    // With the buffers released no offer is under way: the count is final.
    const uint64_t lost = session.queue.lost();
    if (const QString text = TimelineLogText(QFileInfo(path).fileName(), timeline, lost); !text.isEmpty())
        qWarning().noquote() << text;
    if (lost > 0 && session.onFramesLost)
        session.onFramesLost(lost);
}

void AviRecorder::SetUnfinished(const QString &path)
{
    std::lock_guard lock(mutex_);
    unfinishedPath_ = path;
}

void AviRecorder::RemoveIfEmpty(const QString &path)
{
    // placeFile reserves the name with an empty file; one that never took
    // a byte is no recording.
    if (!path.isEmpty() && QFileInfo(path).isFile() && QFileInfo(path).size() == 0)
        QFile::remove(path);
}

QString AviRecorder::unfinishedPath() const
{
    std::lock_guard lock(mutex_);
    return unfinishedPath_;
}

std::shared_ptr<AviRecorder::Session> AviRecorder::current() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

bool AviRecorder::recording() const
{
    const std::shared_ptr<Session> session = current();
    return session && !session->queue.closed();
}

bool AviRecorder::busy() const
{
    // The current session is enough: its thread joins the earlier ones before it can set finished.
    const std::shared_ptr<Session> session = current();
    return session && !session->finished.load();
}

void AviRecorder::waitFinished()
{
    if (writer_.joinable())
        writer_.join();
}

bool AviRecorder::recordResize() const
{
    const std::shared_ptr<Session> session = current();
    return session && session->resize;
}

QString AviRecorder::recordPath() const
{
    // The path stays empty until the writer thread has called placeFile, which for a recording
    // started early means until the previous one has closed.
    const std::shared_ptr<Session> session = current();
    if (!session)
        return {};
    std::lock_guard lock(session->pathMutex);
    return session->path;
}

QString AviRecorder::recordName() const
{
    const std::shared_ptr<Session> session = current();
    if (!session)
        return {};
    std::lock_guard lock(session->pathMutex);
    return session->name;
}

uint64_t AviRecorder::framesWritten() const
{
    const std::shared_ptr<Session> session = current();
    return session ? session->written.load() : 0;
}

uint64_t AviRecorder::framesOffered() const
{
    const std::shared_ptr<Session> session = current();
    return session ? session->queue.offered() : 0;
}

uint64_t AviRecorder::framesLost() const
{
    const std::shared_ptr<Session> session = current();
    return session ? session->queue.lost() : 0;
}

int AviRecorder::queueHighWater() const
{
    const std::shared_ptr<Session> session = current();
    return session ? session->queue.highWater() : 0;
}

int AviRecorder::exitCode() const
{
    const std::shared_ptr<Session> session = current();
    // Also 0 before the first recording, the same value as after a good one.
    return session ? session->exitCode.load() : 0;
}

} // namespace divari
