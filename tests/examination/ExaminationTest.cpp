// The examination core without a window: its commands tell what they did
// through its events, with the stored file where there is one.
#include "examination/Examination.h"
#include "camera/CameraValues.h"
#include "capture/CaptureSession.h"
#include "capture/SharedState.h"
#include "examination/DisplayMode.h"
#include "models/CameraModels.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "storage/recording/AviRecorder.h"
#include "tests/app/FakeFileSystem.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace divari {
namespace {

constexpr char kCamera[] = "Gen HD Cam V5";

int ModelOf(const std::string &name)
{
    int index = 0;
    LookupModelIndex(name, index);
    return index;
}

class ExaminationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saveDir_.isValid());
        shared_.setSaveDir(saveDir_.path());
    }

    Examination &core()
    {
        if (!core_) {
            ExaminationServices services;
            services.messages = &messages_;
            services.capture = &backend_;
            services.reconnectCamera = [] { return ReconnectCamera{kCamera, true, ModelOf(kCamera)}; };
            services.fileSystem = &fileSystem_;
            services.clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30)); };
            core_.emplace(shared_, values_, services);
            ExaminationEvents &events = core_->events();
            events.stillStored.subscribe([this](const QString &path) { stills_.push_back(path); });
            events.recordingChanged.subscribe([this](bool on) { recordingStates_.push_back(on); });
            events.recordingStarted.subscribe([this](const QString &path) { started_.push_back(path); });
            events.recordingClosed.subscribe([this](const QString &path) { closed_.push_back(path); });
            events.picturesShown.subscribe([this](int shown, int of) { shown_.push_back({shown, of}); });
            events.problem.subscribe([this](const QString &text) { problems_.push_back(text); });
            events.connected.subscribe([this](QSize size) { connected_.push_back(size); });
            events.connectionFailed.subscribe([this](const std::string &name) { failed_.push_back(name); });
            events.frameRate.subscribe([this](int32_t frames) { frameRates_.push_back(frames); });
            events.reconnectionStarted.subscribe([this] { ++reconnectionsStarted_; });
            events.buttonPollingStarted.subscribe([this] { ++buttonPolls_; });
            events.reconnected.subscribe([this](bool running, QSize size) {
                reconnected_.push_back({running, size});
            });
        }
        return *core_;
    }

    // Turns the event loop until `done`: the writer threads' events come queued.
    template <typename Done> bool WaitFor(Done done)
    {
        return test::PollUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }

    static cv::Mat Picture(uint8_t grey) { return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(grey)); }

    QTemporaryDir saveDir_;
    SharedState shared_;
    SimulatedCaptureBackend backend_{std::vector<std::string>{kCamera}};
    CameraValues values_;
    RecordingMessageService messages_;
    FakeFileSystem fileSystem_;
    std::vector<QString> stills_, started_, closed_, problems_;
    std::vector<bool> recordingStates_;
    std::vector<std::pair<int, int>> shown_;
    std::vector<QSize> connected_;
    std::vector<std::string> failed_;
    std::vector<int32_t> frameRates_;
    int reconnectionsStarted_ = 0;
    int buttonPolls_ = 0;
    std::vector<std::pair<bool, QSize>> reconnected_;
    std::optional<Examination> core_; // last: it goes before what it uses
};

TEST_F(ExaminationTest, CaptureOfTheFrozenPictureReportsTheStoredFile)
{
    shared_.g_nDisplayMode = kModeNormal;
    shared_.g_SlotMat[0] = Picture(90);
    core().Capture();
    ASSERT_EQ(stills_.size(), 1u);
    EXPECT_TRUE(QFileInfo(stills_[0]).isFile()) << stills_[0].toStdString();
    EXPECT_TRUE(stills_[0].startsWith(saveDir_.path() + QLatin1Char('/'))) << stills_[0].toStdString();
    EXPECT_TRUE(stills_[0].endsWith(QStringLiteral(".jpg"))) << stills_[0].toStdString();
    EXPECT_TRUE(messages_.texts().empty());
}

// The first Freeze in the two-picture mode shows both pictures, the second
// freezes the other one, the third goes back to the live picture alone.
TEST_F(ExaminationTest, FreezeInTheTwoPictureModeReportsThePicturesShown)
{
    shared_.g_nDisplayMode = kModeTwoCapture;
    for (int press = 0; press < 3; ++press)
        core().Freeze();
    const std::vector<std::pair<int, int>> expected{{2, 2}, {1, 2}};
    EXPECT_EQ(shown_, expected);
    EXPECT_EQ(shared_.g_nCaptureSlot.load(), 0);
}

// A drive the program cannot store on refuses the command: the reason goes
// to the notice line and no file is written.
TEST_F(ExaminationTest, RefusedCaptureReportsTheProblemAndStoresNothing)
{
    fileSystem_.type = QStringLiteral("squashfs");
    core().CheckSaveDrive();
    problems_.clear();
    shared_.g_SlotMat[0] = Picture(90);
    core().Capture();
    EXPECT_TRUE(stills_.empty());
    ASSERT_EQ(problems_.size(), 1u);
    EXPECT_FALSE(problems_[0].isEmpty());
    EXPECT_TRUE(QDir(saveDir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ExaminationTest, RecordingStartedAndClosedReportItsFile)
{
    core().Record();
    EXPECT_EQ(shared_.g_bRecording.load(), 1);
    for (int frame = 0; frame < 5; ++frame)
        core().recorder().offerFrame(Picture(uint8_t(40 + frame)));
    ASSERT_TRUE(WaitFor([&] { return !started_.empty(); }));
    core().Record(); // the second press stops it
    ASSERT_TRUE(WaitFor([&] { return !closed_.empty(); }));

    const std::vector<bool> states{true, false};
    EXPECT_EQ(recordingStates_, states);
    EXPECT_EQ(shared_.g_bRecording.load(), 0);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(closed_, started_);
    EXPECT_TRUE(started_[0].endsWith(QStringLiteral(".avi"))) << started_[0].toStdString();
    EXPECT_GT(QFileInfo(started_[0]).size(), 0);
    EXPECT_TRUE(messages_.texts().empty());
}

// Connect streams the camera and says so with its picture size; the second
// ends with the frames that came; a reconnection rebuilds the stream.
TEST_F(ExaminationTest, ConnectionReportsItsStreamFrameRateAndReconnection)
{
    const std::vector<CaptureDeviceInfo> devices = backend_.listDevices();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_TRUE(core().Connect(devices[0], ModelOf(kCamera)));
    EXPECT_FALSE(core().Connect(devices[0], ModelOf(kCamera))); // one stream at a time
    ASSERT_TRUE(WaitFor([&] { return !connected_.empty(); }));
    EXPECT_TRUE(core().streaming());
    EXPECT_GT(connected_[0].width(), 0);
    EXPECT_GT(connected_[0].height(), 0);

    // This camera's head buttons are read by property polling: a press of
    // the first one freezes.
    EXPECT_EQ(buttonPolls_, 1);
    EXPECT_FALSE(core().markerWatcherRunning());
    ASSERT_TRUE(backend_.holdHeadButton(0, 1));
    core().PollCameraButtons();
    EXPECT_EQ(core().cameraButtonRequests(), 1);
    EXPECT_EQ(shared_.g_nCaptureSlot.load(), 1);

    ASSERT_TRUE(WaitFor([&] { return shared_.g_nFrameCount.load() > 0; }));
    core().SecondTick();
    ASSERT_EQ(frameRates_.size(), 1u);
    EXPECT_GT(frameRates_[0], 0);

    core().Reconnect();
    EXPECT_EQ(reconnectionsStarted_, 1);
    EXPECT_TRUE(core().reconnecting());
    ASSERT_TRUE(WaitFor([&] { return !reconnected_.empty(); }));
    EXPECT_TRUE(reconnected_[0].first);
    EXPECT_EQ(reconnected_[0].second, connected_[0]);
    EXPECT_FALSE(core().reconnecting());
    EXPECT_EQ(core().reconnections(), 1);
    EXPECT_TRUE(failed_.empty());
    EXPECT_TRUE(messages_.texts().empty());
}

// A camera another program holds does not start: the user is told, and the
// core may connect again.
TEST_F(ExaminationTest, FailedConnectionReportsTheCameraAndAllowsARetry)
{
    ASSERT_TRUE(backend_.setBusy(0, true));
    ASSERT_TRUE(core().Connect(backend_.listDevices().at(0), ModelOf(kCamera)));
    ASSERT_TRUE(WaitFor([&] { return !failed_.empty(); }));
    EXPECT_EQ(failed_, std::vector<std::string>{kCamera});
    EXPECT_TRUE(connected_.empty());
    ASSERT_EQ(messages_.texts().size(), 1u);
    EXPECT_TRUE(messages_.texts()[0].contains(QLatin1String(kCamera)));
    EXPECT_TRUE(core().Connectable());
}

} // namespace
} // namespace divari
