#include "library/ThumbnailDecoder.h"

#include "capture/StoredPictureLimits.h"
#include "library/playback/RecordingReader.h"

#include <QElapsedTimer>
#include <QFile>

#include <opencv2/imgcodecs.hpp>

#include <turbojpeg.h>

#include <algorithm>
#include <exception>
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

// `width` x `height`: the size the header declares, already checked.
cv::Mat TurboDecode(const QByteArray &data, int width, int height)
{
    std::unique_ptr<void, TurboHandle> handle(tjInitDecompress());
    if (!handle)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());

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
    return JpegThumbnailOfBytes(file.readAll(), method);
}

QImage JpegThumbnailOfBytes(const QByteArray &data, JpegDecodeMethod method, QString *reason)
{
    if (data.size() > kMaxJpegBytes) {
        if (reason)
            *reason = QStringLiteral("is larger than any still");
        return {};
    }
    // The header is read before any pixel: a file that declares a picture
    // far beyond any camera's is refused instead of decoded.
    const StillHeader header =
        CheckStillHeader(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()));
    if (!header.ok) {
        if (reason)
            *reason = header.reason;
        return {};
    }
    cv::Mat picture;
    try {
        if (method == JpegDecodeMethod::TurboReduced)
            picture = TurboDecode(data, header.width, header.height);
        else
            picture = OpenCvDecode(data, cv::IMREAD_REDUCED_COLOR_8);
        // What the fast path cannot read (CMYK, for one) the general decoder may.
        if (picture.empty())
            picture = OpenCvDecode(data, cv::IMREAD_COLOR);
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: the still is unreadable.
        picture.release();
    }
    if (picture.empty() && reason)
        *reason = QStringLiteral("could not be decoded");
    return ComposeThumbnail(picture);
}

QImage VideoThumbnail(const QString &path, int budgetMs, QString *reason)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QString why;
    QImage image;
    // The time-out stops the demuxer from waiting for ever inside one call;
    // the budget bounds the whole file. The reader refuses a declared size
    // beyond any camera's before a frame is decoded.
    RecordingReader reader;
    cv::Mat frame;
    if (!reader.open(QFile::encodeName(path).toStdString(), budgetMs)) {
        why = reader.reason();
    } else if (const double frames = reader.property(cv::CAP_PROP_FRAME_COUNT);
               frames > 0 && frames < kRecordThumbFrame + 1) {
        why = QStringLiteral("is too short");
    } else {
        // Frames are stepped through rather than sought: exact on every
        // codec, and a damaged index cannot send the decoder searching.
        for (int i = 0; i < kRecordThumbFrame && why.isEmpty(); ++i)
            if (!reader.grab() || elapsed.elapsed() > budgetMs)
                why = QStringLiteral("ends or stalls before the thumbnail frame");
        if (why.isEmpty() && !reader.read(frame))
            why = QStringLiteral("ends before the thumbnail frame");
        if (why.isEmpty())
            image = ComposeThumbnail(frame);
    }
    if (reason)
        *reason = why;
    return image;
}

QImage DecodeThumbnail(const QString &path, ThumbTab tab)
{
    QString reason;
    QImage image;
    if (tab == ThumbTab::Record) {
        image = VideoThumbnail(path, kRecordThumbBudgetMs, &reason);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJpegBytes)
            reason = QStringLiteral("cannot be read or is larger than any still");
        else
            image = JpegThumbnailOfBytes(file.readAll(), JpegDecodeMethod::TurboReduced, &reason);
    }
    // The row shows the placeholder; the log says why.
    if (image.isNull())
        qInfo("%s shows no thumbnail: %s", qUtf8Printable(path), qUtf8Printable(reason));
    return image;
}

} // namespace divari
