#include "storage/recording/AviRecorder.h"
#include "AviProbe.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RecordingFileFaults.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace divari {
namespace {

using test::FrameNumberOf;
using test::NumberedFrame;
using test::ProbeAvi;
using test::ReadAllWithOpenCV;

// Events of the recorder's callbacks, in the order they happened.
class EventLog {
public:
    // Called from the recorder's callbacks and from placeFile, which run on another thread than
    // the test's; hence the lock.
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can compare it while a callback may still
    // be adding.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Builds a start request at 30 fps whose placeFile simply hands back the given path. The log and
// placedOn are kept as plain pointers and used when the recorder calls placeFile, so they must
// live until then.
AviRecorder::RecordingStart StartAt(const QString &path, cv::Size capture, EventLog *log = nullptr,
                                    std::thread::id *placedOn = nullptr)
{
    AviRecorder::RecordingStart start;
    start.placeFile = [path, log, placedOn] {
        if (log)
            log->add("place " + QFileInfo(path).fileName().toStdString());
        // Stored without a lock, so the test may read it only after waitFinished().
        if (placedOn)
            *placedOn = std::this_thread::get_id();
        return path;
    };
    start.fps = 30.0;
    start.captureSize = capture;
    return start;
}

// One capture size, the size the file must have, and whether the recorder must announce a resize.
struct SizeCase {
    cv::Size capture;
    cv::Size recorded;
    bool resize;
};

TEST(AviRecorderTest, RecordsEveryOfferedFrameAtTheRecordingSize)
{
    // Sizes above 1280x720 come down to it and smaller ones are not enlarged. 1920x1080 shrinks by
    // 2/3 on both sides, while 1280x960 becomes 1280x720 although its shape is 4:3 and not 16:9.
    const SizeCase cases[] = {
        {{1920, 1080}, {1280, 720}, true},
        {{1280, 720}, {1280, 720}, false},
        {{640, 480}, {640, 480}, false},
        {{1280, 960}, {1280, 720}, true},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.capture.width << "x" << c.capture.height);
        QTemporaryDir dir;
        const QString path = dir.filePath("20240102_030405.avi");
        AviRecorder recorder;
        EventLog log;
        // No file has a size of -1, so the comparison at the end also fails when onFinished did
        // not run.
        qint64 sizeWhenFinished = -1;
        recorder.setOnFinished([&](QString finished) {
            log.add("finished " + QFileInfo(finished).fileName().toStdString());
            sizeWhenFinished = QFileInfo(finished).size();
        });
        recorder.setOnOpenFailed([&] { log.add("open failed"); });
        std::thread::id placedOn;
        ASSERT_TRUE(recorder.start(StartAt(path, c.capture, &log, &placedOn)));
        // The resize decision must be known as soon as start() returns, before any frame is
        // offered.
        EXPECT_EQ(recorder.recordResize(), c.resize);
        EXPECT_TRUE(recorder.recording());
        const int frames = 5;
        for (int i = 0; i < frames; ++i)
            recorder.offerFrame(NumberedFrame(c.capture, i));
        recorder.stop();
        EXPECT_FALSE(recorder.recording());
        recorder.offerFrame(NumberedFrame(c.capture, 99)); // after the stop: not part of it
        // Must come before the checks below: placedOn and sizeWhenFinished are written on the
        // recorder's thread without a lock.
        recorder.waitFinished();

        EXPECT_FALSE(recorder.busy());
        // Placing the file may touch a slow drive, so it must not happen on the thread that called
        // start().
        EXPECT_NE(placedOn, std::this_thread::get_id());
        EXPECT_EQ(log.events(), (std::vector<std::string>{"place 20240102_030405.avi",
                                                          "finished 20240102_030405.avi"}));
        EXPECT_EQ(recorder.recordPath(), path);
        EXPECT_EQ(recorder.recordName(), QStringLiteral("20240102_030405.avi"));
        EXPECT_EQ(recorder.exitCode(), 0);
        // Five frames count, not six: the one numbered 99 came after stop() and is not even
        // counted as offered.
        EXPECT_EQ(recorder.framesOffered(), static_cast<uint64_t>(frames));
        EXPECT_EQ(recorder.framesWritten(), static_cast<uint64_t>(frames));
        EXPECT_EQ(recorder.framesLost(), 0u);
        // Taking the count also resets it: the first call gives the 5 new frames, the second gives
        // 0.
        EXPECT_EQ(recorder.takeNewFramesWritten(), static_cast<uint64_t>(frames));
        EXPECT_EQ(recorder.takeNewFramesWritten(), 0u);
        // Closed, index included, before the callback ran.
        EXPECT_EQ(sizeWhenFinished, QFileInfo(path).size());

        const test::AviProbe probe = ProbeAvi(path.toStdString());
        EXPECT_EQ(cv::Size(probe.width, probe.height), c.recorded);
        EXPECT_DOUBLE_EQ(probe.fps, 30.0);
        const std::vector<cv::Mat> read = ReadAllWithOpenCV(path.toStdString());
        // Must be fatal, since the loop below indexes one decoded picture per offered frame.
        ASSERT_EQ(static_cast<int>(read.size()), frames);
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(FrameNumberOf(read[i]), i);
    }
}

TEST(AviRecorderTest, OpenFailureCallsBackAndLeavesNoFile)
{
    QTemporaryDir dir;
    // Two ways to have no file: a path in a directory that does not exist, and the empty path a
    // placeFile returns when it could not place one.
    const QString cases[] = {dir.filePath("missing/20240102_030405.avi"), QString()};
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        AviRecorder recorder;
        EventLog log;
        recorder.setOnOpenFailed([&] { log.add("open failed"); });
        recorder.setOnFinished([&](QString) { log.add("finished"); });
        // start() succeeds even here, because the file is opened later on the recorder's thread.
        // The failure arrives only through the callback and the exit code.
        ASSERT_TRUE(recorder.start(StartAt(path, {640, 480})));
        recorder.waitFinished();
        EXPECT_EQ(log.events(), std::vector<std::string>{"open failed"});
        // The exit code tells the endings apart: 0 for a normal recording, -1 when the file did
        // not open, -2 when writing failed.
        EXPECT_EQ(recorder.exitCode(), -1);
        EXPECT_FALSE(recorder.recording());
        EXPECT_FALSE(recorder.busy());
        // The grabber may go on offering until the user presses REC again.
        const uint64_t offered = recorder.framesOffered();
        recorder.offerFrame(NumberedFrame({640, 480}, 0));
        EXPECT_EQ(recorder.framesOffered(), offered);
        EXPECT_EQ(recorder.framesWritten(), 0u);
        // Directories are listed too, so creating the missing folder would also fail the test.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

// The window names a recording by creating its file empty; when the writer
// then cannot open it (an odd frame size, a file it may not write), no empty
// file is left behind to be listed.
TEST(AviRecorderTest, OpenFailureRemovesTheReservedEmptyFile)
{
    // Takes the real file operations and replaces only open(), which fails as the system call
    // does: it returns -1 and sets errno.
    AviFileOps refuse = SystemAviFileOps();
    refuse.open = [](const char *, int, mode_t) {
        errno = EACCES;
        return -1;
    };
    const struct {
        const char *name;
        cv::Size capture;
        std::shared_ptr<const AviFileOps> ops;
    } cases[] = {
        {"odd frame size", {641, 480}, nullptr},
        {"file not writable", {640, 480}, std::make_shared<const AviFileOps>(refuse)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("20240102_030405.avi");
        AviH264Options options;
        options.fileOps = c.ops;
        AviRecorder recorder(options);
        EventLog log;
        recorder.setOnOpenFailed([&] { log.add("open failed"); });
        AviRecorder::RecordingStart start = StartAt(path, c.capture);
        // NewOnly creates the file and fails if it already exists. The QFile closes when the
        // lambda returns, so the recorder gets the path of a closed, empty file.
        start.placeFile = [path] {
            QFile reserved(path);
            return reserved.open(QIODevice::NewOnly) ? path : QString();
        };
        ASSERT_TRUE(recorder.start(start));
        recorder.waitFinished();
        EXPECT_EQ(log.events(), std::vector<std::string>{"open failed"});
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

// A file that stops taking data ends its recording by itself, as stop()
// would: the failure is reported with the file and the errno before
// onFinished, later frames are not taken, the file plays up to where the
// drive stopped, and a file that never took a byte is removed.
TEST(AviRecorderTest, WriteFailureEndsTheRecordingAndSaysWhy)
{
    // The limit is the number of bytes the file takes before writes fail. With 262144 there is
    // something to play; with 0 the first write fails and the file must go.
    const struct {
        const char *name;
        int64_t limit;
        int error;
        bool fileStays;
    } cases[] = {
        {"disk full after a while", 256 * 1024, ENOSPC, true},
        {"failing drive from the start", 0, EIO, false},
    };
    const cv::Size size(320, 240);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("take.avi");
        // Declared before the recorder and so destroyed after it, as the recorder writes through
        // its operations.
        test::FileFaults faults;
        faults.failWritesPast(c.limit, c.error);
        AviH264Options options;
        options.fileOps = faults.ops();
        AviRecorder recorder(options);
        EventLog log;
        recorder.setOnWriteFailed([&](QString failed, int error) {
            log.add("write failed " + QFileInfo(failed).fileName().toStdString() + " " +
                    std::strerror(error));
        });
        recorder.setOnFinished(
            [&](QString finished) { log.add("finished " + QFileInfo(finished).fileName().toStdString()); });
        ASSERT_TRUE(recorder.start(StartAt(path, size)));
        // Noise fills the file fast. Offered until the recorder ends it; the
        // limit only keeps a broken recorder from hanging the test.
        cv::Mat frame = NumberedFrame(size, 0);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; recorder.recording() && std::chrono::steady_clock::now() < guard; ++i) {
            frame = NumberedFrame(size, i);
            // Noise covers rows 40 to 239 and leaves the top 40 as drawn. The frame is built anew
            // each round, not repainted in place, so one still queued is not altered.
            cv::randu(frame(cv::Rect(0, 40, 320, 200)), 0, 256);
            recorder.offerFrame(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(recorder.recording()) << "the recording went on after its file failed";
        recorder.waitFinished();
        // The failure comes first and onFinished still follows, also in the case where the file
        // was removed.
        EXPECT_EQ(log.events(),
                  (std::vector<std::string>{"write failed take.avi " + std::string(std::strerror(c.error)),
                                            "finished take.avi"}));
        EXPECT_EQ(recorder.exitCode(), -2);
        const uint64_t offered = recorder.framesOffered();
        recorder.offerFrame(frame);
        EXPECT_EQ(recorder.framesOffered(), offered);
        EXPECT_EQ(recorder.unfinishedPath(), QString());

        ASSERT_EQ(QFile::exists(path), c.fileStays);
        if (c.fileStays) {
            const test::AviProbe probe = ProbeAvi(path.toStdString());
            ASSERT_TRUE(probe.opened);
            EXPECT_GT(probe.decoded, 0);
            // The written count is an upper bound: a frame counted there may not have reached the
            // file whole before the drive stopped.
            EXPECT_LE(uint64_t(probe.decoded), recorder.framesWritten());
        }
        // A new recording starts as after any stop.
        ASSERT_TRUE(recorder.start(StartAt(dir.filePath("next.avi"), size)));
        // The fault limit set above is not lifted here, so this checks only that the recorder
        // accepts a new start and comes to an end, not what the file holds.
        recorder.stop();
        recorder.waitFinished();
    }
}

// After its stop a file is still being finished (the last frames, the
// index, the sync) and is not to be listed or opened: it stays the
// unfinished file until it is closed, also while the next recording waits
// for it.
TEST(AviRecorderTest, StoppedFileStaysUnfinishedUntilItIsClosed)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    const QString second = dir.filePath("second.avi");
    const cv::Size size(160, 120);
    test::FileFaults faults;
    AviH264Options options;
    options.fileOps = faults.ops();
    AviRecorder recorder(options);
    EXPECT_EQ(recorder.unfinishedPath(), QString());

    ASSERT_TRUE(recorder.start(StartAt(first, size)));
    for (int i = 0; i < 3; ++i)
        recorder.offerFrame(NumberedFrame(size, i));
    // Waits until the three frames are written, so that what remains after stop() is the closing
    // of the file.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorder.framesWritten() < 3 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(recorder.framesWritten(), 3u);
    EXPECT_EQ(recorder.unfinishedPath(), first);

    // Syncs may already have happened while recording. The count is taken before stop(), so the
    // wait below needs a further one.
    const int syncs = faults.syncsEntered();
    // Must be set before stop(), or the file could be closed before the test looks at it.
    faults.holdSyncs(true);
    recorder.stop();
    ASSERT_TRUE(faults.waitForSyncsBeyond(syncs, std::chrono::seconds(60)));
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.unfinishedPath(), first);
    // The second recording is accepted while the first hangs in its sync, yet the unfinished path
    // must go on naming the first file.
    ASSERT_TRUE(recorder.start(StartAt(second, size)));
    EXPECT_EQ(recorder.unfinishedPath(), first);

    // Must be released before waitFinished(), which would otherwise wait for a sync that cannot
    // return.
    faults.holdSyncs(false);
    recorder.stop();
    recorder.waitFinished();
    EXPECT_EQ(recorder.unfinishedPath(), QString());
    EXPECT_EQ(ReadAllWithOpenCV(first.toStdString()).size(), 3u);
}

// REC, REC, REC in quick succession: the second start comes while the first
// file is still being finished. It is accepted, keeps its frames from the
// moment it started, and opens its file only after the first one closed.
TEST(AviRecorderTest, StartWhileThePreviousFileFinishesWaitsForIt)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    const QString second = dir.filePath("second.avi");
    const cv::Size size(320, 240);

    // A gate between the two threads: the callback sets firstInCallback and waits for
    // releaseFirst, the test does the reverse. One condition variable serves both directions, so
    // each side waits with its own condition.
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInCallback = false;
    bool releaseFirst = false;
    EventLog log;
    AviRecorder recorder;
    recorder.setOnFinished([&](QString path) {
        log.add("finished " + QFileInfo(path).fileName().toStdString());
        // Only the first file is held; the second finishes without stopping at the gate.
        if (path != first)
            return;
        std::unique_lock lock(mutex);
        firstInCallback = true;
        changed.notify_all();
        changed.wait(lock, [&] { return releaseFirst; });
    });

    ASSERT_TRUE(recorder.start(StartAt(first, size, &log)));
    EXPECT_FALSE(recorder.start(StartAt(second, size, &log))); // not stopped yet
    for (int i = 0; i < 3; ++i)
        recorder.offerFrame(NumberedFrame(size, i));
    recorder.stop();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstInCallback; });
    }
    // Stopped but still busy: the recorder's thread sits in the first file's callback.
    ASSERT_TRUE(recorder.busy());
    ASSERT_TRUE(recorder.start(StartAt(second, size, &log)));
    // Numbers 10 to 13 cannot be confused with the first file's 0 to 2, so a frame that strayed
    // into the wrong file would show.
    for (int i = 10; i < 14; ++i)
        recorder.offerFrame(NumberedFrame(size, i));
    // The first callback has not returned, so the second file must not have been created, although
    // its frames are already queued.
    EXPECT_FALSE(QFile::exists(second));
    {
        // Set under the mutex, so the callback cannot check the flag, miss the notification and
        // then sleep on.
        std::lock_guard lock(mutex);
        releaseFirst = true;
    }
    changed.notify_all();
    recorder.stop();
    recorder.waitFinished();

    EXPECT_EQ(log.events(), (std::vector<std::string>{"place first.avi", "finished first.avi", "place second.avi",
                                                      "finished second.avi"}));
    // framesWritten() covers the latest recording only, 4 frames. takeNewFramesWritten() runs on
    // across recordings until it is taken: 3 + 4 = 7.
    EXPECT_EQ(recorder.framesWritten(), 4u);
    EXPECT_EQ(recorder.takeNewFramesWritten(), 7u);
    const std::vector<cv::Mat> a = ReadAllWithOpenCV(first.toStdString());
    const std::vector<cv::Mat> b = ReadAllWithOpenCV(second.toStdString());
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(FrameNumberOf(b.front()), 10);
    EXPECT_EQ(FrameNumberOf(b.back()), 13);
}

// Frames lost to a full queue are reported once the file is closed, with
// their number; a recording that lost none reports nothing. The writer is
// held before it opens its file, so the queue cannot empty meanwhile.
TEST(AviRecorderTest, LostFramesAreReportedAfterTheFileCloses)
{
    struct Case {
        int depth;
        int offered;
        uint64_t lost;
    };
    const cv::Size size(160, 120);
    // With room for 2 frames, 7 offered leave 5 lost. With room for 4, 3 offered fit and none is
    // lost.
    for (const Case c : {Case{2, 7, 5}, Case{4, 3, 0}}) {
        const std::string what =
            "depth " + std::to_string(c.depth) + ", " + std::to_string(c.offered) + " offered";
        QTemporaryDir dir;
        std::mutex mutex;
        std::condition_variable changed;
        bool placing = false;
        bool release = false;
        EventLog log;
        AviRecorder recorder(AviH264Options{}, c.depth);
        recorder.setOnFinished([&](const QString &) { log.add("finished"); });
        recorder.setOnFramesLost([&](uint64_t lost) { log.add("lost " + std::to_string(lost)); });
        AviRecorder::RecordingStart start = StartAt(dir.filePath("gated.avi"), size);
        // Replaces StartAt's placeFile with one that blocks the recorder's thread. The path is
        // captured by value, the gate by reference.
        start.placeFile = [&, path = dir.filePath("gated.avi")] {
            std::unique_lock lock(mutex);
            placing = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return path;
        };
        ASSERT_TRUE(recorder.start(start)) << what;
        {
            // Frames are offered only once the writer is known to be held; otherwise it might
            // empty the queue meanwhile and the lost count would vary.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return placing; });
        }
        for (int i = 0; i < c.offered; ++i)
            recorder.offerFrame(NumberedFrame(size, i));
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        recorder.stop();
        recorder.waitFinished();

        // The order matters: the loss is reported after onFinished, and with nothing lost
        // "finished" must be the only event.
        std::vector<std::string> expected{"finished"};
        if (c.lost > 0)
            expected.push_back("lost " + std::to_string(c.lost));
        EXPECT_EQ(log.events(), expected) << what;
        EXPECT_EQ(recorder.framesWritten(), uint64_t(c.offered) - c.lost) << what;
    }
}

// The recorder's clock, moved by the test.
class FakeClock {
public:
    std::function<std::chrono::steady_clock::time_point()> now() const
    {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load())); };
    }
    void set(double seconds) { ns_ = int64_t(std::llround(seconds * 1e9)); }

private:
    std::atomic<int64_t> ns_{0};
};

// What the recorder writes to the log (qWarning), from any thread.
class LogCapture {
public:
    LogCapture()
    {
        Current() = this;
        previous_ =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg && Current())
                    Current()->add(text.toStdString());
            });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        Current() = nullptr;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static LogCapture *&Current()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Waits until the writer has taken `frames` frames.
bool WaitForWritten(const AviRecorder &recorder, uint64_t frames)
{
    return test::PollUntil([&recorder, frames] { return recorder.framesWritten() >= frames; });
}

// The file as the program's player sees it: how long it plays, and at which
// place each camera frame shows.
struct Played {
    double seconds = 0;
    std::vector<int64_t> places;
    std::vector<int> numbers;
};

Played PlayedOf(const QString &path)
{
    const test::AviProbe probe = ProbeAvi(path.toStdString());
    return {probe.seconds(), probe.places, probe.numbers};
}

// Frames the writer could not take in time (held behind a flush that the
// test keeps waiting) are lost, but their time is not: the file plays the
// recording's two seconds, the frames after the loss show at their own
// time, and the log says how many places were left empty and when.
TEST(AviRecorderTimelineTest, FramesLostToAHeldWriterKeepTheirTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("held.avi");
    const cv::Size size(160, 120);
    FakeClock clock;
    LogCapture log;
    AviRecorder recorder(AviH264Options{}, 4);
    recorder.setClock(clock.now());
    // The flush after frame 10 (the eleventh) waits until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = true;
    bool held = false;
    recorder.setOnFlushed([&](uint64_t frames) {
        std::unique_lock lock(mutex);
        if (frames != 11)
            return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
    });
    uint64_t lostReported = 0;
    recorder.setOnFramesLost([&](uint64_t lost) { lostReported = lost; });

    ASSERT_TRUE(recorder.start(StartAt(path, size)));
    auto offer = [&](int i) {
        clock.set(i / 30.0);
        recorder.offerFrame(NumberedFrame(size, i));
    };
    for (int i = 0; i <= 10; ++i) {
        offer(i);
        ASSERT_TRUE(WaitForWritten(recorder, uint64_t(i) + 1));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
    }
    // The writer waits in its flush: four frames fill the queue, the rest
    // are lost.
    for (int i = 11; i <= 40; ++i)
        offer(i);
    {
        std::lock_guard lock(mutex);
        hold = false;
    }
    changed.notify_all();
    ASSERT_TRUE(WaitForWritten(recorder, 15));
    for (int i = 41; i < 60; ++i) {
        offer(i);
        ASSERT_TRUE(WaitForWritten(recorder, uint64_t(i) - 25));
    }
    clock.set(2.0);
    recorder.stop();
    recorder.waitFinished();

    EXPECT_EQ(recorder.framesLost(), 26u);
    EXPECT_EQ(lostReported, 26u);
    const Played played = PlayedOf(path);
    EXPECT_NEAR(played.seconds, 2.0, 1.0 / 30);
    ASSERT_EQ(played.places.size(), 34u);
    for (std::size_t k = 0; k < played.places.size(); ++k) {
        const int number = played.numbers[k];
        EXPECT_TRUE(number < 15 || number > 40) << "frame " << number << " was lost";
        EXPECT_EQ(played.places[k], number) << "frame " << number;
    }
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Recording held.avi: 26 of 60 frames missing (picture held) at "
                                       "0.5 s\u20131.4 s; 26 frame(s) lost to a full queue"});
}

// A camera that stalls or goes away during a recording, and one stalled
// when REC is pressed: the file lasts from the start to the stop, and the
// frames after the stall show at their own time.
TEST(AviRecorderTimelineTest, StalledCameraKeepsTheRecordingsLength)
{
    struct Stall {
        double from;
        double to;
    };
    const struct {
        const char *name;
        double stop;
        Stall stall;
        int missing;
        int length;
        const char *times;
    } cases[] = {
        {"a 9 s stall in a 19.9 s recording", 19.9, {5.0, 14.0}, 270, 597, "5.0 s\u201314.0 s"},
        {"unplugged 4 s before the stop", 10.0, {6.0, 10.0}, 120, 300, "6.0 s\u201310.0 s"},
        {"stalled when REC was pressed", 6.0, {0.0, 3.0}, 90, 180, "0.0 s\u20133.0 s"},
    };
    const cv::Size size(160, 120);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("stall.avi");
        FakeClock clock;
        LogCapture log;
        AviRecorder recorder;
        recorder.setClock(clock.now());
        ASSERT_TRUE(recorder.start(StartAt(path, size)));
        std::vector<int> offered;
        for (int i = 0; i / 30.0 < c.stop - 1e-9; ++i) {
            const double t = i / 30.0;
            if (t >= c.stall.from - 1e-9 && t < c.stall.to - 1e-9)
                continue;
            clock.set(t);
            recorder.offerFrame(NumberedFrame(size, i));
            offered.push_back(i);
            ASSERT_TRUE(WaitForWritten(recorder, offered.size()));
        }
        clock.set(c.stop);
        recorder.stop();
        recorder.waitFinished();

        const Played played = PlayedOf(path);
        EXPECT_NEAR(played.seconds, c.stop, 1.0 / 30);
        // Every offered frame, in order, at its own time; the last picture
        // again at the end when the camera was gone before the stop.
        ASSERT_GE(played.numbers.size(), offered.size());
        // (The number drawn into a frame counts to 512.)
        for (std::size_t k = 1; k < offered.size(); ++k) {
            EXPECT_EQ(played.numbers[k], offered[k] % 512);
            EXPECT_EQ(played.places[k], offered[k]);
        }
        EXPECT_EQ(played.numbers.front(), offered.front() % 512);
        EXPECT_EQ(played.places.front(), 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines().front(), "Recording stall.avi: " + std::to_string(c.missing) + " of " +
                                           std::to_string(c.length) + " frames missing (picture held) at " +
                                           c.times);
    }
}

// The window may close during a recording: the destructor ends it and the
// file is complete.
TEST(AviRecorderTest, DestructionFinishesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("closing.avi");
    {
        // Neither stop() nor waitFinished() is called. Leaving the inner block runs the
        // destructor, which must write the queued frames and close the file before it returns,
        // since the file is read right after.
        AviRecorder recorder;
        ASSERT_TRUE(recorder.start(StartAt(path, {320, 240})));
        for (int i = 0; i < 3; ++i)
            recorder.offerFrame(NumberedFrame({320, 240}, i));
    }
    EXPECT_EQ(ReadAllWithOpenCV(path.toStdString()).size(), 3u);
}

} // namespace
} // namespace divari
