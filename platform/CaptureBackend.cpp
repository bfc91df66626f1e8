#include "platform/CaptureBackend.h"

namespace divari {

std::optional<CaptureFormat> ChooseCaptureFormat(const std::vector<CaptureFormat> &offered,
                                                 int width, int height)
{
    for (const CaptureFormat &format : offered)
        if (format.width == width && format.height == height)
            return format;
    return std::nullopt;
}

} // namespace divari
