#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace divari {

// The largest picture the program reads back from the save folder: four
// times the pixels of the largest camera picture, and no side above four
// times the longest camera side. Nothing the program stores comes near it;
// a file that declares more is damaged or not ours, and decoding it would
// ask for hundreds of megabytes per decoder.
int64_t MaxStoredPicturePixels();
int MaxStoredPictureSide();

// Whether a stored picture or recording frame of `width` x `height` may be
// decoded; `reason` (when given) says why not.
bool StoredPictureSizeAllowed(int64_t width, int64_t height, QString *reason = nullptr);

// What the header of a stored still declares, read by libjpeg itself (the
// decoder that reads the pixels afterwards), before any pixel is decoded.
struct StillHeader {
    bool ok = false;
    int width = 0;
    int height = 0;
    QString reason; // why the still is not read, when !ok
};
StillHeader CheckStillHeader(const unsigned char *data, std::size_t size);

} // namespace divari
