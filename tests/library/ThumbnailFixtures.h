#pragma once

#include <QByteArray>
#include <QString>

namespace divari::test {

// A 320 x 180 still: red in the top half, blue in the bottom half.
QByteArray TwoColourJpeg();
void WriteFile(const QString &path, const QByteArray &bytes);
// The first `fraction` of a file's bytes written to `to`.
void WriteTruncatedCopy(const QString &from, const QString &to, double fraction);
// An MJPEG AVI of `frames` 160 x 120 frames; frame i is grey level 10 * i.
void WriteGreyRampAvi(const QString &path, int frames);

} // namespace divari::test
