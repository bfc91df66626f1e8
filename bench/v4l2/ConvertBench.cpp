// Frame conversion speed of the V4L2 backend at 1280x720 and 1920x1080:
// MJPEG decoded by OpenCV's imdecode into a reused BGR picture, by the
// backend's converter on the plain frame path (one whole-picture decode into
// its reused BGR buffer) and on the fast path (the striped decode, the frame
// helper taking the bottom rows, entering at a restart marker where the
// frame has them), and YUYV through cv::cvtColor. Prints milliseconds per
// frame side by side, and plain over fast.
//
//   bench_v4l2_convert [--frames N]

#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "platform/HelperThread.h"
#include "platform/sim/CameraJpeg.h"
#include "platform/v4l2/V4l2FrameConverter.h"

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using divari::FramePath;
using divari::HelperThread;
using divari::V4l2FrameConverter;
using divari::V4l2PixelLayout;

// A tissue-like picture: soft reddish gradients, vessels and fine noise, so
// that the JPEG carries the detail of a real endoscope picture.
cv::Mat MakePicture(int width, int height)
{
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto *row = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width;
            const double fy = static_cast<double>(y) / height;
            const double shade = 0.6 + 0.4 * std::sin(fx * 7.0 + std::cos(fy * 5.0) * 2.0);
            const double vessel = std::abs(std::sin(fx * 40.0 + std::sin(fy * 13.0) * 4.0)) < 0.08 ? 0.55 : 1.0;
            row[x] = cv::Vec3b(static_cast<uchar>(60 * shade * vessel), static_cast<uchar>(80 * shade * vessel),
                               static_cast<uchar>(200 * shade * vessel));
        }
    }
    cv::Mat noise(height, width, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(bgr, noise, bgr);
    return bgr;
}

std::vector<uint8_t> EncodeJpeg(const cv::Mat &bgr, int subsampling, int quality)
{
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, bgr.data, bgr.cols, static_cast<int>(bgr.step), bgr.rows, TJPF_BGR, &jpeg, &size,
                    subsampling, quality, 0) != 0) {
        std::fprintf(stderr, "encode: %s\n", tjGetErrorStr2(encoder));
        std::exit(1);
    }
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

std::vector<uint8_t> ToYuyv(const cv::Mat &bgr)
{
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    std::vector<uint8_t> yuyv(static_cast<std::size_t>(bgr.cols) * bgr.rows * 2);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto *row = yuv.ptr<cv::Vec3b>(y);
        uint8_t *out = yuyv.data() + static_cast<std::size_t>(y) * bgr.cols * 2;
        for (int x = 0; x < bgr.cols; x += 2) {
            out[2 * x] = row[x][0];
            out[2 * x + 1] = static_cast<uint8_t>((row[x][1] + row[x + 1][1]) / 2);
            out[2 * x + 2] = row[x + 1][0];
            out[2 * x + 3] = static_cast<uint8_t>((row[x][2] + row[x + 1][2]) / 2);
        }
    }
    return yuyv;
}

double Milliseconds(const std::function<bool()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "conversion failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Median milliseconds per frame of each conversion over `frames` rounds,
// after a warm-up. The conversions take turns, so that load from elsewhere
// on the machine weighs on each alike.
std::vector<double> MeasureInTurns(const std::vector<std::function<bool()>> &runs, int frames)
{
    for (const auto &run : runs)
        Milliseconds(run);
    std::vector<std::vector<double>> times(runs.size());
    for (int i = 0; i < frames; ++i)
        for (std::size_t r = 0; r < runs.size(); ++r)
            times[r].push_back(Milliseconds(runs[r]));
    std::vector<double> medians;
    for (const auto &t : times)
        medians.push_back(divari::bench::Summarise(t).p50);
    return medians;
}

// The picture as an MJPEG camera sends it: 4:2:2 at quality 90, with a
// restart marker after every MCU row or none.
std::vector<uint8_t> CameraJpeg(const cv::Mat &picture, bool restartMarkers)
{
    divari::CameraJpegFormat format;
    format.quality = 90;
    format.lumaAcross = 2;
    format.lumaDown = 1;
    format.restartMcus = restartMarkers ? format.mcusPerRow(picture.cols) : 0;
    std::vector<uint8_t> jpeg = divari::EncodeCameraJpeg(picture, format);
    if (jpeg.empty()) {
        std::fprintf(stderr, "encode failed\n");
        std::exit(1);
    }
    return jpeg;
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 60;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(1, std::atoi(argv[i + 1]));

    const divari::bench::PartLoad load;
    std::printf("V4L2 frame conversion to BGR, median ms per frame over %d frames, the cases in turns\n"
                "(plain: the plain frame path's one whole-picture decode; fast: the striped decode with the\n"
                "frame helper)\n\n",
                frames);
    std::printf("%-10s %-26s %8s %8s %8s %11s\n", "size", "input", "OpenCV", "plain", "fast", "plain/fast");
    HelperThread helper;
    const int sizes[2][2] = {{1280, 720}, {1920, 1080}};
    for (const auto &size : sizes) {
        const int width = size[0];
        const int height = size[1];
        const cv::Mat picture = MakePicture(width, height);
        const std::string label = std::to_string(width) + "x" + std::to_string(height);
        struct Input {
            const char *name;
            std::vector<uint8_t> jpeg;
        };
        const Input inputs[] = {
            {"MJPEG 4:2:2 q90, markers", CameraJpeg(picture, true)},
            {"MJPEG 4:2:2 q90", EncodeJpeg(picture, TJSAMP_422, 90)},
            {"MJPEG 4:2:0 q90", EncodeJpeg(picture, TJSAMP_420, 90)},
        };
        for (const Input &input : inputs) {
            const std::vector<uint8_t> &jpeg = input.jpeg;
            // OpenCV: imdecode into a picture it reuses.
            std::vector<uint8_t> buffer(static_cast<std::size_t>(width) * height * 3);
            cv::Mat decoded(height, width, CV_8UC3, buffer.data());
            const cv::Mat encoded(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<uint8_t *>(jpeg.data()));
            // libjpeg-turbo: the backend's converter on either path.
            V4l2FrameConverter plain(FramePath{true, nullptr});
            V4l2FrameConverter fast(FramePath{false, &helper});
            if (!plain.configure({V4L2_PIX_FMT_MJPEG, width, height, 0})
                || !fast.configure({V4L2_PIX_FMT_MJPEG, width, height, 0}))
                return 1;
            const std::vector<double> ms = MeasureInTurns(
                {[&] {
                     cv::imdecode(encoded, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, &decoded);
                     return decoded.data == buffer.data();
                 },
                 [&] { return plain.convert(jpeg.data(), jpeg.size()); },
                 [&] { return fast.convert(jpeg.data(), jpeg.size()); }},
                frames);
            std::printf("%-10s %-26s %8.2f %8.2f %8.2f %10.2fx   (%zu KiB)\n", label.c_str(), input.name, ms[0], ms[1],
                        ms[2], ms[1] / ms[2], jpeg.size() / 1024);
        }
        const std::vector<uint8_t> yuyv = ToYuyv(picture);
        V4l2FrameConverter converter;
        if (!converter.configure({V4L2_PIX_FMT_YUYV, width, height, static_cast<std::size_t>(width) * 2}))
            return 1;
        const double cvt = MeasureInTurns({[&] { return converter.convert(yuyv.data(), yuyv.size()); }}, frames)[0];
        std::printf("%-10s %-26s %8.2f %8s %8s %11s\n", label.c_str(), "YUYV (cvtColor)", cvt, "-", "-", "-");
    }
    std::printf("\n");
    load.print("the run");
    return 0;
}
