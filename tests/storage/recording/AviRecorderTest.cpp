#include "storage/recording/AviRecorder.h"
#include "AviProbe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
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
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

AviRecorder::RecordingStart StartAt(const QString &path, cv::Size capture, EventLog *log = nullptr,
                                    std::thread::id *placedOn = nullptr)
{
    AviRecorder::RecordingStart start;
    start.placeFile = [path, log, placedOn] {
        if (log)
            log->add("place " + QFileInfo(path).fileName().toStdString());
        if (placedOn)
            *placedOn = std::this_thread::get_id();
        return path;
    };
    start.fps = 30.0;
    start.captureSize = capture;
    return start;
}

struct SizeCase {
    cv::Size capture;
    cv::Size recorded;
    bool resize;
};

TEST(AviRecorderTest, RecordsEveryOfferedFrameAtTheRecordingSize)
{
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
        qint64 sizeWhenFinished = -1;
        recorder.setOnFinished([&](QString finished) {
            log.add("finished " + QFileInfo(finished).fileName().toStdString());
            sizeWhenFinished = QFileInfo(finished).size();
        });
        recorder.setOnOpenFailed([&] { log.add("open failed"); });
        std::thread::id placedOn;
        ASSERT_TRUE(recorder.start(StartAt(path, c.capture, &log, &placedOn)));
        EXPECT_EQ(recorder.recordResize(), c.resize);
        EXPECT_TRUE(recorder.recording());
        const int frames = 5;
        for (int i = 0; i < frames; ++i)
            recorder.offerFrame(NumberedFrame(c.capture, i));
        recorder.stop();
        EXPECT_FALSE(recorder.recording());
        recorder.offerFrame(NumberedFrame(c.capture, 99)); // after the stop: not part of it
        recorder.waitFinished();

        EXPECT_FALSE(recorder.busy());
        EXPECT_NE(placedOn, std::this_thread::get_id());
        EXPECT_EQ(log.events(), (std::vector<std::string>{"place 20240102_030405.avi",
                                                          "finished 20240102_030405.avi"}));
        EXPECT_EQ(recorder.recordPath(), path);
        EXPECT_EQ(recorder.recordName(), QStringLiteral("20240102_030405.avi"));
        EXPECT_EQ(recorder.exitCode(), 0);
        EXPECT_EQ(recorder.framesOffered(), static_cast<uint64_t>(frames));
        EXPECT_EQ(recorder.framesWritten(), static_cast<uint64_t>(frames));
        EXPECT_EQ(recorder.framesLost(), 0u);
        EXPECT_EQ(recorder.takeNewFramesWritten(), static_cast<uint64_t>(frames));
        EXPECT_EQ(recorder.takeNewFramesWritten(), 0u);
        // Closed, index included, before the callback ran.
        EXPECT_EQ(sizeWhenFinished, QFileInfo(path).size());

        const test::AviProbe probe = ProbeAvi(path.toStdString());
        EXPECT_EQ(cv::Size(probe.width, probe.height), c.recorded);
        EXPECT_DOUBLE_EQ(probe.fps, 30.0);
        const std::vector<cv::Mat> read = ReadAllWithOpenCV(path.toStdString());
        ASSERT_EQ(static_cast<int>(read.size()), frames);
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(FrameNumberOf(read[i]), i);
    }
}

TEST(AviRecorderTest, OpenFailureCallsBackAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString cases[] = {dir.filePath("missing/20240102_030405.avi"), QString()};
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        AviRecorder recorder;
        EventLog log;
        recorder.setOnOpenFailed([&] { log.add("open failed"); });
        recorder.setOnFinished([&](QString) { log.add("finished"); });
        ASSERT_TRUE(recorder.start(StartAt(path, {640, 480})));
        recorder.waitFinished();
        EXPECT_EQ(log.events(), std::vector<std::string>{"open failed"});
        EXPECT_EQ(recorder.exitCode(), -1);
        EXPECT_FALSE(recorder.recording());
        EXPECT_FALSE(recorder.busy());
        // The grabber may go on offering until the user presses REC again.
        const uint64_t offered = recorder.framesOffered();
        recorder.offerFrame(NumberedFrame({640, 480}, 0));
        EXPECT_EQ(recorder.framesOffered(), offered);
        EXPECT_EQ(recorder.framesWritten(), 0u);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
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

    std::mutex mutex;
    std::condition_variable changed;
    bool firstInCallback = false;
    bool releaseFirst = false;
    EventLog log;
    AviRecorder recorder;
    recorder.setOnFinished([&](QString path) {
        log.add("finished " + QFileInfo(path).fileName().toStdString());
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
    ASSERT_TRUE(recorder.busy());
    ASSERT_TRUE(recorder.start(StartAt(second, size, &log)));
    for (int i = 10; i < 14; ++i)
        recorder.offerFrame(NumberedFrame(size, i));
    EXPECT_FALSE(QFile::exists(second));
    {
        std::lock_guard lock(mutex);
        releaseFirst = true;
    }
    changed.notify_all();
    recorder.stop();
    recorder.waitFinished();

    EXPECT_EQ(log.events(), (std::vector<std::string>{"place first.avi", "finished first.avi", "place second.avi",
                                                      "finished second.avi"}));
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
        start.placeFile = [&, path = dir.filePath("gated.avi")] {
            std::unique_lock lock(mutex);
            placing = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return path;
        };
        ASSERT_TRUE(recorder.start(start)) << what;
        {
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

        std::vector<std::string> expected{"finished"};
        if (c.lost > 0)
            expected.push_back("lost " + std::to_string(c.lost));
        EXPECT_EQ(log.events(), expected) << what;
        EXPECT_EQ(recorder.framesWritten(), uint64_t(c.offered) - c.lost) << what;
    }
}

// The window may close during a recording: the destructor ends it and the
// file is complete.
TEST(AviRecorderTest, DestructionFinishesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("closing.avi");
    {
        AviRecorder recorder;
        ASSERT_TRUE(recorder.start(StartAt(path, {320, 240})));
        for (int i = 0; i < 3; ++i)
            recorder.offerFrame(NumberedFrame({320, 240}, i));
    }
    EXPECT_EQ(ReadAllWithOpenCV(path.toStdString()).size(), 3u);
}

} // namespace
} // namespace divari
