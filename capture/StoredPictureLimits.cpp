/*
 * Bounds the size of stored pictures by what the camera models can deliver. The model table yields
 * the largest area and the longest side, and both limits scale these by one factor. The header
 * check reads a JPEG's declared size without decoding its pixels and passes it through the size
 * check, whose reason it hands on.
 */
#include "capture/StoredPictureLimits.h"

#include "models/CameraModels.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace divari {

namespace {

// Scales area and side alike: a picture with both sides four times the largest camera picture's
// has 16 times its area and is refused.
constexpr int64_t kCameraSizeFactor = 4;

struct Largest {
    int64_t pixels = 0;
    int side = 0;
};

Largest LargestCameraPicture()
{
    // The two maxima are independent and may come from different resolutions.
    Largest largest;
    for (const CameraModel &model : g_CameraModels)
        for (int i = 0; i < ResolutionCount(model); ++i) {
            const ResolutionEntry &r = model.Resolution[i];
            largest.pixels = std::max(largest.pixels, int64_t(r.nWidth) * r.nHeight);
            largest.side = std::max({largest.side, int(r.nWidth), int(r.nHeight)});
        }
    return largest;
}

struct TurboHandle {
    void operator()(void *handle) const { tjDestroy(handle); }
};

} // namespace

int64_t MaxStoredPicturePixels()
{
    static const int64_t pixels = kCameraSizeFactor * LargestCameraPicture().pixels;
    return pixels;
}

int MaxStoredPictureSide()
{
    static const int side = int(kCameraSizeFactor) * LargestCameraPicture().side;
    return side;
}

bool StoredPictureSizeAllowed(int64_t width, int64_t height, QString *reason)
{
    QString why;
    // The sides are tested before the product, so only values within int range are multiplied and
    // int64_t cannot overflow.
    if (width <= 0 || height <= 0)
        why = QStringLiteral("declares no picture size");
    else if (width > MaxStoredPictureSide() || height > MaxStoredPictureSide() ||
             width * height > MaxStoredPicturePixels())
        why = QStringLiteral("declares %1 x %2 pixels, more than any camera picture (at most %3 pixels, "
                             "%4 on a side)")
                  .arg(width)
                  .arg(height)
                  .arg(MaxStoredPicturePixels())
                  .arg(MaxStoredPictureSide());
    if (why.isEmpty())
        return true;
    if (reason)
        *reason = why;
    return false;
}

StillHeader CheckStillHeader(const unsigned char *data, std::size_t size)
{
    StillHeader header;
    if (!data || size == 0) {
        header.reason = QStringLiteral("is empty");
        return header;
    }
    std::unique_ptr<void, TurboHandle> handle(tjInitDecompress());
    int subsampling = 0;
    int colorspace = 0;
    // A failed decompressor setup is reported like an unreadable header.
    if (!handle || tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &header.width,
                                       &header.height, &subsampling, &colorspace) != 0) {
        header.reason = QStringLiteral("is not a readable JPEG");
        return header;
    }
    header.ok = StoredPictureSizeAllowed(header.width, header.height, &header.reason);
    return header;
}

} // namespace divari
