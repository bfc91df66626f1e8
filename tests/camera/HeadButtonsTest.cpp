#include "camera/HeadButtons.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace divari;

namespace {

// A camera whose properties read as the test sets them; counts the reads.
class PropertyCamera final : public CaptureDevice {
public:
    const CaptureDeviceInfo &info() const override { return info_; }
    std::vector<CaptureFormat> formats() override { return {}; }
    bool setFormat(const CaptureFormat &) override { return false; }
    CaptureFormat currentFormat() override { return {}; }
    bool start(FrameCallback, StillCallback) override { return false; }
    void stop() override {}
    bool unplugged() const override { return false; }
    bool setProperty(CameraProperty, int32_t, PropertyMode) override { return false; }
    std::optional<int32_t> getProperty(CameraProperty property) override
    {
        ++reads;
        const auto found = values.find(property);
        return found == values.end() ? std::nullopt : std::optional<int32_t>(found->second);
    }

    std::map<CameraProperty, int32_t> values;
    int reads = 0;

private:
    CaptureDeviceInfo info_{"QG-470WKS", "test"};
};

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
        if (c.stallCount > kButtonReadStallLimit) {
            EXPECT_EQ(camera.reads, 0);
        }
    }
}

} // namespace
