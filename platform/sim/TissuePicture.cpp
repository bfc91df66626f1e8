#include "platform/sim/TissuePicture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace divari {

namespace {

// Pictures are drawn at most this wide and then scaled up once: the tissue
// is soft anyway, and drawing at 1920 wide would slow the start of a stream.
constexpr double kDrawWidth = 800.0;

// Smooth noise in -1..1: random values on a coarse grid blown up.
cv::Mat SmoothNoise(cv::RNG &rng, cv::Size size, int cell)
{
    cv::Mat coarse(std::max(2, size.height / cell + 2), std::max(2, size.width / cell + 2), CV_32FC1);
    rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat smooth;
    cv::resize(coarse, smooth, size, 0, 0, cv::INTER_CUBIC);
    return smooth;
}

struct Branch {
    cv::Point2d at;
    double angle;
    double thickness;
    int steps;
};

// Vessel trees as random walks that branch and thin out. Large vessels and
// capillaries go to separate masks so that a faint capillary crossing a
// large vessel does not lighten it.
void DrawVessels(cv::RNG &rng, cv::Mat &large, cv::Mat &small)
{
    const double width = large.cols;
    const double height = large.rows;
    const double scale = std::max(0.25, width / kDrawWidth);
    const double segment = 9.0 * scale;
    const double capillary = 2.6 * scale;

    const int trees = 4 + rng.uniform(0, 3);
    std::vector<Branch> pending;
    for (int t = 0; t < trees; ++t) {
        pending.push_back({{rng.uniform(-0.1, 1.1) * width, rng.uniform(-0.1, 1.1) * height},
                           rng.uniform(0.0, 2.0 * std::numbers::pi), rng.uniform(3.5, 8.0) * scale,
                           60 + rng.uniform(0, 40)});
    }
    // Fine capillary network on its own.
    const int capillaries = 40 + rng.uniform(0, 20);
    for (int c = 0; c < capillaries; ++c) {
        pending.push_back({{rng.uniform(0.0, 1.0) * width, rng.uniform(0.0, 1.0) * height},
                           rng.uniform(0.0, 2.0 * std::numbers::pi), rng.uniform(1.0, 2.2) * scale,
                           8 + rng.uniform(0, 14)});
    }

    while (!pending.empty()) {
        Branch b = pending.back();
        pending.pop_back();
        for (int step = 0; step < b.steps && b.thickness >= 0.8 * scale; ++step) {
            b.angle += rng.gaussian(0.28);
            const cv::Point2d next = b.at + cv::Point2d(std::cos(b.angle), std::sin(b.angle)) * segment;
            const bool isLarge = b.thickness > capillary;
            // Large vessels lie deeper and darker; capillaries are fainter.
            const double strength = isLarge ? 150.0 + 60.0 * std::min(1.0, b.thickness / (8.0 * scale)) : 95.0;
            cv::line(isLarge ? large : small, cv::Point(cvRound(b.at.x), cvRound(b.at.y)),
                     cv::Point(cvRound(next.x), cvRound(next.y)), cv::Scalar(strength),
                     std::max(1, cvRound(b.thickness)), cv::LINE_AA);
            b.at = next;
            b.thickness *= 0.978;
            if (rng.uniform(0.0, 1.0) < 0.09) {
                const double side = rng.uniform(0, 2) == 0 ? -1.0 : 1.0;
                pending.push_back({b.at, b.angle + side * rng.uniform(0.5, 1.1), b.thickness * rng.uniform(0.45, 0.7),
                                   b.steps - step});
            }
            if (b.at.x < -0.2 * width || b.at.x > 1.2 * width || b.at.y < -0.2 * height || b.at.y > 1.2 * height)
                break;
        }
    }
}

cv::Mat DrawTissue(cv::Size size, uint32_t seed)
{
    cv::RNG rng(0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) * 0x100000001B3ull));
    const double scale = size.width / kDrawWidth;

    // Colour of the mucosa and how it varies: patches that are redder or
    // paler, a slightly uneven brightness and a fine grain.
    const cv::Mat redness = SmoothNoise(rng, size, std::max(8, cvRound(90 * scale)));
    const cv::Mat shade = SmoothNoise(rng, size, std::max(8, cvRound(150 * scale)));
    const cv::Mat grain = SmoothNoise(rng, size, std::max(2, cvRound(4 * scale)));
    const cv::Mat brightness = 1.0 + 0.09 * shade + 0.04 * grain;

    cv::Mat large = cv::Mat::zeros(size, CV_8UC1);
    cv::Mat small = cv::Mat::zeros(size, CV_8UC1);
    DrawVessels(rng, large, small);
    cv::Mat largeMask;
    cv::Mat smallMask;
    large.convertTo(largeMask, CV_32FC1, 1.0 / 255.0);
    small.convertTo(smallMask, CV_32FC1, 1.0 / 255.0);
    cv::GaussianBlur(largeMask, largeMask, cv::Size(0, 0), std::max(0.8, 2.2 * scale));
    cv::GaussianBlur(smallMask, smallMask, cv::Size(0, 0), std::max(0.5, 0.8 * scale));

    // Glints of the light on the wet surface.
    cv::Mat glints = cv::Mat::zeros(size, CV_32FC1);
    const int glintCount = 3 + rng.uniform(0, 4);
    for (int g = 0; g < glintCount; ++g) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Size axes(std::max(1, cvRound(rng.uniform(3.0, 14.0) * scale)),
                            std::max(1, cvRound(rng.uniform(1.5, 5.0) * scale)));
        cv::ellipse(glints, centre, axes, rng.uniform(0.0, 180.0), 0, 360, cv::Scalar(1.0), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(glints, glints, cv::Size(0, 0), std::max(0.8, 2.0 * scale));

    // Light falloff: bright in the middle, dim towards the corners.
    cv::Mat falloff(size, CV_32FC1);
    const double cx = (size.width - 1) / 2.0;
    const double cy = (size.height - 1) / 2.0;
    const double reach = std::hypot(cx, cy);
    for (int y = 0; y < size.height; ++y) {
        float *row = falloff.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const double r = std::hypot(x - cx, y - cy) / reach;
            row[x] = static_cast<float>(std::clamp(1.1 - 0.95 * r * r, 0.12, 1.0));
        }
    }

    // Blue, green, red of the mucosa, of a deep vessel and of a capillary.
    const double mucosa[3] = {0.44, 0.38, 0.84};
    const double tint[3] = {-0.04, -0.06, 0.05};
    const double vein[3] = {0.30, 0.15, 0.50};
    const double capillaryColour[3] = {0.28, 0.18, 0.66};
    std::vector<cv::Mat> channels(3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat ch = (mucosa[c] + tint[c] * redness);
        ch = ch.mul(brightness);
        ch = ch.mul(1.0 - smallMask) + capillaryColour[c] * smallMask;
        ch = ch.mul(1.0 - largeMask) + vein[c] * largeMask;
        ch = ch.mul(falloff);
        ch = ch + (1.0 - ch).mul(glints.mul(falloff)) * 0.9;
        channels[static_cast<std::size_t>(c)] = ch;
    }
    cv::Mat colour;
    cv::merge(channels, colour);
    cv::Mat picture;
    colour.convertTo(picture, CV_8UC3, 255.0);
    return picture;
}

} // namespace

std::shared_ptr<const TissueLoop> MakeTissueLoop(cv::Size frameSize, uint32_t seed, int frameCount)
{
    auto loop = std::make_shared<TissueLoop>();
    loop->frameSize = frameSize;
    if (frameSize.width <= 0 || frameSize.height <= 0 || frameCount <= 0)
        return loop;

    // The sway: 3 % of the width sideways, 2 % of the height up and down.
    const int swayX = std::max(2, cvRound(0.03 * frameSize.width));
    const int swayY = std::max(2, cvRound(0.02 * frameSize.height));
    const cv::Size canvasSize(frameSize.width + 2 * swayX, frameSize.height + 2 * swayY);

    const double drawScale = std::min(1.0, kDrawWidth / canvasSize.width);
    const cv::Size drawSize(std::max(1, cvRound(canvasSize.width * drawScale)),
                            std::max(1, cvRound(canvasSize.height * drawScale)));
    cv::Mat drawn = DrawTissue(drawSize, seed);
    if (drawSize == canvasSize)
        loop->canvas = drawn;
    else
        cv::resize(drawn, loop->canvas, canvasSize, 0, 0, cv::INTER_CUBIC);

    // A shallow arc, eased at both ends: played forwards and back it looks
    // like the slow movement of breathing.
    loop->offsets.reserve(static_cast<std::size_t>(frameCount));
    for (int i = 0; i < frameCount; ++i) {
        const double theta = frameCount > 1 ? std::numbers::pi * i / (frameCount - 1) : 0.0;
        loop->offsets.emplace_back(swayX + cvRound(swayX * std::cos(theta)),
                                   swayY + cvRound(swayY * std::cos(2.0 * theta)));
    }
    return loop;
}

std::shared_ptr<const JpegLoop> EncodeTissueLoop(const TissueLoop &loop, const CameraJpegFormat &format)
{
    auto jpeg = std::make_shared<JpegLoop>();
    const int count = loop.frameCount();
    jpeg->frames.resize(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            std::vector<uint8_t> &frame = jpeg->frames[static_cast<std::size_t>(i)];
            frame = EncodeCameraJpeg(loop.frame(i), format);
            if (frame.empty())
                failed = true;
        }
    };
    const int helpers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, 3);
    std::vector<std::thread> threads;
    for (int h = 0; h < helpers; ++h)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    if (failed)
        return nullptr;
    return jpeg;
}

CameraJpegFormat SimulatedCameraJpegFormat(int width)
{
    CameraJpegFormat format;
    format.restartMcus = format.mcusPerRow(width);
    return format;
}

int TissueLoopPosition(int64_t frameNumber, int frameCount)
{
    if (frameCount <= 1)
        return 0;
    const int64_t period = 2 * static_cast<int64_t>(frameCount - 1);
    int64_t p = frameNumber % period;
    if (p < 0)
        p += period;
    return static_cast<int>(p < frameCount ? p : period - p);
}

} // namespace divari
