// The capture format chosen from what a camera lists: the model's exact size
// at the model's rate, MJPEG before raw formats.

#include "platform/CaptureBackend.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace divari;

namespace {

// MJPEG is the compressed format here and the other two are raw, so the cases can tell a
// preference for MJPEG from mere list order.
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
constexpr uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;
constexpr uint32_t kBgr = V4L2_PIX_FMT_BGR24;

// Intervals are fractions of a second, so {1, 30} means 30 fps and the larger fraction is the
// slower rate. The two range ends stay empty, which marks the rates as a discrete list.
FrameRates Listed(std::vector<FrameInterval> intervals)
{
    return {std::move(intervals), {}, {}};
}

// The ends are intervals too, so the shortest is the fastest rate: {1, 120} to {1, 1} spans 1 to
// 120 fps. The list stays empty.
FrameRates Range(FrameInterval shortest, FrameInterval longest)
{
    return {{}, shortest, longest};
}

TEST(CaptureFormatChoice, ExactSizeAtTheModelsRateMjpegFirst)
{
    // The model's rate is in frames per second while the offers hold intervals, so the choice has
    // to convert between them. The order of the offers is the device's own and decides between
    // formats that are otherwise alike. An expected nullopt means that nothing may be chosen.
    struct Case {
        const char *what;
        std::vector<FormatOffer> offered;
        int width, height;
        double fps;
        std::optional<FormatChoice> expected;
    };
    // A matching rate outweighs MJPEG, and MJPEG outweighs the device's order. Matching needs a
    // tolerance: 166666/10000000 s is about 60.0002 fps and 1001/30000 s about 29.97 fps, yet the
    // result must keep the listed fraction and not a rounded 1/60 or 1/30. Inside a range the
    // interval is built from the model's rate, so 60 fps gives {1, 60} and neither end. With no
    // match, distance is measured in fps: 15 and 45 both lie 15 from 30, and the faster one wins.
    const Case cases[] = {
        {"a UVC camera that lists YUYV first: MJPEG streams full HD at 30 fps over USB 2",
         {{{kYuyv, 1920, 1080}, Listed({{1, 5}})}, {{kMjpeg, 1920, 1080}, Listed({{1, 30}, {1, 15}})}},
         1920,
         1080,
         30,
         FormatChoice{{kMjpeg, 1920, 1080}, {1, 30}}},
        {"both list the rate: MJPEG",
         {{{kYuyv, 1920, 1080}, Listed({{1, 30}})}, {{kMjpeg, 1920, 1080}, Listed({{1, 30}})}},
         1920,
         1080,
         30,
         FormatChoice{{kMjpeg, 1920, 1080}, {1, 30}}},
        {"only the raw format lists the model's 60 fps",
         {{{kMjpeg, 1280, 720}, Listed({{1, 30}})}, {{kYuyv, 1280, 720}, Listed({{1, 30}, {1, 60}})}},
         1280,
         720,
         60,
         FormatChoice{{kYuyv, 1280, 720}, {1, 60}}},
        {"UVC's 100 ns units: the listed interval is asked for as listed",
         {{{kMjpeg, 1280, 720}, Listed({{333333, 10000000}, {166666, 10000000}})}},
         1280,
         720,
         60,
         FormatChoice{{kMjpeg, 1280, 720}, {166666, 10000000}}},
        {"an NTSC camera's 29.97 fps is the model's 30",
         {{{kYuyv, 720, 480}, Listed({{1001, 30000}})}},
         720,
         480,
         30,
         FormatChoice{{kYuyv, 720, 480}, {1001, 30000}}},
        {"a range that holds the rate",
         {{{kYuyv, 640, 480}, Listed({{1, 15}})}, {{kBgr, 640, 480}, Range({1, 120}, {1, 1})}},
         640,
         480,
         60,
         FormatChoice{{kBgr, 640, 480}, {1, 60}}},
        {"no rates listed: MJPEG, asking for the model's rate",
         {{{kYuyv, 1920, 1080}, {}}, {{kMjpeg, 1920, 1080}, {}}},
         1920,
         1080,
         30,
         FormatChoice{{kMjpeg, 1920, 1080}, {1, 30}}},
        {"a format that lists no rates before one that lists others only",
         {{{kMjpeg, 1280, 720}, Listed({{1, 30}})}, {{kYuyv, 1280, 720}, {}}},
         1280,
         720,
         60,
         FormatChoice{{kYuyv, 1280, 720}, {1, 60}}},
        {"none lists the rate: the nearest rate, faster of two as near",
         {{{kYuyv, 1920, 1080}, Listed({{1, 5}})}, {{kMjpeg, 1920, 1080}, Listed({{1, 15}, {1, 45}})}},
         1920,
         1080,
         30,
         FormatChoice{{kMjpeg, 1920, 1080}, {1, 45}}},
        {"a range beside the rate: its nearest end",
         {{{kYuyv, 1280, 720}, Range({1, 30}, {1, 5})}},
         1280,
         720,
         60,
         FormatChoice{{kYuyv, 1280, 720}, {1, 30}}},
        {"two raw formats alike: the device's first",
         {{{kBgr, 640, 480}, Listed({{1, 30}})}, {{kYuyv, 640, 480}, Listed({{1, 30}})}},
         640,
         480,
         30,
         FormatChoice{{kBgr, 640, 480}, {1, 30}}},
        {"other sizes do not count, however fast",
         {{{kMjpeg, 1280, 720}, Listed({{1, 60}})}, {{kYuyv, 1920, 1080}, Listed({{1, 5}})}},
         1920,
         1080,
         30,
         FormatChoice{{kYuyv, 1920, 1080}, {1, 5}}},
        {"a model entry without a rate leaves the device's",
         {{{kYuyv, 640, 480}, Listed({{1, 30}})}, {{kMjpeg, 640, 480}, Listed({{1, 30}})}},
         640,
         480,
         0,
         FormatChoice{{kMjpeg, 640, 480}, {}}},
        {"no format of the size", {{{kMjpeg, 1280, 720}, Listed({{1, 60}})}}, 1920, 1080, 30, std::nullopt},
        {"the all-zero entry", {{{kMjpeg, 1280, 720}, {}}}, 0, 0, 0, std::nullopt},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after a mismatch, and the text names
    // the one that failed.
    for (const Case &c : cases)
        EXPECT_EQ(ChooseCaptureFormat(c.offered, c.width, c.height, c.fps), c.expected) << c.what;
}

} // namespace
