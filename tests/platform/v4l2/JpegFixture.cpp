/*
 * Builds a tightly packed BGR picture of one repeated pixel and compresses it in memory, returning
 * an empty vector if compression fails.
 */
#include "JpegFixture.h"

#include <turbojpeg.h>

namespace divari::fake {

std::vector<uint8_t> SolidJpeg(int width, int height, uint8_t blue, uint8_t green, uint8_t red)
{
    std::vector<uint8_t> bgr;
    for (int i = 0; i < width * height; ++i)
        bgr.insert(bgr.end(), {blue, green, red});
    tjhandle encoder = tjInitCompress();
    // Starting at null makes TurboJPEG allocate the output, so tjFree must release it after the
    // copy.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(encoder, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_422, 95, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

} // namespace divari::fake
