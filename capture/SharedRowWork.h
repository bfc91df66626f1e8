#pragma once

#include <opencv2/core/mat.hpp>

namespace divari {

class HelperThread;

// Picture work done a band of rows at a time, so that the frame helper can
// take part: scaling into a drawing surface and the consumers' copies.

// Scales 24-bit BGR `src` to the size of `dst` by nearest neighbour and
// writes it as a drawing surface's 0xffRRGGBB words: `dst` is 8-bit with 4
// channels, typically over a QImage's memory. Picks exactly the pixels that
// cv::resize with INTER_NEAREST picks, in one pass instead of a resize and a
// conversion. Rows are shared with `helper` (null: this thread alone).
void ScaleNearestToRgb32(const cv::Mat &src, cv::Mat &dst, HelperThread *helper);

// Rows [begin, end) of `src` into the same rows of `dst` (same size and
// type), streamed past the caches: the copies a consumer reads later.
void CopyBand(const cv::Mat &src, cv::Mat &dst, int begin, int end);

// src.copyTo(dst), the rows shared with `helper`, streamed past the caches.
void CopyRows(const cv::Mat &src, cv::Mat &dst, HelperThread *helper);

} // namespace divari
