#include "capture/display/CvvImage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace divari {

namespace {

constexpr int kMaxSide = 10000;
// Marks the windows opened by Show(windowName) with their name, so that a
// second Show with the same name replaces the picture instead of opening
// another window.
constexpr const char *kWindowNameProperty = "divariCvvImageWindow";

bool IsSurface(const QImage &surface)
{
    if (surface.isNull())
        return false;
    switch (surface.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

bool IsDrawable(const cv::Mat &img)
{
    const int cn = img.channels();
    return !img.empty() && img.depth() == CV_8U && (cn == 1 || cn == 3 || cn == 4);
}

// The pixels of `r` (inside the surface) as a matrix over the surface's own
// memory, so that conversions write straight into it.
cv::Mat SurfaceRegion(QImage &surface, const QRect &r)
{
    const qsizetype stride = surface.bytesPerLine();
    uchar *first = surface.bits() + r.y() * stride + qsizetype(r.x()) * 4;
    return cv::Mat(r.height(), r.width(), CV_8UC4, first, size_t(stride));
}

// Converts 8-bit grey, BGR or BGRA pixels to the surface's 0xffRRGGBB words;
// `dst` has the size of `src`. `flip` turns bottom-up rows upright.
void ToRgb32(const cv::Mat &src, cv::Mat &dst, bool flip)
{
    switch (src.channels()) {
    case 1:
        cv::cvtColor(src, dst, cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA);
        break;
    default:
        // Same byte order already; the fourth byte must be opaque in RGB32.
        cv::bitwise_or(src, cv::Scalar(0, 0, 0, 255), dst);
        break;
    }
    if (flip)
        cv::flip(dst, dst, 0);
}

// Stretches only the part of the image that lands on `visible` (inside
// `dest`) into `out`, rows in the image's own order. Nearest neighbour
// samples exactly as cv::resize does for the whole rectangle, so a clipped
// stretch shows the same pixels as an unclipped one; narrowing samples
// bilinearly (area averaging needs the whole destination).
void StretchPart(const cv::Mat &img, bool bottomUp, const QRect &dest, const QRect &visible,
                 bool narrowing, cv::Mat &out)
{
    const int cols = visible.width();
    const int rows = visible.height();
    const int firstCol = visible.x() - dest.x();
    const int firstRow = bottomUp ? dest.bottom() - visible.bottom() : visible.y() - dest.y();
    const double fx = 1.0 / (double(dest.width()) / img.cols);
    const double fy = 1.0 / (double(dest.height()) / img.rows);

    auto source = [narrowing](int k, double f, int limit) {
        if (narrowing)
            return float((k + 0.5) * f - 0.5);
        return float(std::min(int(std::floor(k * f)), limit - 1));
    };
    std::vector<float> xs(size_t(cols), 0.0f);
    for (int c = 0; c < cols; ++c)
        xs[size_t(c)] = source(firstCol + c, fx, img.cols);

    cv::Mat mapX(rows, cols, CV_32FC1);
    cv::Mat mapY(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
        std::copy(xs.begin(), xs.end(), mapX.ptr<float>(r));
        mapY.row(r).setTo(source(firstRow + r, fy, img.rows));
    }
    cv::remap(img, out, mapX, mapY, narrowing ? cv::INTER_LINEAR : cv::INTER_NEAREST,
              cv::BORDER_REPLICATE);
}

cv::Mat Read(const std::string &filename, int color)
{
    const int flags = color < 0 ? cv::IMREAD_UNCHANGED : color == 0 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    try {
        return cv::imread(filename, flags);
    } catch (const cv::Exception &) {
        // A damaged file is a failed load, nothing more.
        return cv::Mat();
    }
}

// 8-bit pixels of any image: 16- and 32-bit integers keep their high byte,
// floating point is taken as 0..1, signed values are shifted to mid-grey.
cv::Mat To8Bit(const cv::Mat &src)
{
    const int depth = src.depth();
    if (depth == CV_8U)
        return src;
    const double scale = depth <= CV_8S ? 1.0 : depth <= CV_32S ? 1.0 / 256 : 255.0;
    const double shift = (depth == CV_8S || depth == CV_16S) ? 128.0 : 0.0;
    cv::Mat out;
    src.convertTo(out, CV_8U, scale, shift);
    return out;
}

} // namespace

CvvImage::~CvvImage() = default;

bool CvvImage::Create(int width, int height, int bpp, int origin)
{
    if ((bpp != 8 && bpp != 24 && bpp != 32) || width < 0 || width >= kMaxSide || height < 0 ||
        height >= kMaxSide || (origin != 0 && origin != 1))
        return false;

    const int type = CV_8UC(bpp / 8);
    if (!m_img.empty() && (m_img.cols != width || m_img.rows != height || m_img.type() != type))
        Destroy();
    if (m_img.empty())
        m_img.create(height, width, type);
    origin_ = origin;
    return !m_img.empty();
}

bool CvvImage::Load(const std::string &filename, int color)
{
    const cv::Mat img = Read(filename, color);
    if (img.empty())
        return false;
    CopyOf(img, color);
    return true;
}

bool CvvImage::LoadRect(const std::string &filename, int color, QRect rect)
{
    // QRect's width is right - left of the left/top/right/bottom rectangle.
    return LoadRect(filename, color, rect.x(), rect.y(), rect.width(), rect.height());
}

bool CvvImage::LoadRect(const std::string &filename, int color, int x, int y, int width, int height)
{
    if (width < 0 || height < 0)
        return false;
    const cv::Mat img = Read(filename, color);
    if (img.empty())
        return false;

    long long left = x, top = y, w = width, h = height;
    if (w == 0 || h == 0) {
        left = top = 0;
        w = img.cols;
        h = img.rows;
    }
    // Clip to the picture; nothing of it left means the rectangle is outside.
    const long long right = std::min<long long>(left + w, img.cols);
    const long long bottom = std::min<long long>(top + h, img.rows);
    left = std::max<long long>(left, 0);
    top = std::max<long long>(top, 0);
    if (left >= right || top >= bottom)
        return false;

    CopyOf(img(cv::Rect(int(left), int(top), int(right - left), int(bottom - top))), color);
    return true;
}

bool CvvImage::Save(const std::string &filename)
{
    if (m_img.empty())
        return false;
    cv::Mat upright;
    if (origin_ == 1)
        cv::flip(m_img, upright, 0);
    else
        upright = m_img;
    try {
        return cv::imwrite(filename, upright);
    } catch (const cv::Exception &) {
        // No writer for the extension, or the encoder refused the picture.
        return false;
    }
}

void CvvImage::CopyOf(const cv::Mat &image, int color)
{
    if (image.empty())
        return;
    // Our own header keeps the pixels alive when `image` is the held image
    // and Create below replaces it.
    cv::Mat src = To8Bit(image);
    const int srcCn = src.channels();
    if (srcCn != 1 && srcCn != 3 && srcCn != 4) {
        // No colour meaning for 2 or more than 4 channels: the first is the grey.
        cv::Mat grey;
        cv::extractChannel(src, grey, 0);
        src = grey;
    }

    const int dstCn = color < 0 ? (srcCn > 1 ? 3 : 1) : color == 0 ? 1 : 3;
    if (!Create(src.cols, src.rows, dstCn * 8, 0))
        return;

    switch (src.channels() * 10 + dstCn) {
    case 11:
    case 33:
        if (src.data != m_img.data)
            src.copyTo(m_img);
        break;
    case 13:
        cv::cvtColor(src, m_img, cv::COLOR_GRAY2BGR);
        break;
    case 31:
        cv::cvtColor(src, m_img, cv::COLOR_BGR2GRAY);
        break;
    case 41:
        cv::cvtColor(src, m_img, cv::COLOR_BGRA2GRAY);
        break;
    case 43:
        cv::cvtColor(src, m_img, cv::COLOR_BGRA2BGR);
        break;
    default:
        break;
    }
}

void CvvImage::CopyOf(const CvvImage &image, int color)
{
    if (image.m_img.empty())
        return;
    const int origin = image.origin_;
    CopyOf(image.m_img, color);
    if (!m_img.empty())
        origin_ = origin;
}

void CvvImage::Destroy()
{
    m_img.release();
    origin_ = 0;
}

void CvvImage::Fill(uint32_t color)
{
    if (m_img.empty())
        return;
    m_img.setTo(cv::Scalar(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff, (color >> 24) & 0xff));
}

void CvvImage::Show(QImage &surface, int x, int y, int width, int height, int fromX, int fromY)
{
    if (!IsDrawable(m_img) || !IsSurface(surface))
        return;

    const int bmpW = m_img.cols;
    const int bmpH = m_img.rows;
    fromX = std::clamp(fromX, 0, bmpW - 1);
    fromY = std::clamp(fromY, 0, bmpH - 1);
    const int sw = std::max(std::min(bmpW - fromX, width), 0);
    const int sh = std::max(std::min(bmpH - fromY, height), 0);

    // The part of (x, y, sw, sh) that lies on the surface.
    const long long x0 = std::max<long long>(x, 0);
    const long long y0 = std::max<long long>(y, 0);
    const long long x1 = std::min<long long>((long long)x + sw, surface.width());
    const long long y1 = std::min<long long>((long long)y + sh, surface.height());
    if (x0 >= x1 || y0 >= y1)
        return;

    const int cols = int(x1 - x0);
    const int rows = int(y1 - y0);
    const int firstShown = int(y0 - y); // first visible row of the region, counted from its top
    const int lastShown = int(y1 - y);
    // A bottom-up image has its picture's last rows first in memory.
    const bool bottomUp = origin_ == 1;
    const int firstRow = bottomUp ? fromY + sh - lastShown : fromY + firstShown;

    const cv::Mat src = m_img(cv::Rect(fromX + int(x0 - x), firstRow, cols, rows));
    cv::Mat dst = SurfaceRegion(surface, QRect(int(x0), int(y0), cols, rows));
    ToRgb32(src, dst, bottomUp);
}

void CvvImage::Show(const std::string &windowName)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread() || !IsDrawable(m_img))
        return;

    QImage picture(m_img.cols, m_img.rows, QImage::Format_RGB32);
    if (picture.isNull())
        return;
    Show(picture, 0, 0, m_img.cols, m_img.rows, 0, 0);

    const QString name = QString::fromStdString(windowName);
    QLabel *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // A closed window is hidden until its deletion runs: never reuse it.
        if (w->isVisible() && w->property(kWindowNameProperty).toString() == name) {
            window = qobject_cast<QLabel *>(w);
            if (window)
                break;
        }
    }
    if (!window) {
        window = new QLabel; // a top-level window, deleted when closed
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setProperty(kWindowNameProperty, name);
        window->setWindowTitle(name);
    }
    window->setPixmap(QPixmap::fromImage(picture));
    window->adjustSize();
    window->show();
}

void CvvImage::DrawToHDC(QImage &surface, QRect rect)
{
    if (!IsDrawable(m_img) || !IsSurface(surface))
        return;

    const QRect dest = rect.normalized();
    if (dest.width() == m_img.cols && dest.height() == m_img.rows) {
        Show(surface, dest.x(), dest.y(), dest.width(), dest.height(), 0, 0);
        return;
    }
    const QRect visible = dest & surface.rect();
    if (dest.isEmpty() || visible.isEmpty())
        return;

    // Averaging when narrowing keeps fine detail from aliasing; plain pixel
    // repetition otherwise.
    const bool narrowing = dest.width() < m_img.cols;
    const bool bottomUp = origin_ == 1;
    if (visible == dest)
        cv::resize(m_img, scratch_, cv::Size(dest.width(), dest.height()), 0, 0,
                   narrowing ? cv::INTER_AREA : cv::INTER_NEAREST);
    else
        StretchPart(m_img, bottomUp, dest, visible, narrowing, scratch_);

    cv::Mat dst = SurfaceRegion(surface, visible);
    ToRgb32(scratch_, dst, bottomUp);
}

} // namespace divari
