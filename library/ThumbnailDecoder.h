#pragma once

#include "library/FolderScan.h"

#include <QImage>
#include <QString>

#include <opencv2/core/mat.hpp>

namespace divari {

// A row's image: the picture scaled to 211 x 139 at the left of a white
// 246 x 139 area. The placeholder is that area left white.
constexpr int kThumbAreaWidth = 246;
constexpr int kThumbAreaHeight = 139;
constexpr int kThumbPictureWidth = 211;
constexpr int kThumbPictureHeight = 139;

// Recordings show the frame with this index.
constexpr int kRecordThumbFrame = 20;
// Wall time a recording's thumbnail may take.
constexpr int kRecordThumbBudgetMs = 3000;

// The white placeholder (one shared image).
QImage PlaceholderThumbnail();

// A BGR or BGRA picture scaled (nearest neighbour) onto the white area.
// An empty picture gives a null image.
QImage ComposeThumbnail(const cv::Mat &picture);

enum class JpegDecodeMethod {
    TurboReduced, // libjpeg-turbo at the smallest scale that still fills the thumbnail
    OpenCvReduced, // cv::imread with IMREAD_REDUCED_COLOR_8
};

// The thumbnail of a still. A truncated file shows what could be decoded of
// it, as the decoder fills the missing rest; a file that is no JPEG at all,
// is larger than any still or declares a picture beyond any camera's
// (StoredPictureSizeAllowed) gives a null image.
QImage JpegThumbnail(const QString &path, JpegDecodeMethod method = JpegDecodeMethod::TurboReduced);
// The same from the file's bytes; `reason` says why an image is null.
QImage JpegThumbnailOfBytes(const QByteArray &data, JpegDecodeMethod method = JpegDecodeMethod::TurboReduced,
                            QString *reason = nullptr);

// The thumbnail of a recording: frame kRecordThumbFrame. Fewer frames, a file
// that cannot be opened or read, frames beyond any camera's size, or work
// beyond `budgetMs` give a null image; `reason` says why.
QImage VideoThumbnail(const QString &path, int budgetMs = kRecordThumbBudgetMs, QString *reason = nullptr);

// JpegThumbnail or VideoThumbnail by tab.
QImage DecodeThumbnail(const QString &path, ThumbTab tab);

} // namespace divari
