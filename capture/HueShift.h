#pragma once

#include <opencv2/core/mat.hpp>

namespace divari {

// The software hue shift of the live picture in one pass: the same pixels as
// OpenCV's BGR to HSV (hue 0..179), a saturating add of `offset` to the hue
// (clamped to 0..255, not wrapped) and HSV back to BGR, bit for bit, without
// the HSV picture in between. `bgr` is 8-bit, 3 channels, changed in place;
// anything else is left alone. Offset 0 still runs the round trip, as the
// OpenCV calls would.
void ShiftHue(cv::Mat &bgr, int offset);

// The same on rows [rowBegin, rowEnd) only. Both run on the calling thread;
// the frame grabber shares a frame's rows between two cores.
void ShiftHueRows(cv::Mat &bgr, int offset, int rowBegin, int rowEnd);

// The vector kernels, slowest first. The best one the CPU runs is used;
// the others stay reachable for comparing them.
enum class HueKernel { Scalar, Avx2, Avx512 };
HueKernel BestHueKernel();

// ShiftHueRows with `kernel`, or the best the CPU runs if that is less.
void ShiftHueRowsWith(HueKernel kernel, cv::Mat &bgr, int offset, int rowBegin, int rowEnd);

// ShiftHue done with the three OpenCV calls, for comparison.
void ShiftHueWithOpenCv(cv::Mat &bgr, int offset);

} // namespace divari
