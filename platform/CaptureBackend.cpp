#include "platform/CaptureBackend.h"

#include <linux/videodev2.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace divari {

namespace {

// Cameras list their rates as fractions of their own clock (UVC: 100 ns
// units), NTSC ones at 1000/1001 of the round figure: near enough is the rate.
constexpr double kRateTolerance = 0.005;

bool SameRate(double a, double b)
{
    return std::abs(a - b) <= kRateTolerance * b;
}

FrameInterval IntervalOf(double fps)
{
    if (std::abs(fps - std::round(fps)) < 1e-9)
        return {1, static_cast<uint32_t>(std::lround(fps))};
    return {1000, static_cast<uint32_t>(std::lround(fps * 1000.0))};
}

bool Compressed(uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

// How well `rates` serve `fps`: 0 lists it, 1 lists nothing, 2 lists other
// rates only; with the interval to ask for and, for 2, how far it is off.
struct RateFit {
    int rank = 1;
    double distance = 0;
    FrameInterval interval;
};

RateFit FitRate(const FrameRates &rates, double fps)
{
    if (fps <= 0)
        return {1, 0, {}};
    if (!rates.listed())
        return {1, 0, IntervalOf(fps)};
    RateFit nearest{2, std::numeric_limits<double>::infinity(), {}};
    const auto consider = [&nearest, fps](FrameInterval interval) {
        const double distance = std::abs(interval.fps() - fps);
        // Of two as far off, the faster.
        if (distance < nearest.distance ||
            (distance == nearest.distance && interval.fps() > nearest.interval.fps()))
            nearest = {2, distance, interval};
    };
    for (const FrameInterval &interval : rates.discrete) {
        if (!interval.known())
            continue;
        if (SameRate(interval.fps(), fps))
            return {0, 0, interval};
        consider(interval);
    }
    if (rates.shortest.known() && rates.longest.known()) {
        const double fastest = rates.shortest.fps();
        const double slowest = rates.longest.fps();
        if (fps <= fastest * (1 + kRateTolerance) && fps >= slowest * (1 - kRateTolerance))
            return {0, 0, IntervalOf(fps)};
        consider(rates.shortest);
        consider(rates.longest);
    }
    if (!nearest.interval.known())
        return {1, 0, IntervalOf(fps)};
    return nearest;
}

} // namespace

std::optional<FormatChoice> ChooseCaptureFormat(const std::vector<FormatOffer> &offered, int width,
                                                int height, double fps)
{
    std::optional<FormatChoice> best;
    std::tuple<int, double, int> bestKey;
    for (const FormatOffer &offer : offered) {
        if (offer.format.width != width || offer.format.height != height)
            continue;
        const RateFit fit = FitRate(offer.rates, fps);
        const std::tuple<int, double, int> key{fit.rank, fit.distance,
                                               Compressed(offer.format.fourcc) ? 0 : 1};
        // Strictly better only: of equals, the device's first.
        if (!best || key < bestKey) {
            best = FormatChoice{offer.format, fit.interval};
            bestKey = key;
        }
    }
    return best;
}

std::vector<FormatOffer> OffersOfSize(CaptureDevice &device, int width, int height)
{
    std::vector<FormatOffer> offers;
    for (const CaptureFormat &format : device.formats())
        if (format.width == width && format.height == height)
            offers.push_back({format, device.frameRates(format)});
    return offers;
}

std::optional<FormatChoice> SetCaptureFormat(CaptureDevice &device, int width, int height, double fps)
{
    const std::optional<FormatChoice> choice =
        ChooseCaptureFormat(OffersOfSize(device, width, height), width, height, fps);
    if (!choice || !device.setFormat(choice->format))
        return std::nullopt;
    // After the format: setting a format may reset the rate to its default.
    if (choice->interval.known())
        device.setFrameInterval(choice->interval);
    return choice;
}

} // namespace divari
