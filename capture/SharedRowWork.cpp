#include "capture/SharedRowWork.h"

#include "platform/HelperThread.h"
#include "platform/StreamingCopy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace divari {

namespace {

constexpr int kRowsPerPiece = 32;

// The source index of each destination index, as cv::resize's nearest
// neighbour computes it (scale as destination over source, then inverted).
std::vector<int> SourceIndices(int destination, int source)
{
    const double inverse = 1.0 / (static_cast<double>(destination) / source);
    std::vector<int> indices(static_cast<std::size_t>(destination));
    for (int i = 0; i < destination; ++i)
        indices[static_cast<std::size_t>(i)] = std::min(static_cast<int>(std::floor(i * inverse)), source - 1);
    return indices;
}

} // namespace

void ScaleNearestToRgb32(const cv::Mat &src, cv::Mat &dst, HelperThread *helper)
{
    if (src.empty() || dst.empty() || src.type() != CV_8UC3 || dst.type() != CV_8UC4)
        return;
    std::vector<int> xs = SourceIndices(dst.cols, src.cols);
    const std::vector<int> ys = SourceIndices(dst.rows, src.rows);
    // Pixels before `wide` are read four bytes at a time (the fourth belongs
    // to the next pixel and is replaced); the last source pixel is not, so
    // that no read passes the row's end. That read is in memory order.
    const int wide = std::endian::native == std::endian::little
                         ? static_cast<int>(std::lower_bound(xs.begin(), xs.end(), src.cols - 1) - xs.begin())
                         : 0;
    for (int &x : xs)
        x *= 3;
    ShareRows(helper, dst.rows, kRowsPerPiece, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t *from = src.ptr<uint8_t>(ys[static_cast<std::size_t>(y)]);
            auto *to = dst.ptr<uint32_t>(y);
            int x = 0;
            for (; x < wide; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, from + xs[static_cast<std::size_t>(x)], 4);
                to[x] = pixel | 0xff000000u;
            }
            for (; x < dst.cols; ++x) {
                const uint8_t *p = from + xs[static_cast<std::size_t>(x)];
                to[x] = 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
        }
    });
}

void CopyRows(const cv::Mat &src, cv::Mat &dst, HelperThread *helper)
{
    if (src.empty() || src.data == dst.data) {
        src.copyTo(dst);
        return;
    }
    dst.create(src.size(), src.type());
    ShareRows(helper, src.rows, kRowsPerPiece, [&](int begin, int end) { CopyBand(src, dst, begin, end); });
}

void CopyBand(const cv::Mat &src, cv::Mat &dst, int begin, int end)
{
    const std::size_t row = src.cols * src.elemSize();
    if (src.isContinuous() && dst.isContinuous()) {
        StreamingCopy(dst.ptr(begin), src.ptr(begin), row * static_cast<std::size_t>(end - begin));
        return;
    }
    for (int y = begin; y < end; ++y)
        StreamingCopy(dst.ptr(y), src.ptr(y), row);
}

} // namespace divari
