// Writes the seed corpus of the fuzz targets with the program's own writers
// (OpenCV's still and MJPEG writers, the recording's H.264 writer), plus the
// hostile variants that the readers must refuse. Small on purpose: libFuzzer
// mutates them, and the replay test reads each one.
// Usage: fuzz_make_corpus <corpus folder>   (tests/fuzz/corpus)
#include "storage/recording/AviH264Writer.h"
#include "tests/support/HostileFiles.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using divari::test::AviCountSetTo;
using divari::test::AviSizeSetTo;
using divari::test::JpegSizesSetTo;

namespace {

cv::Mat Picture(int width, int height, int seed)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(x * 7 + seed), uchar(y * 5 + seed * 3), uchar(x + y));
    return picture;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    std::printf("%s %lld bytes\n", qPrintable(path), static_cast<long long>(bytes.size()));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QDir corpus(QString::fromLocal8Bit(argv[1]));
    for (const char *target : {"still_thumbnail", "recording_thumbnail", "recording_player",
                               "recording_repair", "hid_report_descriptor"})
        corpus.mkpath(QLatin1String(target));
    const QString stills = corpus.filePath(QStringLiteral("still_thumbnail"));
    bool ok = true;

    // Stills: baseline colour, grey, progressive, restart markers, and the
    // hostile ones (a cut file, a header that declares 65535 x 65535).
    const QString plain = stills + "/plain.jpg";
    ok &= cv::imwrite(plain.toStdString(), Picture(48, 32, 1), {cv::IMWRITE_JPEG_QUALITY, 60});
    cv::Mat grey;
    cv::cvtColor(Picture(24, 16, 2), grey, cv::COLOR_BGR2GRAY);
    ok &= cv::imwrite((stills + "/grey.jpg").toStdString(), grey);
    ok &= cv::imwrite((stills + "/progressive.jpg").toStdString(), Picture(40, 24, 3),
                      {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_QUALITY, 50});
    ok &= cv::imwrite((stills + "/restart.jpg").toStdString(), Picture(32, 32, 4),
                      {cv::IMWRITE_JPEG_RST_INTERVAL, 1, cv::IMWRITE_JPEG_QUALITY, 40});
    const QByteArray plainBytes = ReadAll(plain);
    ok &= Write(stills + "/cut.jpg", plainBytes.left(plainBytes.size() / 2));
    ok &= Write(stills + "/declares-65535x65535.jpg", JpegSizesSetTo(plainBytes, 65535, 65535));

    // Recordings: the program's own H.264 file (with and without its index,
    // as a crash leaves it), one that kept its time through a stall (empty
    // chunks, the last picture held to the stop), an MJPEG file, and the
    // hostile ones.
    const QString scratch =
        QDir::temp().filePath(QStringLiteral("fuzz-corpus-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(scratch);
    const std::string h264 = (scratch + "/h264.avi").toStdString();
    {
        divari::AviH264Writer writer;
        std::string error;
        ok &= writer.open(h264, 30.0, cv::Size(32, 24), &error);
        for (int i = 0; i < 24; ++i)
            ok &= writer.write(Picture(32, 24, i * 9));
        writer.close();
    }
    const std::string stalled = (scratch + "/h264-stalled.avi").toStdString();
    {
        divari::AviH264Writer writer;
        std::string error;
        ok &= writer.open(stalled, 30.0, cv::Size(32, 24), &error);
        for (int i = 0; i < 12; ++i)
            ok &= writer.write(Picture(32, 24, i * 9), i < 6 ? i : i + 20);
        ok &= writer.close(60);
    }
    const std::string mjpeg = (scratch + "/mjpeg.avi").toStdString();
    {
        cv::VideoWriter writer(mjpeg, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                               cv::Size(16, 16));
        ok &= writer.isOpened();
        for (int i = 0; i < 22; ++i)
            writer.write(Picture(16, 16, i * 11));
    }
    const QByteArray h264Bytes = ReadAll(QString::fromStdString(h264));
    const QByteArray stalledBytes = ReadAll(QString::fromStdString(stalled));
    const QByteArray mjpegBytes = ReadAll(QString::fromStdString(mjpeg));
    const qsizetype index = h264Bytes.lastIndexOf("idx1");
    for (const char *target : {"recording_thumbnail", "recording_player", "recording_repair"}) {
        const QString folder = corpus.filePath(QLatin1String(target));
        ok &= Write(folder + "/h264.avi", h264Bytes);
        ok &= Write(folder + "/h264-no-index.avi", index > 0 ? h264Bytes.left(index) : QByteArray());
        ok &= Write(folder + "/h264-stalled.avi", stalledBytes);
        ok &= Write(folder + "/mjpeg.avi", mjpegBytes);
        ok &= Write(folder + "/mjpeg-cut.avi", mjpegBytes.left(mjpegBytes.size() * 2 / 3));
        ok &= Write(folder + "/declares-20000x20000.avi", AviSizeSetTo(mjpegBytes, 20000, 20000));
        ok &= Write(folder + "/declares-2147483647-frames.avi", AviCountSetTo(mjpegBytes, 0x7fffffff));
    }

    // Report descriptors: the vendor form of the program's devices (8-byte
    // input and output reports, with and without identifiers), a boot
    // keyboard, and one cut inside an item.
    const QString descriptors = corpus.filePath(QStringLiteral("hid_report_descriptor"));
    const QByteArray vendor = QByteArray::fromHex("0600ff0901a101150026ff00750895080901810209019102c0");
    const QByteArray numbered = QByteArray::fromHex("0600ff0901a10185051500"
                                                    "26ff00750895070901810209019102c0");
    const QByteArray keyboard =
        QByteArray::fromHex("05010906a101050719e029e71500250175019508810295017508810395"
                            "0575019501050819012905910295017503910395067508150025650507"
                            "190029658100c0");
    ok &= Write(descriptors + "/vendor.bin", vendor);
    ok &= Write(descriptors + "/vendor-numbered.bin", numbered);
    ok &= Write(descriptors + "/keyboard.bin", keyboard);
    ok &= Write(descriptors + "/cut.bin", vendor.left(vendor.size() - 4));
    QDir(scratch).removeRecursively();
    return ok ? 0 : 1;
}
