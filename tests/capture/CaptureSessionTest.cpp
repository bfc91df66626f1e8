/*
 * Builds capture graphs on a fake backend and checks which device and format BuildGraph picks,
 * what size the capture grabber expects and what happens when the device is gone. The backend's
 * device list has to be filled before BuildGraph, which finds the device by it. A failed build
 * leaves the session usable for another try.
 */
#include "FakeCamera.h"

#include "capture/CaptureSession.h"
#include "capture/SharedState.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

namespace divari {
namespace {

using testing::FakeBackend;

constexpr int kQd410 = 0;  // 1920 x 1080
constexpr int kGenV5 = 12; // 1280 x 720, 1920 x 1080, 640 x 480

TEST(CaptureSession, OpensExactlyTheSelectedDeviceAndChoosesTheExactSize)
{
    FakeBackend backend;
    // The last two entries both have the model's size; the MJPEG one, first of the two, is
    // expected.
    const std::vector<CaptureFormat> formats = {{V4L2_PIX_FMT_YUYV, 640, 480},
                                                {V4L2_PIX_FMT_MJPEG, 1920, 1080},
                                                {V4L2_PIX_FMT_YUYV, 1920, 1080}};
    backend.devices = {{{"QD-410WKS", "/dev/video0"}, formats}, {{"QD-410WKS", "/dev/video2"}, formats}};
    SharedState shared;
    CaptureSession session(backend, shared);

    const GraphBuildResult result = session.BuildGraph({"QD-410WKS", "/dev/video2"}, kQd410);
    // Stops the test on failure, since device() is dereferenced next.
    ASSERT_TRUE(result.running);
    EXPECT_EQ(session.device()->info().id, "/dev/video2") << "the second of two same-named cameras";
    EXPECT_EQ(session.device()->currentFormat(), (CaptureFormat{V4L2_PIX_FMT_MJPEG, 1920, 1080}));
    EXPECT_TRUE(result.exactFormat);
    EXPECT_EQ(session.captureGrabber().nWidth.load(), 1920);
    EXPECT_EQ(session.stillGrabber().nMode.load(), 1);
    session.Teardown();
    EXPECT_EQ(session.device(), nullptr);
}

TEST(CaptureSession, WithoutTheModelSizeTheDeviceKeepsItsFormatAndTheModelSizeHolds)
{
    FakeBackend backend;
    backend.devices = {{{"Gen HD Cam V5", "sim:0"}, {{V4L2_PIX_FMT_YUYV, 800, 600}}}};
    SharedState shared;
    // The index counts from zero, so 1 selects 1920 x 1080 among the model's sizes; the one format
    // offered, 800 x 600, does not match it.
    shared.g_nResolutionIndex = 1;
    CaptureSession session(backend, shared);
    const GraphBuildResult result = session.BuildGraph({"Gen HD Cam V5", "sim:0"}, kGenV5);
    EXPECT_TRUE(result.running);
    EXPECT_FALSE(result.exactFormat);
    EXPECT_EQ(backend.lastOpened->setFormatCalls, 0);
    EXPECT_EQ(result.captureWidth, 1920);
    EXPECT_EQ(result.captureHeight, 1080);
    EXPECT_EQ(session.captureGrabber().nHeight.load(), 1080);
}

TEST(CaptureSession, GoneDeviceGivesNoGraphAndStillButtonBecomesFreeze)
{
    FakeBackend backend;
    SharedState shared;
    CaptureSession session(backend, shared);
    EXPECT_FALSE(session.BuildGraph({"QD-410WKS", "/dev/video0"}, kQd410).running);
    EXPECT_EQ(session.device(), nullptr);

    backend.devices = {{{"QD-410WKS", "/dev/video0"}, {{V4L2_PIX_FMT_YUYV, 1920, 1080}}}};
    int freezes = 0;
    // Set before BuildGraph, so the poster has to survive the build. The still grabber runs in
    // mode 1, where a picture only posts a freeze and is not counted as a frame.
    session.stillGrabber().setFreezePoster([&] { ++freezes; });
    ASSERT_TRUE(session.BuildGraph({"QD-410WKS", "/dev/video0"}, kQd410).running);
    backend.lastOpened->pressStill();
    EXPECT_EQ(freezes, 1);
    EXPECT_EQ(shared.g_nFrameCount.load(), 0);
}

} // namespace
} // namespace divari
