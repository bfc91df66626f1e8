// The playback window: still sizes and limits, playing a recording to its
// end, pause and seek, step back, saving a frame, damaged files and closing.
#include "library/playback/ThumbNailPopUP.h"

#include "capture/display/PictureView.h"
#include "platform/MessageService.h"
#include "storage/recording/AviH264Writer.h"
#include "tests/support/HostileFiles.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace divari {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 30;
constexpr int kVideoWidth = 160;
constexpr int kVideoHeight = 120;

// Frame i of a test recording is one flat grey, 8 levels from its neighbours.
int GreyOf(int index)
{
    return 8 * index + 4;
}

int IndexOfGrey(const cv::Mat &frame)
{
    if (frame.empty())
        return -1;
    return int(std::lround((cv::mean(frame)[0] - 4.0) / 8.0));
}

bool WriteAvi(const QString &path, double fps = 30.0, int frames = kFrames,
              cv::Size size = cv::Size(kVideoWidth, kVideoHeight))
{
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frames; ++i)
        writer.write(cv::Mat(size, CV_8UC3, cv::Scalar::all(GreyOf(i))));
    writer.release();
    return QFileInfo(path).size() > 0;
}

// An H.264 recording as the program's writer leaves it when the program dies
// after a flush: no index, no frame count. A key frame every 30 frames.
bool WriteCutOffAvi(const QString &path, int frames)
{
    const std::string source = path.toStdString() + ".source";
    AviH264Writer writer;
    if (!writer.open(source, 30.0, cv::Size(kVideoWidth, kVideoHeight), nullptr))
        return false;
    for (int i = 0; i < frames; ++i)
        writer.write(cv::Mat(kVideoHeight, kVideoWidth, CV_8UC3, cv::Scalar::all(GreyOf(i))));
    const bool copied = writer.flush() && QFile::copy(QString::fromStdString(source), path);
    writer.close();
    QFile::remove(QString::fromStdString(source));
    return copied;
}

// A recording that kept its time as the recorder writes it: frames 0-9, a
// stall until place 20, frames 20-29, and the camera gone until the stop at
// place `length`.
bool WriteAviWithGaps(const QString &path, int length)
{
    AviH264Writer writer;
    if (!writer.open(path.toStdString(), 30.0, cv::Size(kVideoWidth, kVideoHeight), nullptr))
        return false;
    for (int place = 0; place < 30; ++place)
        if (place < 10 || place >= 20)
            writer.write(cv::Mat(kVideoHeight, kVideoWidth, CV_8UC3, cv::Scalar::all(GreyOf(place))), place);
    return writer.close(length);
}

bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray RandomBytes(int count)
{
    std::mt19937 random(7);
    QByteArray bytes(count, '\0');
    for (char &b : bytes)
        b = char(random() & 0xff);
    return bytes;
}

// Runs the event loop until `done` holds; the limit only ends a failing test.
bool WaitUntil(const std::function<bool()> &done)
{
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QCoreApplication::processEvents();
    return true;
}

void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void SendKey(QWidget *to, int key, QEvent::Type type = QEvent::KeyPress)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

// The pacing clock of a test: it stands still unless moved, or runs an hour
// ahead on every reading so that frames follow each other without waiting.
struct TestClock {
    std::atomic<int64_t> seconds{0};
    bool racing = false;

    Clock::time_point now()
    {
        const int64_t s = racing ? seconds.fetch_add(3600) + 3600 : seconds.load();
        return Clock::time_point(std::chrono::seconds(1000000 + s));
    }
    void advance(int64_t s) { seconds += s; }
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void TearDown() override
    {
        delete window.data();
        FlushDeletes();
    }

    QString Path(const QString &name) const { return dir.filePath(name); }

    CThumbNailPopUP *Open(const QString &path, bool racing)
    {
        clock.racing = racing;
        PlaybackServices services;
        services.messages = &messages;
        services.playerMutex = &playerMutex;
        services.setPlayerOpen = [this](int32_t open) { playerOpen = open; };
        services.clock = [this] { return clock.now(); };
        services.saver = [this](const cv::Mat &frame) { return Save(frame); };
        services.screen = screen;
        window = new CThumbNailPopUP(std::move(services));
        window->setWindowTitle(QFileInfo(path).fileName());
        window->show();
        window->OpenMedia(path);
        return window.data();
    }

    // The simple saver of these tests: one numbered file per call.
    SaveOutcome Save(const cv::Mat &frame)
    {
        savedFrames.push_back(frame.clone());
        if (saverResult == SaverResult::Refuses)
            return {false, {}, QStringLiteral("refused")};
        const QString path = Path(QStringLiteral("saved%1.jpg").arg(savedFrames.size()));
        if (saverResult == SaverResult::Writes)
            cv::imwrite(path.toStdString(), frame);
        return {true, path, {}};
    }

    QSlider *Slider() const { return static_cast<QSlider *>(window->control(kIdPopupSlider)); }
    QPushButton *PauseButton() const { return static_cast<QPushButton *>(window->control(kIdPopupPause)); }
    QPushButton *SaveButton() const { return static_cast<QPushButton *>(window->control(kIdPopupSaveJpg)); }

    // What the picture control shows now, in the middle.
    QRgb PaintedCentre() const
    {
        QWidget *picture = window->control(kIdPopupPicture);
        const QImage painted = picture->grab().toImage();
        return painted.pixel(painted.width() / 2, painted.height() / 2);
    }

    bool WaitShown(int index)
    {
        return WaitUntil([&] { return window && window->shownFrameIndex() == index; });
    }

    enum class SaverResult { Writes, Refuses, LosesFile };

    QTemporaryDir dir;
    RecordingMessageService messages;
    std::recursive_mutex playerMutex;
    std::atomic<int32_t> playerOpen{0};
    TestClock clock;
    SaverResult saverResult = SaverResult::Writes;
    std::vector<cv::Mat> savedFrames;
    // The screen the window opens on; null: the test screen.
    std::function<PopupScreen()> screen;
    QPointer<CThumbNailPopUP> window;
};

// --- Sizes ----------------------------------------------------------------------

TEST(PopupGeometryTest, StillSizesAndLimits)
{
    struct Case {
        int w, h;
        QSize window, picture, minClient, maxClient;
    };
    const Case cases[] = {
        {320, 240, {335, 275}, {320, 240}, {85, 65}, {320, 240}},
        {1280, 720, {1295, 755}, {1280, 720}, {85, 65}, {1280, 720}},     // not above 1280: full size
        {1281, 721, {655, 395}, {640, 360}, {85, 65}, {1281, 721}},       // halved, truncating
        {1600, 1200, {815, 635}, {800, 600}, {85, 65}, {1600, 1200}},
        {1920, 1080, {975, 575}, {960, 540}, {85, 65}, {1920, 1080}},
        // Narrower than 100: the maximum width is 100; a maximum below the
        // minimum gives way to it.
        {60, 40, {75, 75}, {60, 40}, {85, 65}, {85, 65}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const PopupGeometry g = StillPopupGeometry(c.w, c.h);
        EXPECT_EQ(g.window, c.window);
        EXPECT_EQ(g.client, c.window - QSize(kPopupFrameWidth, kPopupFrameHeight));
        EXPECT_EQ(g.picture, QRect(QPoint(0, 0), c.picture));
        EXPECT_EQ(g.minClient, c.minClient);
        EXPECT_EQ(g.maxClient, c.maxClient);
    }
}

TEST(PopupGeometryTest, RecordingLayoutAndFrameInterval)
{
    const PopupGeometry g = RecordingPopupGeometry(1280, 720);
    EXPECT_EQ(g.window, QSize(1295, 790));
    EXPECT_EQ(g.picture, QRect(0, 0, 1280, 720));
    EXPECT_EQ(g.slider, QRect(0, 720, 960, 35));
    EXPECT_EQ(g.pause, QRect(960, 720, 80, 35));
    EXPECT_EQ(g.saveJpg, QRect(1040, 720, 80, 35));
    EXPECT_EQ(g.minWindow, QSize(1280, 720));
    EXPECT_EQ(g.maxWindow, QSize(1295, 790));

    // Resized: the bar follows the bottom edge, the seek bar three quarters
    // of the (truncated) quarter width.
    const PopupGeometry r = RecordingPopupLayout(QSize(643, 400), 1280, 720);
    EXPECT_EQ(r.picture, QRect(0, 0, 643, 365));
    EXPECT_EQ(r.slider, QRect(0, 365, 480, 35));
    EXPECT_EQ(r.saveJpg, QRect(560, 365, 80, 35));

    // A reader that opened nothing: everything zero, the window 15 x 70.
    EXPECT_EQ(RecordingPopupGeometry(0, 0).window, QSize(15, 70));
    EXPECT_EQ(RecordingPopupGeometry(80, 60).maxWindow.width(), 100);

    EXPECT_EQ(FrameIntervalMs(30.0), 33);
    EXPECT_EQ(FrameIntervalMs(25.0), 40);
    EXPECT_EQ(FrameIntervalMs(29.97), 33);
    EXPECT_EQ(FrameIntervalMs(0.0), 0);
    EXPECT_EQ(FrameIntervalMs(std::nan("")), 0);
}

// A 1366 x 768 screen under a frame of 2 x 25 pixels leaves 1364 x 743 for the
// window's client area.
const PopupScreen kSmallScreen{QRect(0, 0, 1366, 768), QMargins(1, 24, 1, 1)};

TEST(PopupGeometryTest, SpecifiedSizeWhereItFitsElseThePictureScaledDown)
{
    const PopupScreen fullHd{QRect(0, 0, 1920, 1080), QMargins(1, 24, 1, 1)};
    struct Case {
        const char *what;
        PopupGeometry specified;
        PopupScreen screen;
        bool video;
        QSize client, picture;
    };
    const Case cases[] = {
        {"recording on Full HD", RecordingPopupGeometry(1280, 720), fullHd, true, {1280, 755}, {1280, 720}},
        // Height decides: 743 - 35 = 708 rows, 1280 * 708 / 720 = 1258.67 columns.
        {"recording on 1366 x 768",
         RecordingPopupGeometry(1280, 720),
         kSmallScreen,
         true,
         {1258, 743},
         {1258, 708}},
        {"Full HD recording",
         RecordingPopupGeometry(1920, 1080),
         kSmallScreen,
         true,
         {1258, 743},
         {1258, 708}},
        // Width decides.
        {"wide recording", RecordingPopupGeometry(2000, 500), kSmallScreen, true, {1364, 376}, {1364, 341}},
        {"still that fits", StillPopupGeometry(1280, 720), kSmallScreen, false, {1280, 720}, {1280, 720}},
        {"tall still", StillPopupGeometry(1280, 1024), kSmallScreen, false, {928, 743}, {928, 743}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QSize media = c.video ? c.specified.minWindow : QSize();
        const PopupGeometry g =
            FitPopupGeometry(c.specified, c.screen, media.width(), media.height(), c.video);
        EXPECT_EQ(g.client, c.client);
        EXPECT_EQ(g.picture, QRect(QPoint(0, 0), c.picture));
        const QSize room = c.screen.area.size() - QSize(2, 25);
        EXPECT_TRUE(g.client.width() <= room.width() && g.client.height() <= room.height());
        EXPECT_TRUE(g.minClient.width() <= g.client.width() && g.minClient.height() <= g.client.height());
        if (c.video) {
            // The bar under the picture, its buttons inside the window.
            EXPECT_EQ(g.slider.top(), c.picture.height());
            EXPECT_LE(g.saveJpg.right(), g.client.width() - 1);
            EXPECT_EQ(g.saveJpg.bottom(), g.client.height() - 1);
        }
    }
    // Where it fits, nothing changes.
    const PopupGeometry specified = RecordingPopupGeometry(1280, 720);
    const PopupGeometry same = FitPopupGeometry(specified, fullHd, 1280, 720, true);
    EXPECT_EQ(same.window, specified.window);
    EXPECT_EQ(same.slider, specified.slider);
    EXPECT_EQ(same.minClient, specified.minClient);
    EXPECT_EQ(same.maxClient, specified.maxClient);
}

TEST_F(PlaybackTest, RecordingLargerThanTheScreenOpensScaledWithItsControlsOnTheScreen)
{
    const QString path = Path("2020_12_ 1_ 9_ 5_ 3.avi");
    ASSERT_TRUE(WriteAvi(path, 30.0, 3, cv::Size(1280, 720)));
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small ? "1366 x 768" : "Full HD");
        screen = small ? std::function<PopupScreen()>([] { return kSmallScreen; }) : nullptr;
        Open(path, false);
        ASSERT_TRUE(window);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), small ? QSize(1258, 743) : QSize(1280, 755));
        EXPECT_EQ(window->control(kIdPopupPicture)->geometry(),
                  small ? QRect(0, 0, 1258, 708) : QRect(0, 0, 1280, 720));
        for (int id : {kIdPopupSlider, kIdPopupPause, kIdPopupSaveJpg}) {
            EXPECT_TRUE(window->control(id)->isVisible()) << id;
            EXPECT_TRUE(window->rect().contains(window->control(id)->geometry())) << id;
        }
        if (small) {
            // The whole frame on the screen.
            const QMargins &frame = kSmallScreen.frame;
            const QRect outer(window->geometry().topLeft() - QPoint(frame.left(), frame.top()),
                              window->size().grownBy(frame));
            EXPECT_TRUE(kSmallScreen.area.contains(outer));
        }
        window->close();
        FlushDeletes();
        ASSERT_FALSE(window);
    }
}

TEST_F(PlaybackTest, StillOpensAtItsSizeAndShowsThePicture)
{
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1600, 1200}, Case{1280, 720}, Case{320, 240}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const QString path = Path(QStringLiteral("still%1.jpg").arg(c.w));
        ASSERT_TRUE(cv::imwrite(path.toStdString(), cv::Mat(c.h, c.w, CV_8UC3, cv::Scalar(200, 40, 10))));

        Open(path, false);
        ASSERT_TRUE(window);
        const PopupGeometry g = StillPopupGeometry(c.w, c.h);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVideo());
        EXPECT_EQ(window->size(), g.client);
        EXPECT_EQ(window->minimumSize(), g.minClient);
        EXPECT_EQ(window->maximumSize(), g.maxClient);
        EXPECT_EQ(window->control(kIdPopupPicture)->geometry(), g.picture);
        EXPECT_FALSE(Slider()->isVisible());
        EXPECT_FALSE(SaveButton()->isVisible());

        const QRgb centre = PaintedCentre();
        EXPECT_NEAR(qRed(centre), 10, 4);
        EXPECT_NEAR(qBlue(centre), 200, 4);
        EXPECT_EQ(playerOpen.load(), 0);

        // Escape and Return leave it open.
        SendKey(window, Qt::Key_Escape);
        SendKey(window, Qt::Key_Return);
        FlushDeletes();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        window->close();
        FlushDeletes();
        EXPECT_FALSE(window);
    }
}

TEST_F(PlaybackTest, WhatCannotBeShownClosesAtOnceWithoutMessage)
{
    ASSERT_TRUE(WriteBytes(Path("noise.jpg"), RandomBytes(5000)));
    ASSERT_TRUE(cv::imwrite(Path("picture.png").toStdString(), cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(9))));
    ASSERT_TRUE(cv::imwrite(Path("upper.JPG").toStdString(), cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(9))));
    for (const QString &path : {QString(), Path("missing.jpg"), Path("missing.avi"), Path("noise.jpg"),
                                Path("picture.png"), Path("upper.JPG")}) {
        SCOPED_TRACE(path.toStdString());
        Open(path, false);
        FlushDeletes();
        EXPECT_FALSE(window);
        EXPECT_EQ(playerOpen.load(), 0);
    }
    EXPECT_TRUE(messages.entries().empty());
}

// --- Recordings -------------------------------------------------------------------

TEST_F(PlaybackTest, RecordingPlaysToTheEndAndKeepsTheLastFrame)
{
    const QString path = Path("2020_12_ 1_ 9_ 5_ 3.avi");
    ASSERT_TRUE(WriteAvi(path));
    Open(path, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(playerOpen.load(), 1);
    EXPECT_TRUE(window->isVideo());
    EXPECT_EQ(window->frameCount(), kFrames);
    EXPECT_EQ(window->frameInterval(), 33);
    EXPECT_EQ(window->size(), QSize(kVideoWidth, kVideoHeight + 35));
    EXPECT_EQ(Slider()->geometry(), QRect(0, 120, 120, 35));
    EXPECT_EQ(PauseButton()->geometry(), QRect(120, 120, 80, 35));
    EXPECT_EQ(SaveButton()->geometry(), QRect(200, 120, 80, 35));
    EXPECT_TRUE(Slider()->isVisible());
    EXPECT_EQ(Slider()->maximum(), kFrames);
    EXPECT_EQ(PauseButton()->text(), "Pause");

    ASSERT_TRUE(WaitUntil([&] { return window->atEnd(); }));
    EXPECT_EQ(window->shownFrameIndex(), kFrames - 1);
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), kFrames - 1);
    ASSERT_TRUE(WaitUntil([&] { return Slider()->value() == kFrames; }));
    EXPECT_EQ(window->position(), kFrames);
    EXPECT_NEAR(qGreen(PaintedCentre()), GreyOf(kFrames - 1), 3);

    // Made smaller, the window lays its bar out again and draws the last
    // frame at the new size.
    window->resize(150, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->control(kIdPopupPicture)->geometry(), QRect(0, 0, 150, 65));
    EXPECT_EQ(Slider()->geometry(), QRect(0, 65, 111, 35));
    EXPECT_EQ(SaveButton()->geometry(), QRect(191, 65, 80, 35));
    EXPECT_NEAR(qGreen(PaintedCentre()), GreyOf(kFrames - 1), 3);

    // The reader is past the end: nothing to save, though the frame stays.
    SaveButton()->click();
    EXPECT_TRUE(savedFrames.empty());
    EXPECT_EQ(messages.texts(), std::vector<QString>{"Failed to save."});
    EXPECT_EQ(PauseButton()->text(), "Play");

    // Seeking back from the end plays on from there.
    Slider()->setValue(20);
    ASSERT_TRUE(WaitShown(20));
    PauseButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return window->atEnd() && window->shownFrameIndex() == kFrames - 1; }));

    window->close();
    EXPECT_EQ(playerOpen.load(), 0);
    FlushDeletes();
    EXPECT_FALSE(window);
}

// The places a stalled camera left empty play as the picture before them,
// each for one frame's time: the player runs through every place to the
// stop, and a seek or a step into a gap shows what was on screen then.
TEST_F(PlaybackTest, RecordingWithEmptyPlacesPlaysItsWholeLength)
{
    constexpr int kLength = 45;
    const QString path = Path("stalled.avi");
    ASSERT_TRUE(WriteAviWithGaps(path, kLength));
    Open(path, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frameCount(), kLength);
    EXPECT_EQ(Slider()->maximum(), kLength);
    ASSERT_TRUE(WaitUntil([&] { return window->atEnd(); }));
    EXPECT_EQ(window->shownFrameIndex(), kLength - 1);
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 29);
    ASSERT_TRUE(WaitUntil([&] { return Slider()->value() == kLength; }));

    PauseButton()->click();
    Slider()->setValue(15);
    ASSERT_TRUE(WaitShown(15));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 9);
    Slider()->setValue(20);
    ASSERT_TRUE(WaitShown(20));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 20);
    SendKey(window, Qt::Key_Left);
    SendKey(window, Qt::Key_Left, QEvent::KeyRelease);
    ASSERT_TRUE(WaitShown(19));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 9);
    Slider()->setValue(40);
    ASSERT_TRUE(WaitShown(40));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 29);
}

TEST_F(PlaybackTest, PausedSeekAndLeftArrowShowTheFrameThere)
{
    const QString path = Path("clip.avi");
    ASSERT_TRUE(WriteAvi(path));
    Open(path, false); // the clock stands: the first frame stays until moved
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitShown(0));

    PauseButton()->click();
    EXPECT_TRUE(window->paused());
    EXPECT_EQ(PauseButton()->text(), "Play");

    Slider()->setValue(17);
    ASSERT_TRUE(WaitShown(17));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 17);
    EXPECT_NEAR(qGreen(PaintedCentre()), GreyOf(17), 3);
    EXPECT_TRUE(window->paused());
    EXPECT_EQ(window->position(), 17);

    // A press and its release step one frame back, wherever the focus is;
    // the seek bar follows.
    Slider()->setFocus();
    SendKey(Slider(), Qt::Key_Left);
    SendKey(Slider(), Qt::Key_Left, QEvent::KeyRelease);
    ASSERT_TRUE(WaitShown(16));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 16);
    EXPECT_EQ(Slider()->value(), 16);
    SendKey(PauseButton(), Qt::Key_Left);
    SendKey(window, Qt::Key_Left);
    ASSERT_TRUE(WaitShown(14));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 14);

    // Playing on starts at the frame shown and goes forward with the clock.
    PauseButton()->click();
    EXPECT_FALSE(window->paused());
    ASSERT_TRUE(WaitUntil([&] {
        clock.advance(1);
        return window->shownFrameIndex() > 14;
    }));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), window->shownFrameIndex());

    // Moving the seek bar while playing pauses; the Left arrow stops at 0.
    Slider()->setValue(1);
    EXPECT_TRUE(window->paused());
    EXPECT_EQ(PauseButton()->text(), "Play");
    ASSERT_TRUE(WaitShown(1));
    SendKey(window, Qt::Key_Left);
    ASSERT_TRUE(WaitShown(0));
    SendKey(window, Qt::Key_Left);
    SendKey(window, Qt::Key_Left);
    ASSERT_TRUE(WaitUntil([&] { return window->position() == 0; }));
    EXPECT_EQ(window->shownFrameIndex(), 0);
    EXPECT_EQ(Slider()->value(), 0);
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), 0);
}

// A recording cut off before its index: the player counts its frames for
// the seek bar, and seeking and the Left arrow reach the frame asked for,
// also past a key frame.
TEST_F(PlaybackTest, CutOffRecordingGetsItsFrameCountAndSeeks)
{
    const QString path = Path("cut.avi");
    constexpr int kCutFrames = 28;
    ASSERT_TRUE(WriteCutOffAvi(path, kCutFrames));
    Open(path, false);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitShown(0));
    ASSERT_TRUE(WaitUntil([&] { return window->frameCount() == kCutFrames; }));
    EXPECT_EQ(Slider()->maximum(), kCutFrames);

    PauseButton()->click();
    Slider()->setValue(kCutFrames / 2);
    ASSERT_TRUE(WaitShown(kCutFrames / 2));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), kCutFrames / 2);
    SendKey(window, Qt::Key_Left);
    ASSERT_TRUE(WaitShown(kCutFrames / 2 - 1));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), kCutFrames / 2 - 1);
    EXPECT_EQ(Slider()->value(), kCutFrames / 2 - 1);

    // Playing on goes forward from the frame shown.
    PauseButton()->click();
    ASSERT_TRUE(WaitUntil([&] {
        clock.advance(1);
        return window->shownFrameIndex() >= kCutFrames / 2 + 2;
    }));
    EXPECT_EQ(IndexOfGrey(window->shownFrame()), window->shownFrameIndex());
}

TEST_F(PlaybackTest, SaveToJpgHandsTheShownFrameToTheSaver)
{
    const QString path = Path("clip.avi");
    ASSERT_TRUE(WriteAvi(path));
    Open(path, false);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitShown(0));

    // While playing: pauses first, then saves the frame on screen.
    SaveButton()->click();
    EXPECT_TRUE(window->paused());
    EXPECT_EQ(PauseButton()->text(), "Play");
    ASSERT_EQ(savedFrames.size(), 1u);
    EXPECT_EQ(IndexOfGrey(savedFrames[0]), window->shownFrameIndex());
    ASSERT_EQ(messages.entries().size(), 1u);
    EXPECT_EQ(messages.entries()[0].text, "Saved as \"saved1.jpg\" file.");
    EXPECT_EQ(messages.entries()[0].icon, MessageIcon::Information);

    // A sought frame is the one saved.
    Slider()->setValue(12);
    ASSERT_TRUE(WaitShown(12));
    messages.clear();
    SaveButton()->click();
    ASSERT_EQ(savedFrames.size(), 2u);
    EXPECT_EQ(IndexOfGrey(savedFrames[1]), 12);
    EXPECT_EQ(messages.texts(), std::vector<QString>{"Saved as \"saved2.jpg\" file."});

    // A saver that fails, or a file that is not there afterwards.
    for (SaverResult result : {SaverResult::Refuses, SaverResult::LosesFile}) {
        saverResult = result;
        messages.clear();
        SaveButton()->click();
        ASSERT_EQ(messages.entries().size(), 1u);
        EXPECT_EQ(messages.entries()[0].text, "Failed to save.");
        EXPECT_EQ(messages.entries()[0].icon, MessageIcon::Error);
    }
}

TEST_F(PlaybackTest, DamagedRecordingsOpenPlayWhatTheyCanAndClose)
{
    const QString whole = Path("whole.avi");
    ASSERT_TRUE(WriteAvi(whole));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(WriteBytes(Path("truncated.avi"), bytes.left(bytes.size() / 2)));
    ASSERT_TRUE(WriteBytes(Path("header.avi"), bytes.left(300)));
    ASSERT_TRUE(WriteBytes(Path("noise.avi"), RandomBytes(64 * 1024)));
    ASSERT_TRUE(WriteBytes(Path("empty.avi"), QByteArray()));

    struct Case {
        const char *name;
        bool framesBeforeTheCut;
    };
    for (const Case c : {Case{"truncated.avi", true}, Case{"header.avi", false}, Case{"noise.avi", false},
                         Case{"empty.avi", false}}) {
        SCOPED_TRACE(c.name);
        Open(Path(c.name), true);
        ASSERT_TRUE(window);
        EXPECT_EQ(playerOpen.load(), 1);
        ASSERT_TRUE(WaitUntil([&] { return window->atEnd(); }));
        // Whatever was shown is a real frame in order; the end is reached
        // before the declared count.
        const int shown = window->shownFrameIndex();
        EXPECT_LT(shown, kFrames - 1);
        if (c.framesBeforeTheCut) {
            EXPECT_GE(shown, 0);
            EXPECT_EQ(IndexOfGrey(window->shownFrame()), shown);
        }
        window->OnSaveToJpg();
        EXPECT_TRUE(messages.contains("Failed to save."));
        messages.clear();
        window->close();
        EXPECT_EQ(playerOpen.load(), 0);
        FlushDeletes();
        EXPECT_FALSE(window);
    }
    EXPECT_TRUE(savedFrames.empty());
}

TEST_F(PlaybackTest, FilesDeclaringMoreThanAnyCameraAreRefusedBeforeDecoding)
{
    // Small files whose headers declare pictures beyond any camera's (the
    // bound is four times 1920 x 1080): decoding one would allocate for the
    // declared size. The still is unreadable; the recording is a reader that
    // did not open.
    const QString small = Path("small.jpg");
    ASSERT_TRUE(cv::imwrite(small.toStdString(), cv::Mat(180, 320, CV_8UC3, cv::Scalar(200, 40, 10))));
    QFile stillFile(small);
    ASSERT_TRUE(stillFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(WriteBytes(Path("huge.jpg"), test::JpegSizesSetTo(stillFile.readAll(), 8000, 4000)));
    Open(Path("huge.jpg"), false);
    FlushDeletes();
    EXPECT_FALSE(window);

    const QString whole = Path("whole.avi");
    ASSERT_TRUE(WriteAvi(whole));
    QFile recordingFile(whole);
    ASSERT_TRUE(recordingFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(WriteBytes(Path("huge.avi"), test::AviSizeSetTo(recordingFile.readAll(), 9600, 5400)));
    Open(Path("huge.avi"), true);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->mediaWidth(), 0);
    EXPECT_EQ(window->mediaHeight(), 0);
    EXPECT_EQ(window->frameCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->atEnd(); }));
    EXPECT_EQ(window->shownFrameIndex(), -1);
    window->close();
    FlushDeletes();
    EXPECT_FALSE(window);
    EXPECT_EQ(playerOpen.load(), 0);
    EXPECT_TRUE(messages.entries().empty());
}

TEST_F(PlaybackTest, ClosingWhilePlayingStopsThePlayerAtOnce)
{
    // One frame every ten seconds, and the test clock stands still: a player
    // that is not woken would keep the close waiting for ever.
    const QString path = Path("slow.avi");
    ASSERT_TRUE(WriteAvi(path, 0.1, 3));
    Open(path, false);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitShown(0));
    EXPECT_FALSE(window->paused());

    window->close();
    EXPECT_EQ(playerOpen.load(), 0);
    FlushDeletes();
    EXPECT_FALSE(window);

    // A window that goes with its parent stops its player too, and leaves
    // the parent's flag alone while the parent is being destroyed.
    auto parent = std::make_unique<QWidget>();
    Open(path, false);
    window->setParent(parent.get(), window->windowFlags());
    ASSERT_TRUE(WaitShown(0));
    playerOpen = 7;
    parent.reset();
    EXPECT_FALSE(window);
    EXPECT_EQ(playerOpen.load(), 7);
}

} // namespace
} // namespace divari
