#include "library/ThumbnailDecoder.h"

#include <QElapsedTimer>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace divari {

namespace {

// No still of any camera comes near this; a larger ".jpg" is not read.
constexpr qint64 kMaxJpegBytes = 64 * 1024 * 1024;

// A reduced decode may come out this much smaller than the thumbnail: the
// nearest-neighbour stretch then repeats at most one line in ten, which is
// not visible, and 1920 x 1080 decodes at 1/8 (240 x 135).
constexpr double kReducedSlack = 0.9;

struct TurboHandle {
    void operator()(void *handle) const { tjDestroy(handle); }
};

cv::Mat TurboDecode(const QByteArray &data)
{
    std::unique_ptr<void, TurboHandle> handle(tjInitDecompress());
    if (!handle)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling,
                            &colorspace) != 0
        || width <= 0 || height <= 0)
        return {};

    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    if (!factors || count <= 0)
        return {};
    // The factors come largest first; take the smallest that still fills the
    // thumbnail, or the full size when none does.
    tjscalingfactor chosen{1, 1};
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        if (TJSCALED(width, f) >= kThumbPictureWidth * kReducedSlack
            && TJSCALED(height, f) >= kThumbPictureHeight * kReducedSlack)
            chosen = f;
    }
    const int scaledWidth = TJSCALED(width, chosen);
    const int scaledHeight = TJSCALED(height, chosen);
    cv::Mat picture(scaledHeight, scaledWidth, CV_8UC4);
    const int result = tjDecompress2(handle.get(), bytes, size, picture.data, scaledWidth,
                                     static_cast<int>(picture.step), scaledHeight, TJPF_BGRX,
                                     TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
    // A warning (a truncated or damaged file) still leaves a complete picture,
    // the missing part filled in by the decoder.
    if (result != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return {};
    return picture;
}

cv::Mat OpenCvDecode(const QByteArray &data, int flags)
{
    const cv::Mat encoded(1, static_cast<int>(data.size()), CV_8UC1,
                          const_cast<char *>(data.constData()));
    return cv::imdecode(encoded, flags);
}

} // namespace

QImage PlaceholderThumbnail()
{
    static const QImage placeholder = [] {
        QImage image(kThumbAreaWidth, kThumbAreaHeight, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }();
    return placeholder;
}

QImage ComposeThumbnail(const cv::Mat &picture)
{
    if (picture.empty() || picture.depth() != CV_8U
        || (picture.channels() != 3 && picture.channels() != 4))
        return {};
    QImage image(kThumbAreaWidth, kThumbAreaHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Nearest neighbour as OpenCV's INTER_NEAREST picks it (floor of the
    // scaled position), written here so that no thread pool is woken for a
    // picture this small.
    const int channels = picture.channels();
    const double stepX = static_cast<double>(picture.cols) / kThumbPictureWidth;
    const double stepY = static_cast<double>(picture.rows) / kThumbPictureHeight;
    int sourceX[kThumbPictureWidth];
    for (int x = 0; x < kThumbPictureWidth; ++x)
        sourceX[x] = std::min(static_cast<int>(x * stepX), picture.cols - 1) * channels;
    for (int y = 0; y < kThumbPictureHeight; ++y) {
        const int sy = std::min(static_cast<int>(y * stepY), picture.rows - 1);
        const uchar *source = picture.ptr<uchar>(sy);
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kThumbPictureWidth; ++x) {
            const uchar *bgr = source + sourceX[x];
            target[x] = qRgb(bgr[2], bgr[1], bgr[0]);
        }
    }
    return image;
}

QImage JpegThumbnail(const QString &path, JpegDecodeMethod method)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJpegBytes)
        return {};
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return {};
    cv::Mat picture;
    if (method == JpegDecodeMethod::TurboReduced)
        picture = TurboDecode(data);
    else
        picture = OpenCvDecode(data, cv::IMREAD_REDUCED_COLOR_8);
    // What the fast path cannot read (CMYK, for one) the general decoder may.
    if (picture.empty())
        picture = OpenCvDecode(data, cv::IMREAD_COLOR);
    return ComposeThumbnail(picture);
}

QImage VideoThumbnail(const QString &path, int budgetMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The time-outs stop FFmpeg from waiting for ever inside one call; the
    // budget bounds the whole file.
    const std::vector<int> params{cv::CAP_PROP_OPEN_TIMEOUT_MSEC, budgetMs,
                                  cv::CAP_PROP_READ_TIMEOUT_MSEC, budgetMs};
    cv::VideoCapture capture;
    if (!capture.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG, params))
        return {};
    const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
    if (frames > 0 && frames < kRecordThumbFrame + 1)
        return {};
    // Frames are stepped through rather than sought: exact on every codec,
    // and a damaged index cannot send the decoder searching.
    for (int i = 0; i < kRecordThumbFrame; ++i)
        if (!capture.grab() || elapsed.elapsed() > budgetMs)
            return {};
    cv::Mat frame;
    if (!capture.read(frame) || frame.empty())
        return {};
    return ComposeThumbnail(frame);
}

QImage DecodeThumbnail(const QString &path, ThumbTab tab)
{
    return tab == ThumbTab::Record ? VideoThumbnail(path) : JpegThumbnail(path);
}

} // namespace divari
