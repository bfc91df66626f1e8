#pragma once

#include <opencv2/core/mat.hpp>

#include <QRect>

#include <string>

class QImage;

namespace divari {

// An image holder that draws OpenCV images into a drawing surface. The
// surface (the "device context") is a QImage in Format_RGB32 owned by the
// caller; drawing converts or scales the held image into it.
class CvvImage {
public:
    CvvImage() = default;
    virtual ~CvvImage();

    CvvImage(const CvvImage &) = delete;
    CvvImage &operator=(const CvvImage &) = delete;

    // bpp 8, 24 or 32; width and height below 10000; origin 0 (top-left) or
    // 1 (bottom-left). Keeps the held image when size and channels match.
    virtual bool Create(int width, int height, int bpp, int origin = 0);
    // Loads a file (colour flag as OpenCV's: < 0 as stored, 0 grey, > 0 colour).
    virtual bool Load(const std::string &filename, int color = 1);
    virtual bool LoadRect(const std::string &filename, int color, QRect rect /* left/top/right/bottom */);
    virtual bool LoadRect(const std::string &filename, int color, int x, int y, int width, int height);
    virtual bool Save(const std::string &filename);
    virtual void CopyOf(const cv::Mat &image, int color = -1);
    virtual void CopyOf(const CvvImage &image, int color = -1);
    virtual void Destroy();
    // colour: lowest byte blue, then green, red, and the highest byte channel 3.
    virtual void Fill(uint32_t color);
    // Unscaled copy of part of the image to (x, y) of the surface.
    virtual void Show(QImage &surface, int x, int y, int width, int height, int fromX = 0, int fromY = 0);
    // Shows the image in a window of its own with that title (GUI thread only).
    virtual void Show(const std::string &windowName);
    // Draws the image's region of interest into `rect` of the surface,
    // unscaled when the sizes match, stretched otherwise.
    virtual void DrawToHDC(QImage &surface, QRect rect);

    const cv::Mat &image() const { return m_img; }
    int origin() const { return origin_; }
    int Width() const { return m_img.cols; }
    int Height() const { return m_img.rows; }
    int Bpp() const { return m_img.empty() ? 0 : 8 * m_img.channels(); }

private:
    cv::Mat m_img;
    int origin_ = 0;
    // Stretched picture of the last DrawToHDC, reused from frame to frame.
    cv::Mat scratch_;
};

} // namespace divari
