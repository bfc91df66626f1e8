#pragma once

#include <QImage>

namespace divari {

// A small mark in a thumbnail's corner: how the file's send stands.
enum class ThumbnailMark {
    None,
    Queued, // waiting to be sent
    Sent,
    Failed,
    Committed, // the PACS confirmed that it keeps it: safe to delete
};

// `image` with `mark` drawn into its top-left corner; `image` itself when None.
QImage WithThumbnailMark(const QImage &image, ThumbnailMark mark);

} // namespace divari
