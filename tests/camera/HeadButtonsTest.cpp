/*
 * Checks how the zoom and iris properties are turned into button codes, with a camera whose
 * answers the test chooses. The readers reach it through the callable made by On, which also plays
 * the part of a missing camera. Each case gets a fresh camera, so values and read counts do not
 * carry over.
 */
#include "camera/HeadButtons.h"

#include "ControlOnlyCamera.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace divari;

namespace {

// A camera whose properties read as the test sets them; counts the reads.
class PropertyCamera final : public test::ControlOnlyCamera {
public:
    PropertyCamera() : ControlOnlyCamera({"QG-470WKS", "test"}) {}
    std::optional<int32_t> getProperty(CameraProperty property) override
    {
        // Counted before the lookup, so a read that fails counts too.
        ++reads;
        const auto found = values.find(property);
        return found == values.end() ? std::nullopt : std::optional<int32_t>(found->second);
    }

    std::map<CameraProperty, int32_t> values;
    int reads = 0;
};

// The callable keeps the bare pointer, so the camera must outlive it. For null it returns false
// without running the call.
WithCameraDevice On(PropertyCamera *camera)
{
    return [camera](const std::function<void(CaptureDevice &)> &call) {
        if (!camera)
            return false;
        call(*camera);
        return true;
    };
}

struct Case {
    const char *what;
    std::optional<int32_t> zoom; // none: the read fails
    std::optional<int32_t> iris;
    int32_t stallCount;
    bool connected;
    int32_t zoomCode;
    int32_t irisCode;
};

TEST(HeadButtons, ZoomGivesItsValueIrisGivesOneExactlyAtTen)
{
    const Case cases[] = {
        {"first button", 1, 10, 0, true, 1, 1},
        {"second button, iris off by one below", 2, 9, 3, true, 2, 0},
        {"iris off by one above", 0, 11, 0, true, 0, 0},
        {"failed reads count as no button", std::nullopt, std::nullopt, 0, true, 0, 0},
        {"stalled camera is not asked", 1, 10, 4, true, 0, 0},
        {"no camera", 1, 10, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PropertyCamera camera;
        if (c.zoom)
            camera.values[CameraProperty::Zoom] = *c.zoom;
        if (c.iris)
            camera.values[CameraProperty::Iris] = *c.iris;
        const WithCameraDevice withDevice = On(c.connected ? &camera : nullptr);
        EXPECT_EQ(ReadZoomButton(withDevice, c.stallCount), c.zoomCode);
        EXPECT_EQ(ReadIrisButton(withDevice, c.stallCount), c.irisCode);
        // A code of 0 could also come from a read whose answer was discarded; the count proves
        // that the stalled camera was not asked at all.
        if (c.stallCount > kButtonReadStallLimit) {
            EXPECT_EQ(camera.reads, 0);
        }
    }
}

} // namespace
