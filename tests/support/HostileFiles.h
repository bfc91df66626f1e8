#pragma once

// Stored files made hostile: headers that declare sizes and counts their
// contents do not have. Used by the readers' tests and the fuzz seeds.

#include <QByteArray>

#include <algorithm>
#include <cstdint>

namespace divari::test {

inline void Put32LittleEndian(QByteArray &bytes, qsizetype at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

inline void Put16BigEndian(QByteArray &bytes, qsizetype at, uint16_t value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

// Every baseline JPEG frame header (SOF0) of `bytes` made to declare this size.
inline QByteArray JpegSizesSetTo(QByteArray bytes, uint16_t width, uint16_t height)
{
    for (qsizetype at = bytes.indexOf("\xff\xc0"); at >= 0 && at + 9 <= bytes.size();
         at = bytes.indexOf("\xff\xc0", at + 2)) {
        Put16BigEndian(bytes, at + 5, height);
        Put16BigEndian(bytes, at + 7, width);
    }
    return bytes;
}

// An MJPEG AVI whose main header, video stream format and every frame
// declare this size; empty when `bytes` has no such headers.
inline QByteArray AviSizeSetTo(QByteArray bytes, uint32_t width, uint32_t height)
{
    const qsizetype avih = bytes.indexOf("avih");
    const qsizetype strf = bytes.indexOf("strf");
    if (avih < 0 || strf < 0)
        return {};
    Put32LittleEndian(bytes, avih + 8 + 32, width);
    Put32LittleEndian(bytes, avih + 8 + 36, height);
    Put32LittleEndian(bytes, strf + 8 + 4, width);
    Put32LittleEndian(bytes, strf + 8 + 8, height);
    return JpegSizesSetTo(bytes, uint16_t(std::min<uint32_t>(width, 65535)),
                          uint16_t(std::min<uint32_t>(height, 65535)));
}

// An AVI whose main and stream headers declare `frames` frames.
inline QByteArray AviCountSetTo(QByteArray bytes, uint32_t frames)
{
    const qsizetype avih = bytes.indexOf("avih");
    const qsizetype strh = bytes.indexOf("strh");
    if (avih < 0 || strh < 0)
        return {};
    Put32LittleEndian(bytes, avih + 8 + 16, frames);
    Put32LittleEndian(bytes, strh + 8 + 32, frames);
    return bytes;
}

} // namespace divari::test
