/*
 * Makes the small stills and recordings that the thumbnail tests decode, including damaged copies
 * cut short at a chosen fraction.
 */
#include "ThumbnailFixtures.h"

#include <gtest/gtest.h>

#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace divari::test {

QByteArray TwoColourJpeg()
{
    // OpenCV stores colours as blue, green, red, so this fills the picture with blue and the next
    // line paints the top half red.
    cv::Mat picture(180, 320, CV_8UC3, cv::Scalar(255, 0, 0));
    picture(cv::Rect(0, 0, 320, 90)).setTo(cv::Scalar(0, 0, 255));
    std::vector<uchar> encoded;
    EXPECT_TRUE(cv::imencode(".jpg", picture, encoded));
    return QByteArray(reinterpret_cast<const char *>(encoded.data()),
                      static_cast<qsizetype>(encoded.size()));
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void WriteTruncatedCopy(const QString &from, const QString &to, double fraction)
{
    QFile source(from);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    // The length is rounded down, so a very small fraction of a small file can give an empty copy.
    WriteFile(to, bytes.left(static_cast<qsizetype>(bytes.size() * fraction)));
}

void WriteGreyRampAvi(const QString &path, int frames)
{
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::CAP_OPENCV_MJPEG,
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(160, 120));
    ASSERT_TRUE(writer.isOpened());
    // OpenCV limits each channel to 255, so frames from number 26 on are all white.
    for (int i = 0; i < frames; ++i)
        writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(10 * i)));
}

} // namespace divari::test
