#include "library/ThumbnailModel.h"
#include "library/ThumbnailDecoder.h"

#include "ThumbnailFixtures.h"
#include "tests/support/HostileFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>

namespace divari {
namespace {

using namespace divari::test;

QImage Decoration(const ThumbnailModel &model, int row)
{
    return model.data(model.index(row), Qt::DecorationRole).value<QImage>();
}

// Decoding real files on a machine that may be busy: the threads keep the
// normal class (idle-class threads may get no time at all), and a recording
// gets all the time it needs (the program gives up after 3 s of wall time).
ThumbnailModelOptions RealDecoding()
{
    ThumbnailModelOptions options;
    options.idleClass = false;
    options.decode = [](const QString &path, ThumbTab tab) {
        return tab == ThumbTab::Record ? VideoThumbnail(path, 3600 * 1000) : DecodeThumbnail(path, tab);
    };
    return options;
}

// Asks for every row and waits until all have arrived (the limit only ends
// a hang).
std::vector<QImage> DecodeAll(ThumbnailModel &model)
{
    for (int row = 0; row < model.rowCount(); ++row)
        Decoration(model, row);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.pendingCount() == 0; }, 60000));
    std::vector<QImage> images;
    for (int row = 0; row < model.rowCount(); ++row)
        images.push_back(Decoration(model, row));
    return images;
}

// JPEG colours come back within a few steps of what was encoded.
bool Near(QRgb actual, QRgb expected)
{
    return std::abs(qRed(actual) - qRed(expected)) <= 8
           && std::abs(qGreen(actual) - qGreen(expected)) <= 8
           && std::abs(qBlue(actual) - qBlue(expected)) <= 8;
}

bool IsPlaceholder(const QImage &image)
{
    return image == PlaceholderThumbnail();
}

// A decoder that waits until released, recording the rows' order and thread.
class GatedDecoder {
public:
    ThumbnailDecodeFn fn()
    {
        return [this](const QString &path, ThumbTab) {
            std::unique_lock lock(mutex_);
            order_.push_back(path);
            threads_.push_back(QThread::currentThread());
            opened_.wait(lock, [this] { return open_; });
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::green);
            return image;
        };
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::vector<QString> order()
    {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::vector<QThread *> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::vector<QString> order_;
    std::vector<QThread *> threads_;
};

TEST(ThumbnailModel, RealFilesShowTheirPictureOrThePlaceholder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.jpg"));
    WriteFile(good, TwoColourJpeg());
    WriteTruncatedCopy(good, dir.filePath(QStringLiteral("truncated.jpg")), 0.6);
    WriteFile(dir.filePath(QStringLiteral("noise.jpg")), QByteArray(5000, '\x5a'));
    WriteFile(dir.filePath(QStringLiteral("empty.jpg")), QByteArray());

    ThumbnailModel model(RealDecoding());
    model.setFiles(dir.path(), {"good.jpg", "truncated.jpg", "noise.jpg", "empty.jpg"},
                   ThumbTab::Picture);
    const std::vector<QImage> stills = DecodeAll(model);
    ASSERT_EQ(stills.size(), 4u);
    for (int row : {0, 1}) {
        const QImage &image = stills[row];
        ASSERT_EQ(image.size(), QSize(kThumbAreaWidth, kThumbAreaHeight)) << row;
        EXPECT_TRUE(Near(image.pixel(5, 5), qRgb(255, 0, 0))) << row; // picture at the left
        EXPECT_EQ(image.pixel(230, 70), qRgb(255, 255, 255)) << row; // white beyond 211
    }
    EXPECT_TRUE(Near(stills[0].pixel(5, 130), qRgb(0, 0, 255)));
    // The truncated still keeps its top half, the decoder fills the rest.
    EXPECT_FALSE(Near(stills[1].pixel(5, 130), qRgb(0, 0, 255)));
    EXPECT_TRUE(IsPlaceholder(stills[2]));
    EXPECT_TRUE(IsPlaceholder(stills[3]));

    const QString thirty = dir.filePath(QStringLiteral("thirty.avi"));
    WriteGreyRampAvi(thirty, 30);
    WriteGreyRampAvi(dir.filePath(QStringLiteral("ten.avi")), 10);
    WriteGreyRampAvi(dir.filePath(QStringLiteral("twentyone.avi")), 21);
    WriteTruncatedCopy(thirty, dir.filePath(QStringLiteral("cut.avi")), 0.4);
    WriteTruncatedCopy(thirty, dir.filePath(QStringLiteral("header.avi")), 0.01);
    WriteFile(dir.filePath(QStringLiteral("noise.avi")), QByteArray(5000, '\x5a'));

    model.setFiles(dir.path(),
                   {"thirty.avi", "twentyone.avi", "ten.avi", "cut.avi", "header.avi", "noise.avi"},
                   ThumbTab::Record);
    const std::vector<QImage> records = DecodeAll(model);
    ASSERT_EQ(records.size(), 6u);
    for (int row : {0, 1}) {
        // Frame 20 (grey 200), not its neighbours (190, 210).
        ASSERT_FALSE(IsPlaceholder(records[row])) << row;
        EXPECT_NEAR(qGray(records[row].pixel(100, 70)), 200, 4) << row;
    }
    for (int row = 2; row < 6; ++row)
        EXPECT_TRUE(IsPlaceholder(records[row])) << row;
}

TEST(ThumbnailModel, DecodesOffTheGuiThreadAndNeverWaitsForIt)
{
    GatedDecoder decoder;
    ThumbnailModel model({.threads = 1, .decode = decoder.fn(), .idleClass = false});
    model.setFiles(QStringLiteral("/f"), {"a.jpg"}, ThumbTab::Picture);

    EXPECT_TRUE(IsPlaceholder(Decoration(model, 0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !decoder.order().empty(); }, 60000));
    // The decoder is stuck until opened; the row is asked again as a repaint
    // would, and a model that waited for the decoder would never return.
    EXPECT_TRUE(IsPlaceholder(Decoration(model, 0)));

    int changed = 0;
    QObject::connect(&model, &ThumbnailModel::dataChanged, [&] { ++changed; });
    decoder.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 60000));
    EXPECT_EQ(Decoration(model, 0).pixel(0, 0), qRgb(0, 255, 0));
    ASSERT_EQ(decoder.threads().size(), 1u); // asked twice, decoded once
    EXPECT_NE(decoder.threads()[0], QThread::currentThread());
}

TEST(ThumbnailModel, NewestRequestFirstAndRowsScrolledPastAreDropped)
{
    GatedDecoder decoder;
    ThumbnailModel model({.threads = 1, .decode = decoder.fn(), .idleClass = false});
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names << QStringLiteral("%1.jpg").arg(i);
    model.setFiles(QStringLiteral("/f"), names, ThumbTab::Picture);

    Decoration(model, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return decoder.order().size() == 1; }, 60000));
    for (int row = 1; row < 10; ++row)
        Decoration(model, row);
    model.keepRequestsWithin(5, 9);
    decoder.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.pendingCount() == 0; }, 60000));

    const std::vector<QString> expected{"/f/0.jpg", "/f/9.jpg", "/f/8.jpg",
                                        "/f/7.jpg", "/f/6.jpg", "/f/5.jpg"};
    EXPECT_EQ(decoder.order(), expected);
    // A dropped row is asked again when it comes back on screen.
    Decoration(model, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.pendingCount() == 0; }, 60000));
    EXPECT_EQ(decoder.order().back(), QStringLiteral("/f/2.jpg"));
}

TEST(ThumbnailModel, AFileReplacedUnderItsNameIsDecodedAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("same.jpg"));
    WriteFile(path, TwoColourJpeg());
    ThumbnailModel model(RealDecoding());
    model.setFiles(dir.path(), {"same.jpg"}, ThumbTab::Picture);
    EXPECT_TRUE(Near(DecodeAll(model)[0].pixel(5, 5), qRgb(255, 0, 0)));

    WriteFile(path, QByteArray("not a picture"));
    model.setFiles(dir.path(), {"same.jpg"}, ThumbTab::Picture);
    EXPECT_TRUE(IsPlaceholder(DecodeAll(model)[0]));
    EXPECT_EQ(model.cache().size(), 2u);
}

TEST(ThumbnailDecoder, PicturesDeclaringMoreThanAnyCameraAreRefusedBeforeDecoding)
{
    // A few kilobytes that declare a picture far beyond any camera's would
    // have every decoding thread allocate for it; the bound is four times the
    // largest camera picture (1920 x 1080): 8294400 pixels, 7680 on a side.
    // (65535 x 65535 is beyond what libjpeg reads at all: "not a readable
    // JPEG".)
    struct Case {
        uint16_t width, height;
        bool read;
    };
    for (const Case c :
         {Case{65000, 65000, false}, Case{30000, 30000, false}, Case{7681, 100, false},
          Case{7680, 1081, false}, Case{100, 7681, false}, Case{7680, 1080, true}, Case{320, 180, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const QByteArray still = JpegSizesSetTo(TwoColourJpeg(), c.width, c.height);
        for (const JpegDecodeMethod method :
             {JpegDecodeMethod::TurboReduced, JpegDecodeMethod::OpenCvReduced}) {
            QString reason;
            const QImage image = JpegThumbnailOfBytes(still, method, &reason);
            EXPECT_EQ(!image.isNull(), c.read);
            if (!c.read) {
                EXPECT_TRUE(
                    reason.contains(QStringLiteral("declares %1 x %2 pixels").arg(c.width).arg(c.height)))
                    << reason.toStdString();
            }
        }
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString whole = dir.filePath(QStringLiteral("whole.avi"));
    WriteGreyRampAvi(whole, 30);
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray recording = file.readAll();
    const QString huge = dir.filePath(QStringLiteral("huge.avi"));
    WriteFile(huge, AviSizeSetTo(recording, 9600, 5400));
    QString reason;
    EXPECT_FALSE(VideoThumbnail(whole, 3600 * 1000, &reason).isNull()) << reason.toStdString();
    EXPECT_TRUE(VideoThumbnail(huge, 3600 * 1000, &reason).isNull());
    EXPECT_TRUE(reason.contains(QStringLiteral("declares 9600 x 5400 pixels"))) << reason.toStdString();
}

TEST(ThumbnailModel, WhateverADecoderThrowsTheRowShowsThePlaceholder)
{
    // Decoding libraries throw (cv::Exception is a std::exception, an
    // allocation fails with std::bad_alloc); a decoding thread that let one
    // out would end the program.
    ThumbnailModelOptions options;
    options.threads = 1;
    options.idleClass = false;
    options.decode = [](const QString &path, ThumbTab) -> QImage {
        if (path.endsWith(QStringLiteral("alloc.jpg")))
            throw std::bad_alloc();
        if (path.endsWith(QStringLiteral("library.jpg")))
            throw std::runtime_error("decoder failed");
        if (path.endsWith(QStringLiteral("other.jpg")))
            throw 42;
        QImage image(kThumbAreaWidth, kThumbAreaHeight, QImage::Format_RGB32);
        image.fill(qRgb(0, 255, 0));
        return image;
    };
    ThumbnailModel model(std::move(options));
    model.setFiles(QStringLiteral("/f"), {"alloc.jpg", "library.jpg", "other.jpg", "good.jpg"},
                   ThumbTab::Picture);
    const std::vector<QImage> images = DecodeAll(model);
    ASSERT_EQ(images.size(), 4u);
    for (int row : {0, 1, 2})
        EXPECT_TRUE(IsPlaceholder(images[row])) << row;
    EXPECT_EQ(images[3].pixel(0, 0), qRgb(0, 255, 0));
}

} // namespace
} // namespace divari
