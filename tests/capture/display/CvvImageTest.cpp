// CvvImage: holding, converting, loading and drawing OpenCV images into an
// RGB32 surface.
#include "capture/display/CvvImage.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace divari {
namespace {

// Opaque on purpose, because QImage::pixel() reports RGB32 pixels with alpha 255 and the marker is
// compared with that. Its channels lie 0x22 apart while those of Pattern are equal or 5 apart, so
// no pattern pixel can pass for an untouched one.
constexpr QRgb kUntouched = 0xff123456;

// Every pixel and channel differs from its neighbours.
cv::Mat Pattern(int width, int height, int channels)
{
    // Values wrap at 256 and differ just locally: pixel (4, 0) has the same value as (0, 1), since
    // 4 * 16 = 64, and row 4 repeats row 0. An offset of that size would go unnoticed in a larger
    // picture.
    cv::Mat img(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                img.ptr<uchar>(y)[x * channels + c] = uchar(1 + x * 16 + y * 64 + c * 5);
    return img;
}

QImage Surface(int width, int height)
{
    QImage surface(width, height, QImage::Format_RGB32);
    // A new QImage has undefined contents, so without the fill neither the marker checks nor the
    // comparison of two whole surfaces would mean anything.
    surface.fill(kUntouched);
    return surface;
}

// What an 8-bit pixel of the held image must look like on the surface.
QRgb Rgb32(const cv::Mat &img, int x, int y)
{
    // OpenCV keeps the channels as blue, green, red while qRgb takes red first, hence the reversed
    // indices. A fourth channel is ignored.
    const uchar *p = img.ptr<uchar>(y) + x * img.channels();
    if (img.channels() == 1)
        return qRgb(p[0], p[0], p[0]);
    return qRgb(p[2], p[1], p[0]);
}

// Makes `holder` hold a copy of `img`.
void Hold(CvvImage &holder, const cv::Mat &img, int origin = 0)
{
    // Create comes first so that the held image already has the size and type of `img`; copyTo
    // then writes into the existing pixels instead of allocating others. `img` must be 8 bits deep
    // for this to hold. The ASSERT macros leave this helper but not the calling test, which
    // carries on after a failure here.
    ASSERT_TRUE(holder.Create(img.cols, img.rows, img.channels() * 8, origin));
    cv::Mat held = holder.image(); // header over the held pixels
    img.copyTo(held);
    // Had copyTo allocated, `held` would point to its own pixels and the holder would have kept
    // its old contents.
    ASSERT_EQ(held.data, holder.image().data);
}

// --- Create -----------------------------------------------------------------

TEST(CvvImageCreate, RejectsBadArgumentsAndKeepsWhatItHolds)
{
    struct Case {
        int width, height, bpp, origin;
    };
    // A side of 10000 is already too long, 16 bits per pixel is refused beside 0 and 1, and an
    // origin other than 0 or 1 fails.
    const Case bad[] = {
        {4, 3, 16, 0},     {4, 3, 0, 0},     {4, 3, 1, 0},   {10000, 3, 24, 0}, {4, 10000, 24, 0},
        {-1, 3, 24, 0},    {4, -1, 24, 0},   {4, 3, 24, 2},  {4, 3, 24, -1},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpp " << c.bpp << " origin " << c.origin);
        CvvImage empty;
        EXPECT_FALSE(empty.Create(c.width, c.height, c.bpp, c.origin));
        EXPECT_TRUE(empty.image().empty());

        // The same bad call is made on a holder with a 2 x 2 grey image, to show that the
        // arguments are checked before the old image is given up.
        CvvImage held;
        ASSERT_TRUE(held.Create(2, 2, 8));
        EXPECT_FALSE(held.Create(c.width, c.height, c.bpp, c.origin));
        EXPECT_EQ(held.Width(), 2);
        EXPECT_EQ(held.Bpp(), 8);
    }

    // The longest side accepted is 9999, one below the refused 10000 above.
    CvvImage largest;
    EXPECT_TRUE(largest.Create(9999, 1, 8));
    CvvImage none;
    EXPECT_FALSE(none.Create(0, 3, 24)) << "a zero-sized image holds nothing";
}

TEST(CvvImageCreate, KeepsTheHeldImageWhenSizeAndChannelsMatch)
{
    CvvImage img;
    ASSERT_TRUE(img.Create(4, 3, 24, 0));
    EXPECT_EQ(img.Width(), 4);
    EXPECT_EQ(img.Height(), 3);
    EXPECT_EQ(img.Bpp(), 24);
    EXPECT_EQ(img.image().type(), CV_8UC3);
    // Gives the pixels a recognisable value, (1, 2, 3) from the lowest byte up, so that the next
    // Create can be seen to keep them.
    img.Fill(0x00030201);
    const uchar *pixels = img.image().data;

    // Just the origin differs from the held image, so it is updated in place and pointers into the
    // pixels stay valid.
    ASSERT_TRUE(img.Create(4, 3, 24, 1));
    EXPECT_EQ(img.image().data, pixels);
    EXPECT_EQ(img.origin(), 1);
    EXPECT_EQ(img.image().at<cv::Vec3b>(2, 3), cv::Vec3b(1, 2, 3)) << "contents kept";

    // Going from 24 to 32 bits changes the channel count, so the type must change even though
    // width and height match.
    ASSERT_TRUE(img.Create(4, 3, 32, 0));
    EXPECT_EQ(img.image().type(), CV_8UC4);
    EXPECT_EQ(img.origin(), 0);

    ASSERT_TRUE(img.Create(5, 3, 32, 0));
    EXPECT_EQ(img.Width(), 5);
}

// --- CopyOf -----------------------------------------------------------------

TEST(CvvImageCopyOf, ColourFlagChoosesGreyOrColour)
{
    cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(100));
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    // Grey of (B, G, R) = (10, 20, 30): 0.114 B + 0.587 G + 0.299 R = 21.85.
    struct Case {
        const char *name;
        cv::Mat src;
        int flag;
        cv::Scalar expected;
        int channels;
    };
    // A negative flag keeps grey or colour as it is, 0 forces grey and a positive one forces
    // colour; 5 stands for positive values other than 1. Four channels always come out as three or
    // one, so the alpha of 40 disappears. The grey value 21.85 is rounded to 22, not cut to 21.
    const Case cases[] = {
        {"grey as is", grey, -1, {100}, 1},
        {"grey forced grey", grey, 0, {100}, 1},
        {"grey forced colour", grey, 1, {100, 100, 100}, 3},
        {"colour as is", bgr, -1, {10, 20, 30}, 3},
        {"colour forced grey", bgr, 0, {22}, 1},
        {"colour forced colour", bgr, 1, {10, 20, 30}, 3},
        {"4 channels as is", bgra, -1, {10, 20, 30}, 3},
        {"4 channels forced grey", bgra, 0, {22}, 1},
        {"4 channels forced colour", bgra, 5, {10, 20, 30}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CvvImage img;
        img.CopyOf(c.src, c.flag);
        ASSERT_EQ(img.image().type(), CV_8UC(c.channels));
        EXPECT_EQ(img.Width(), 3);
        EXPECT_EQ(img.Height(), 2);
        // The sources are of one colour, so the mean equals the value of each pixel and one number
        // per channel checks the whole image.
        cv::Scalar mean = cv::mean(img.image());
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(mean[ch], c.expected[ch]) << "channel " << ch;
        EXPECT_EQ(img.origin(), 0);
    }
}

TEST(CvvImageCopyOf, OtherHolderKeepsItsOriginAndEmptySourcesChangeNothing)
{
    // A plain cv::Mat carries no origin and gives 0, but copying from another holder must bring
    // its origin of 1 along, even when the colours are converted.
    CvvImage bottomUp;
    Hold(bottomUp, Pattern(3, 2, 3), 1);

    CvvImage copy;
    copy.CopyOf(bottomUp, 0);
    EXPECT_EQ(copy.origin(), 1);
    EXPECT_EQ(copy.Bpp(), 8);
    EXPECT_NE(copy.image().data, bottomUp.image().data);

    // An empty source must return before anything is assigned; otherwise the copy would lose its
    // picture or have its origin set back to 0.
    CvvImage empty;
    copy.CopyOf(empty);
    copy.CopyOf(cv::Mat());
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.origin(), 1);

    // Converting the held image into itself.
    CvvImage self;
    // Source and destination are the same image here, and the result needs one channel instead of
    // three. The source pixels have to stay alive until the conversion has read them.
    Hold(self, Pattern(3, 2, 3));
    self.CopyOf(self.image(), 0);
    EXPECT_EQ(self.Bpp(), 8);
    self.CopyOf(self, -1);
    EXPECT_EQ(self.Bpp(), 8);
}

TEST(CvvImageCopyOf, DeeperPixelsBecome8Bit)
{
    // 256 * 10 = 2560 has to become 10, so the values are scaled down; merely saturating them to 8
    // bits would give 255 in all three channels.
    cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(256 * 10, 256 * 20, 256 * 30));
    CvvImage img;
    img.CopyOf(deep);
    ASSERT_EQ(img.image().type(), CV_8UC3);
    EXPECT_EQ(img.image().at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 30));
}

// --- Fill -------------------------------------------------------------------

TEST(CvvImageFill, LowestByteGoesToTheFirstChannel)
{
    // 0x44332211 puts 0x11 into channel 0 and 0x44 into channel 3. Fewer channels drop the upper
    // bytes: three use 0x332211 and grey uses 0x11, with no conversion of the colour to grey.
    CvvImage four;
    ASSERT_TRUE(four.Create(2, 2, 32));
    four.Fill(0x44332211);
    EXPECT_EQ(four.image().at<cv::Vec4b>(1, 1), cv::Vec4b(0x11, 0x22, 0x33, 0x44));

    CvvImage three;
    ASSERT_TRUE(three.Create(2, 2, 24));
    three.Fill(0x44332211);
    EXPECT_EQ(three.image().at<cv::Vec3b>(0, 1), cv::Vec3b(0x11, 0x22, 0x33));

    CvvImage grey;
    ASSERT_TRUE(grey.Create(2, 2, 8));
    grey.Fill(0x44332211);
    EXPECT_EQ(grey.image().at<uchar>(1, 0), 0x11);

    CvvImage empty;
    empty.Fill(0xffffffff);
    EXPECT_TRUE(empty.image().empty());
}

// --- Load, LoadRect, Save ---------------------------------------------------

class CvvImageFile : public testing::Test {
protected:
    // PNG is lossless, so the tests can demand a difference of exactly 0 from `picture_`.
    // GoogleTest builds a new fixture for each test, and a fatal failure here skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        picture_ = Pattern(8, 6, 3);
        path_ = dir_.filePath("picture.png").toStdString();
        ASSERT_TRUE(cv::imwrite(path_, picture_));
    }

    // Removes the folder with everything saved in it when the fixture is destroyed.
    QTemporaryDir dir_;
    cv::Mat picture_;
    std::string path_;
};

TEST_F(CvvImageFile, LoadRectClipsToThePicture)
{
    struct Case {
        int x, y, width, height;
        cv::Rect expected; // part of the picture held afterwards
    };
    // The rectangle is cut to the 8 x 6 picture: (-2, -1) with size 4 x 3 covers columns -2 to 1
    // and rows -1 to 1, which leaves 2 x 2 at the corner. A width or height of zero means the
    // whole picture, and the start point is then ignored.
    const Case cases[] = {
        {2, 1, 3, 2, {2, 1, 3, 2}},
        {-2, -1, 4, 3, {0, 0, 2, 2}},
        {6, 4, 10, 10, {6, 4, 2, 2}},
        {-5, -5, 100, 100, {0, 0, 8, 6}},
        {3, 3, 0, 2, {0, 0, 8, 6}}, // zero width: the whole picture
        {3, 3, 2, 0, {0, 0, 8, 6}},
        {7, 5, 1, 1, {7, 5, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ", " << c.width << ", " << c.height << ")");
        CvvImage img;
        ASSERT_TRUE(img.LoadRect(path_, -1, c.x, c.y, c.width, c.height));
        // Sizes are compared first because cv::norm throws when they differ. NORM_INF is the
        // largest single difference, so 0 means that all pixels agree.
        ASSERT_EQ(img.image().size(), c.expected.size());
        EXPECT_EQ(cv::norm(img.image(), picture_(c.expected), cv::NORM_INF), 0.0);
    }
}

TEST_F(CvvImageFile, LoadRectRefusesNegativeSizesAndRectanglesOutside)
{
    // Several of these just touch the picture: x = -5 with width 5 ends at column -1, and x = 8
    // starts right after the last column, 7. No common pixel means refusal, unlike a zero size,
    // which loads everything.
    const cv::Rect refused[] = {
        {0, 0, -1, 2}, {0, 0, 2, -1}, {8, 0, 2, 2}, {0, 6, 2, 2}, {-5, 0, 5, 2}, {0, -3, 2, 3}, {100, 100, 1, 1},
    };
    for (const cv::Rect &r : refused) {
        SCOPED_TRACE(testing::Message() << r);
        CvvImage img;
        EXPECT_FALSE(img.LoadRect(path_, 1, r.x, r.y, r.width, r.height));
        EXPECT_TRUE(img.image().empty());
    }
    CvvImage img;
    EXPECT_FALSE(img.LoadRect(dir_.filePath("missing.png").toStdString(), 1, 0, 0, 1, 1));
}

TEST_F(CvvImageFile, LoadRectTakesLeftTopRightBottom)
{
    // left 2, top 1, right 5, bottom 3
    CvvImage img;
    // QRect takes left, top, width and height, so right is 2 + 3 = 5 and bottom is 1 + 2 = 3, both
    // exclusive. QRect::right() would answer 4.
    ASSERT_TRUE(img.LoadRect(path_, 0, QRect(2, 1, 3, 2)));
    EXPECT_EQ(img.image().size(), cv::Size(3, 2));
    EXPECT_EQ(img.Bpp(), 8);
    // right left of left
    EXPECT_FALSE(img.LoadRect(path_, 0, QRect(5, 1, -3, 2)));
}

TEST_F(CvvImageFile, LoadAndSave)
{
    CvvImage img;
    EXPECT_FALSE(img.Save(dir_.filePath("nothing.png").toStdString())) << "nothing held";
    EXPECT_FALSE(img.Load(dir_.filePath("missing.png").toStdString()));

    ASSERT_TRUE(img.Load(path_, 0));
    EXPECT_EQ(img.Bpp(), 8);
    ASSERT_TRUE(img.Load(path_));
    EXPECT_EQ(cv::norm(img.image(), picture_, cv::NORM_INF), 0.0);

    // cv::imwrite throws for an extension it has no encoder for, yet Save has to answer with
    // false, as it does for a missing folder.
    EXPECT_FALSE(img.Save(dir_.filePath("picture.unknown").toStdString()));
    EXPECT_FALSE(img.Save(dir_.filePath("no/such/folder/picture.png").toStdString()));

    // A bottom-up image is stored upright.
    CvvImage bottomUp;
    // Origin 1 means that the first memory row is the bottom of the picture, so the file must hold
    // the rows in reverse order while the held pixels stay as they are.
    Hold(bottomUp, picture_, 1);
    const std::string saved = dir_.filePath("saved.png").toStdString();
    ASSERT_TRUE(bottomUp.Save(saved));
    cv::Mat flipped;
    cv::flip(picture_, flipped, 0);
    EXPECT_EQ(cv::norm(cv::imread(saved, cv::IMREAD_UNCHANGED), flipped, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bottomUp.image(), picture_, cv::NORM_INF), 0.0) << "the held image is not flipped";
}

// --- Show into a surface ----------------------------------------------------

// Checks every surface pixel: inside `drawn` it shows picture pixel
// (fromX + dx, fromY + dy), everything else is untouched.
void ExpectDrawn(const QImage &surface, const cv::Mat &picture, const QRect &drawn, int fromX, int fromY)
{
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            // An empty `drawn` contains no point, so the whole surface must then be untouched. The
            // picture is read just for points inside `drawn`, which keeps Rgb32 within its bounds.
            const QRgb expected = drawn.contains(x, y)
                ? Rgb32(picture, fromX + x - drawn.x(), fromY + y - drawn.y())
                : kUntouched;
            ASSERT_EQ(surface.pixel(x, y), expected) << "at " << x << ", " << y;
        }
    }
}

TEST(CvvImageShow, ClampsTheSourceAndClipsToTheSurface)
{
    const cv::Mat picture = Pattern(5, 4, 3);
    CvvImage img;
    Hold(img, picture);

    struct Case {
        const char *name;
        int surfaceW, surfaceH;
        int x, y, width, height, fromX, fromY;
        QRect drawn; // on the surface
        int srcX, srcY; // picture pixel at drawn's top-left
    };
    // The start point is clamped into the 5 x 4 picture first and the size is cut to what remains:
    // from (50, 50) becomes (4, 3) and leaves 1 x 1. Clipping to the surface follows and moves the
    // source along, so drawing at (-3, -2) shows picture pixel (3, 2) at (0, 0). In "huge
    // position", 2147483600 + 100 exceeds a 32-bit int, so the right edge can't be computed by a
    // plain int addition.
    const Case cases[] = {
        {"whole", 5, 4, 0, 0, 5, 4, 0, 0, {0, 0, 5, 4}, 0, 0},
        {"part", 8, 8, 2, 3, 2, 2, 1, 1, {2, 3, 2, 2}, 1, 1},
        {"width beyond the picture", 8, 8, 0, 0, 100, 100, 3, 2, {0, 0, 2, 2}, 3, 2},
        {"from beyond the picture", 8, 8, 1, 1, 100, 100, 50, 50, {1, 1, 1, 1}, 4, 3},
        {"negative from", 8, 8, 0, 0, 2, 2, -7, -7, {0, 0, 2, 2}, 0, 0},
        {"negative size", 8, 8, 0, 0, -2, 3, 0, 0, {}, 0, 0},
        {"surface smaller", 3, 2, 0, 0, 5, 4, 0, 0, {0, 0, 3, 2}, 0, 0},
        {"past the right and bottom", 4, 3, 2, 1, 5, 4, 0, 0, {2, 1, 2, 2}, 0, 0},
        {"before the left and top", 4, 3, -3, -2, 5, 4, 0, 0, {0, 0, 2, 2}, 3, 2},
        {"far outside", 4, 3, 1000, -1000, 5, 4, 0, 0, {}, 0, 0},
        {"huge position", 4, 3, 2147483600, 2147483600, 100, 100, 0, 0, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage surface = Surface(c.surfaceW, c.surfaceH);
        img.Show(surface, c.x, c.y, c.width, c.height, c.fromX, c.fromY);
        ExpectDrawn(surface, picture, c.drawn, c.srcX, c.srcY);
    }
}

TEST(CvvImageShow, DrawsNothingWithoutAnImageOrIntoAnotherFormat)
{
    CvvImage empty;
    QImage surface = Surface(4, 4);
    empty.Show(surface, 0, 0, 4, 4);
    empty.DrawToHDC(surface, QRect(0, 0, 4, 4));
    EXPECT_EQ(surface, Surface(4, 4));

    CvvImage img;
    Hold(img, Pattern(4, 4, 3));
    // RGB888 has three bytes per pixel, so four-byte pixels written into it would land in the
    // wrong places. Pixel (1, 1) of the pattern starts at 81, so black proves that nothing was
    // drawn.
    QImage rgb888(4, 4, QImage::Format_RGB888);
    rgb888.fill(Qt::black);
    img.Show(rgb888, 0, 0, 4, 4);
    EXPECT_EQ(rgb888.pixel(1, 1), qRgb(0, 0, 0));
}

TEST(CvvImageShow, BottomUpImageAppearsUpright)
{
    // Memory rows 0..3; the picture's top row is the last one.
    const cv::Mat memory = Pattern(2, 4, 3);
    cv::Mat upright;
    cv::flip(memory, upright, 0);
    CvvImage img;
    Hold(img, memory, 1);

    QImage whole = Surface(2, 4);
    img.Show(whole, 0, 0, 2, 4);
    ExpectDrawn(whole, upright, QRect(0, 0, 2, 4), 0, 0);

    // From row 1 on: memory rows 1..3 shown upright (3, 2, 1); the first
    // lies above the surface.
    QImage clipped = Surface(2, 2);
    // The source row counts in memory order, not from the top of the picture. Memory rows 3, 2, 1
    // fall on surface rows -1, 0, 1, so rows 2 and 1 remain visible, which are rows 1 and 2 of
    // `upright`. Counting from the top would show its rows 2 and 3 instead.
    img.Show(clipped, 0, -1, 2, 3, 0, 1);
    ExpectDrawn(clipped, upright, QRect(0, 0, 2, 2), 0, 1);
}

// --- DrawToHDC ----------------------------------------------------------------

TEST(CvvImageDrawToHDC, SameSizeIsAnExactCopy)
{
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const cv::Mat picture = Pattern(5, 3, channels);
        CvvImage img;
        Hold(img, picture);
        QImage surface = Surface(9, 7);
        img.DrawToHDC(surface, QRect(2, 3, 5, 3));
        ExpectDrawn(surface, picture, QRect(2, 3, 5, 3), 0, 0);
        // pixel() hides the stored fourth byte of RGB32; it must be opaque.
        const auto *word = reinterpret_cast<const QRgb *>(surface.constScanLine(5)) + 6;
        // This is the last drawn pixel, column 6 and row 5. With four channels its source alpha is
        // 208, so 255 shows that the byte is set rather than copied.
        EXPECT_EQ(qAlpha(*word), 255);
    }
}

TEST(CvvImageDrawToHDC, WideningRepeatsPixelsAndReversedRectanglesAreNormalised)
{
    const cv::Mat picture = Pattern(3, 2, 3);
    CvvImage img;
    Hold(img, picture);

    // Given as left 1, top 2, right 7, bottom 6 and reversed.
    for (QRect rect : {QRect(1, 2, 6, 4), QRect(7, 6, -6, -4)}) {
        QImage surface = Surface(9, 8);
        img.DrawToHDC(surface, rect);
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) {
                const bool inside = x >= 1 && x < 7 && y >= 2 && y < 6;
                // 3 x 2 becomes 6 x 4, so each picture pixel covers a 2 x 2 block: surface column
                // 5 shows picture column (5 - 1) / 2 = 2.
                const QRgb expected = inside ? Rgb32(picture, (x - 1) / 2, (y - 2) / 2) : kUntouched;
                ASSERT_EQ(surface.pixel(x, y), expected) << "at " << x << ", " << y;
            }
    }

    // Reversed with the image's own size: an unscaled copy at the normalised corner.
    QImage surface = Surface(5, 4);
    img.DrawToHDC(surface, QRect(4, 3, -3, -2));
    ExpectDrawn(surface, picture, QRect(1, 1, 3, 2), 0, 0);
}

TEST(CvvImageDrawToHDC, NarrowingAveragesInsteadOfPickingPixels)
{
    // Stripes of 0 and 200: picking pixels would give 0 or 200, averaging 100.
    cv::Mat stripes(4, 4, CV_8UC3, cv::Scalar::all(0));
    // Columns 1 and 3 become 200, so each pair of columns that shrinks into one averages (0 + 200)
    // / 2 = 100. The height stays 4, so rows are not mixed.
    for (int x = 1; x < 4; x += 2)
        stripes.col(x).setTo(cv::Scalar::all(200));
    CvvImage img;
    Hold(img, stripes);
    QImage surface = Surface(2, 4);
    img.DrawToHDC(surface, QRect(0, 0, 2, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(surface.pixel(x, y), qRgb(100, 100, 100)) << "at " << x << ", " << y;
}

TEST(CvvImageDrawToHDC, ClippedStretchShowsThePixelsOfTheUnclippedOne)
{
    for (int origin : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "origin " << origin);
        const cv::Mat picture = Pattern(5, 3, 3);
        CvvImage img;
        Hold(img, picture, origin);

        // 5 x 3 stretched to 13 x 8: uneven repetition.
        QImage whole = Surface(13, 8);
        img.DrawToHDC(whole, QRect(0, 0, 13, 8));
        // Makes sure that the reference is drawn up to its far corner; otherwise the comparison
        // below could match untouched pixels.
        ASSERT_NE(whole.pixel(12, 7), kUntouched);

        QImage clipped = Surface(7, 4);
        // Surface pixel (0, 0) must equal pixel (4, 3) of the full stretch. The scale therefore
        // has to come from the whole 13 x 8 rectangle; computing it from the visible part would
        // repeat other pixels.
        img.DrawToHDC(clipped, QRect(-4, -3, 13, 8));
        for (int y = 0; y < clipped.height(); ++y)
            for (int x = 0; x < clipped.width(); ++x) {
                const QRgb expected = x < 9 && y < 5 ? whole.pixel(x + 4, y + 3) : kUntouched;
                ASSERT_EQ(clipped.pixel(x, y), expected) << "at " << x << ", " << y;
            }
    }

    // Narrowing with a destination far larger than the surface: only the
    // surface is written.
    CvvImage img;
    // The width shrinks from 40 to 20 while the height grows from 30 to 200000. The destination
    // spans columns -2 to 17 and covers the whole 6 x 5 surface.
    Hold(img, Pattern(40, 30, 1));
    QImage surface = Surface(6, 5);
    img.DrawToHDC(surface, QRect(-2, -100000, 20, 200000));
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            ASSERT_EQ(qAlpha(surface.pixel(x, y)), 255);
}

TEST(CvvImageDrawToHDC, BottomUpImageIsStretchedUpright)
{
    // One row per colour: the top of the picture is the last memory row.
    cv::Mat memory(2, 2, CV_8UC3);
    memory.row(0).setTo(cv::Scalar(255, 0, 0)); // blue at the bottom
    memory.row(1).setTo(cv::Scalar(0, 0, 255)); // red at the top
    CvvImage img;
    Hold(img, memory, 1);
    QImage surface = Surface(4, 4);
    // Each memory row fills two surface rows, the last one first: rows 0 and 1 are red, 2 and 3
    // blue. The checks on rows 1 and 2 sit on both sides of the change.
    img.DrawToHDC(surface, QRect(0, 0, 4, 4));
    EXPECT_EQ(surface.pixel(3, 0), qRgb(255, 0, 0));
    EXPECT_EQ(surface.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(surface.pixel(0, 2), qRgb(0, 0, 255));
    EXPECT_EQ(surface.pixel(3, 3), qRgb(0, 0, 255));
}

// --- Show in a window ---------------------------------------------------------

QLabel *WindowTitled(const QString &title)
{
    // Closed windows are hidden and don't count. The result is also null when the window found is
    // not a QLabel.
    QLabel *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title) {
            EXPECT_EQ(found, nullptr) << "two windows titled " << title.toStdString();
            found = qobject_cast<QLabel *>(w);
        }
    }
    return found;
}

TEST(CvvImageShowWindow, OpensOneWindowPerName)
{
    CvvImage empty;
    empty.Show("Nothing");
    EXPECT_EQ(WindowTitled("Nothing"), nullptr);

    CvvImage img;
    Hold(img, Pattern(6, 4, 3));
    img.Show("Picture");
    QLabel *window = WindowTitled("Picture");
    ASSERT_NE(window, nullptr);
    const QImage shown = window->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(6, 4));
    EXPECT_EQ(shown.pixel(5, 3), Rgb32(img.image(), 5, 3));

    // A second holder uses the same title, which shows that the window belongs to the name and not
    // to the holder. Its picture is replaced, and the size goes from 6 x 4 to 3 x 2.
    CvvImage other;
    Hold(other, Pattern(3, 2, 1));
    other.Show("Picture");
    EXPECT_EQ(WindowTitled("Picture"), window) << "same name, same window";
    EXPECT_EQ(window->pixmap().size(), QSize(3, 2));

    window->close();
    // No event loop runs in the test, so a deletion posted by close() would stay in the queue. It
    // is carried out here, and `window` must not be used afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(WindowTitled("Picture"), nullptr);
}

} // namespace
} // namespace divari
