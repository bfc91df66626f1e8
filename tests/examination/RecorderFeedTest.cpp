// The recorder fed by the grabber as the core registers it: every frame the
// display is handed goes into the file, in order, whether the grabber copies
// it into the recorder's queue itself or the queue scales it.
#include "examination/RecorderFeed.h"
#include "capture/FrameGrabber.h"
#include "capture/SharedState.h"
#include "platform/CaptureBackend.h"
#include "platform/HelperThread.h"
#include "storage/recording/AviRecorder.h"
#include "tests/storage/recording/AviProbe.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QTemporaryDir>

#include <string>
#include <vector>

namespace divari {
namespace {

// The display's place: the number of each frame it is handed.
class NumbersSeen final : public FrameConsumer {
public:
    void TakeFrame(const cv::Mat &frame, bool /*copied*/) override
    {
        numbers.push_back(test::FrameNumberOf(frame));
    }
    std::vector<int> numbers;
};

TEST(RecorderFeedTest, TheFileHoldsEveryFrameTheDisplayIsHanded)
{
    HelperThread helper;
    const cv::Size sizes[] = {{640, 480}, {1920, 1080}}; // copied by the grabber; scaled by the queue
    for (const cv::Size size : sizes) {
        for (const FramePath path : {FramePath{true, nullptr}, FramePath{false, &helper}}) {
            SCOPED_TRACE(std::to_string(size.width) + (path.plain ? ", plain" : ", fast"));
            QTemporaryDir dir;
            const std::string file = dir.filePath("20240102_030405.avi").toStdString();
            SharedState shared;
            AviRecorder recorder;
            RecorderFeed feed(shared.g_bRecording, recorder);
            NumbersSeen display;
            CSampleGrabberViewCB grabber(shared, path);
            grabber.addConsumer(feed);
            grabber.addConsumer(display);
            grabber.nWidth = size.width;
            grabber.nHeight = size.height;
            shared.g_bJpgHold = 1;

            AviRecorder::RecordingStart start;
            start.placeFile = [&file] { return QString::fromStdString(file); };
            start.fps = 30.0;
            start.captureSize = size;
            ASSERT_TRUE(recorder.start(start));
            constexpr int kFrames = 6;
            for (int i = 0; i < kFrames + 2; ++i) {
                // The first two arrive before REC is on: not recorded.
                shared.g_bRecording = i >= 2 ? 1 : 0;
                cv::Mat frame = test::NumberedFrame(size, i);
                FrameBuffer buffer{frame.data, frame.total() * 3, size.width, size.height,
                                   std::size_t(frame.step)};
                ASSERT_EQ(grabber.BufferCB(0, &buffer), kGrabberOk);
            }
            recorder.stop();
            recorder.waitFinished();

            EXPECT_EQ(display.numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
            EXPECT_EQ(recorder.framesOffered(), uint64_t(kFrames));
            EXPECT_EQ(recorder.framesLost(), 0u);
            const std::vector<cv::Mat> read = test::ReadAllWithOpenCV(file);
            ASSERT_EQ(read.size(), std::size_t(kFrames));
            for (int i = 0; i < kFrames; ++i)
                EXPECT_EQ(test::FrameNumberOf(read[std::size_t(i)]), i + 2);
            EXPECT_EQ(cv::Size(read[0].cols, read[0].rows), AviRecorder::RecordingSize(size));
        }
    }
}

} // namespace
} // namespace divari
