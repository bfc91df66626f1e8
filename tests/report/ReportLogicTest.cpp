// The report's page arithmetic: rectangles, scroll steps, crop, the format
// of a saved file and which pictures a report takes from the main window.
#include "report/ReportPage.h"
#include "report/ReportSaveFormat.h"
#include "report/ReportScroll.h"
#include "report/ReportSlots.h"
#include "report/ReportTexts.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstring>

namespace divari {
namespace {

// Slots begin at y 173 below the text fields. A 4:3 picture is 472 high at full width and a
// high-definition one 354; four-picture layouts halve both sides, so the second row starts at 173
// + 236 = 409 or at 173 + 177 = 350. Halving 615 gives 307, so two columns cover 614 of it.
TEST(ReportPageTest, RectanglesOfEveryLayoutAndPictureShape)
{
    const struct {
        int layout;
        bool sd;
        int slot; // 0..3
        // Empty for a slot the layout does not have; layout 3 has none at all.
        std::optional<QRect> rect;
    } cases[] = {
        {0, true, 0, QRect(0, 173, 615, 472)},
        {0, false, 0, QRect(0, 173, 615, 354)},
        {0, true, 1, std::nullopt},
        {1, false, 0, QRect(0, 173, 307, 354)},
        {1, false, 1, QRect(307, 173, 307, 354)},
        {1, false, 2, std::nullopt},
        {2, true, 0, QRect(0, 173, 307, 236)},
        {2, true, 3, QRect(307, 409, 307, 236)},
        {2, false, 2, QRect(0, 350, 307, 177)},
        {2, false, 3, QRect(307, 350, 307, 177)},
        {3, true, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " sd " << c.sd << " slot " << c.slot);
        // Comparing the optionals themselves lets a slot that should be absent fail as clearly as
        // one in the wrong place.
        EXPECT_EQ(LayoutReportPage(c.layout, c.sd).slotRects[static_cast<std::size_t>(c.slot)], c.rect);
    }
    // The slots end at 173 + 2 * 177 = 527; the report line, the combo box and the comment follow
    // that edge.
    const ReportPageLayout hd = LayoutReportPage(2, false);
    EXPECT_EQ(hd.reportLine, QRect(0, 528, 415, 15));
    EXPECT_EQ(hd.layoutCombo, QRect(510, 527, 100, 20));
    EXPECT_EQ(hd.comment, QRect(0, 547, 615, 280));
    // With the taller picture the slots end at 645 and the comment starts 20 below, at 665. It is
    // shorter in return: 665 + 162 and 547 + 280 both end at 827.
    const ReportPageLayout sd = LayoutReportPage(0, true);
    EXPECT_EQ(sd.comment, QRect(0, 665, 615, 162));
    EXPECT_EQ(sd.printButton, QRect(0, 821, 320, 40));
    EXPECT_EQ(sd.saveButton, QRect(321, 821, 319, 40));
    // Opened from "Option": the comment where the one-picture layout has it.
    EXPECT_EQ(LayoutReportPage(3, true).comment, sd.comment);
}

// Below a screen height of 891 the view is the screen less 50, and the rest of the page becomes
// the scroll range. For 768 that is 718 and 891 - 718 = 173; the page step is a tenth, 17, and the
// line step a hundredth but at least 1. For 600 the view would be 550, so the least height of 591
// applies and leaves 300.
TEST(ReportScrollTest, StepsPerScreenHeight)
{
    const struct {
        int screen;
        ReportScrollSteps steps;
    } cases[] = {
        {768, {true, 718, 173, 1, 17}},
        // 1536 x 864 laptops: max / 100 would be 0, the arrows dead.
        {864, {true, 814, 77, 1, 7}},
        {890, {true, 840, 51, 1, 5}},
        {891, {false, 891, 0, 0, 0}},
        {1080, {false, 891, 0, 0, 0}},
        // Lower than the window may get: the view keeps its least height and
        // the maximum still ends at the page's bottom.
        {600, {true, 591, 300, 3, 30}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        const ReportScrollSteps s = ReportScrollFor(c.screen);
        EXPECT_EQ(s.scroll, c.steps.scroll);
        EXPECT_EQ(s.viewHeight, c.steps.viewHeight);
        EXPECT_EQ(s.max, c.steps.max);
        EXPECT_EQ(s.line, c.steps.line);
        EXPECT_EQ(s.page, c.steps.page);
        // View and range must add up to the page: less would hide its bottom, more would scroll
        // past it. It holds without scrolling too, as 891 + 0.
        EXPECT_EQ(s.viewHeight + s.max, kReportPageHeight);
    }
}

TEST(ReportPageTest, HeaderLabelsPushTheirFieldsOnlyWhenTheFontNeedsIt)
{
    // Widths per character of a label's text, as a font in use gives them.
    const struct {
        int perChar;
        QRect doctorLabel, doctorEdit, hospitalLabel, hospitalEdit;
    } cases[] = {
        // A small font: the page as laid out for it.
        {5, QRect(0, 50, 100, 20), QRect(100, 50, 200, 20), QRect(330, 90, 100, 20), QRect(420, 90, 200, 20)},
        // " DOCTOR'S MAME :" needs 16 x 7 + 2 pixels, "HOSPITAL ID :" 13 x 7 + 2.
        {7, QRect(0, 50, 114, 20), QRect(114, 50, 186, 20), QRect(330, 90, 93, 20), QRect(423, 90, 197, 20)},
        {6, QRect(0, 50, 100, 20), QRect(100, 50, 200, 20), QRect(330, 90, 100, 20), QRect(420, 90, 200, 20)},
        // A huge font: the fields keep half their width.
        {40, QRect(0, 50, 200, 20), QRect(200, 50, 100, 20), QRect(330, 90, 190, 20),
         QRect(520, 90, 100, 20)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.perChar);
        const auto fields = ReportHeaderFieldsFor(
            [&c](const char *text) { return c.perChar * static_cast<int>(strlen(text)); });
        const auto rect = [&fields](int id) {
            for (const ReportHeaderField &field : fields)
                if (field.id == id)
                    return field.rect;
            return QRect();
        };
        EXPECT_EQ(rect(kIdReportDoctorLabel), c.doctorLabel);
        EXPECT_EQ(rect(kIdReportDoctorEdit), c.doctorEdit);
        EXPECT_EQ(rect(kIdReportHospitalLabel), c.hospitalLabel);
        EXPECT_EQ(rect(kIdReportHospitalEdit), c.hospitalEdit);
        // The texts are the page's own.
        for (std::size_t i = 0; i < fields.size(); ++i)
            EXPECT_STREQ(fields[i].text, ReportHeaderFields()[i].text);
    }
}

TEST(ReportScrollTest, WheelMovesThePageByRowsOrPixelsWithinItsRange)
{
    const ReportScrollSteps low = ReportScrollFor(768); // max 173
    const struct {
        int position, angle, pixels, lines, expected;
    } cases[] = {
        {0, -120, 0, 3, 60},    // a notch down: three rows of 20 pixels
        {60, 120, 0, 3, 0},     // and back up
        {0, -120, 0, 1, 20},    // one row a notch
        {0, -240, 0, 0, 40},    // no rows set: one
        {150, -120, 0, 3, 173}, // not beyond the page's bottom
        {10, 120, 0, 3, 0},     // nor above its top
        {0, -15, 0, 3, 7},      // a high-resolution wheel's small step
        {0, -120, -9, 3, 9},    // a touchpad's pixels
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.angle << " " << c.pixels);
        EXPECT_EQ(ReportWheelPosition(low, c.position, c.angle, c.pixels, c.lines), c.expected);
    }
    EXPECT_EQ(ReportWheelPosition(ReportScrollFor(1080), 0, -120, 0, 3), 0);
}

// The crop starts a quarter in and is cols / 2 - 1 wide and rows - 1 high: 1280 x 720 gives x 320,
// width 639, height 719. With 3 columns the width is 3 / 2 - 1 = 0, and with one row the height is
// 0, so there is no crop.
TEST(ReportSlotsTest, CropOfHalfWidthSlots)
{
    const struct {
        int cols, rows;
        std::optional<QRect> crop;
    } cases[] = {
        {1280, 720, QRect(320, 0, 639, 719)},
        {1920, 1080, QRect(480, 0, 959, 1079)},
        {4, 2, QRect(1, 0, 1, 1)},
        // Too small for a crop: an invalid rectangle would make OpenCV throw.
        {3, 720, std::nullopt},
        {1280, 1, std::nullopt},
        {1, 1, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
        EXPECT_EQ(HalfSlotCrop(c.cols, c.rows), c.crop);
    }
}

// Slots 0 up to and including the frozen count are drawn, capped by the layout: mode 1 stops at
// two halves, mode 2 at four whole pictures. A count of -1 still draws slot 0, and modes 3 and 7
// draw nothing.
TEST(ReportSlotsTest, SlotsDrawnAndCopiedPerModeAndFrozenCount)
{
    using S = ReportPictureSource;
    const struct {
        int mode, captureSlot;
        // Slots left as {} must come back as a default source, so a picture too many fails as
        // well.
        std::array<ReportSlotSource, 4> sources;
    } cases[] = {
        {0, 0, {{{S::Slot, 0}, {}, {}, {}}}},
        {0, 1, {{{S::Slot, 0}, {}, {}, {}}}},
        {1, 0, {{{S::Half, 0}, {}, {}, {}}}},
        {1, 1, {{{S::Half, 0}, {S::Half, 1}, {}, {}}}},
        {1, 2, {{{S::Half, 0}, {S::Half, 1}, {}, {}}}},
        {2, 0, {{{S::Slot, 0}, {}, {}, {}}}},
        {2, 2, {{{S::Slot, 0}, {S::Slot, 1}, {S::Slot, 2}, {}}}},
        {2, 3, {{{S::Slot, 0}, {S::Slot, 1}, {S::Slot, 2}, {S::Slot, 3}}}},
        {2, 4, {{{S::Slot, 0}, {S::Slot, 1}, {S::Slot, 2}, {S::Slot, 3}}}},
        {2, -1, {{{S::Slot, 0}, {}, {}, {}}}},
        {3, 2, {}},
        {7, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " frozen " << c.captureSlot);
        const auto sources = ReportSlotSources(c.mode, c.captureSlot);
        for (std::size_t k = 0; k < sources.size(); ++k) {
            EXPECT_EQ(sources[k].from, c.sources[k].from) << "slot " << k;
            EXPECT_EQ(sources[k].index, c.sources[k].index) << "slot " << k;
        }
    }
    // Only the picture the camera still writes is copied under the display's lock.
    const int live[][3] = {{0, 0, 0}, {0, 1, -1}, {1, 0, 0},  {1, 1, 1},  {1, 2, -1},
                           {2, 0, 0}, {2, 3, 3},  {2, 4, -1}, {3, 0, -1}, {2, -1, -1}};
    // A row holds mode, frozen count and expected index, where -1 means no picture is still being
    // written. Mode 1 with count 2 has both halves frozen, hence -1. A count of -1 also gives -1,
    // although slot 0 is drawn for it.
    for (const auto &c : live)
        EXPECT_EQ(LivePictureIndex(c[0], c[1]), c[2]) << "mode " << c[0] << " frozen " << c[1];
    // After a layout change every slot of the layout is drawn that holds a picture.
    EXPECT_EQ(ReportSlotsDrawn(2, 4), 4);
    // Four pictures are held, but the layout's own number of slots limits what is drawn.
    EXPECT_EQ(ReportSlotsDrawn(1, 4), 2);
    EXPECT_EQ(ReportSlotsDrawn(3, 4), 0);
}

TEST(ReportSaveFormatTest, FormatFollowsTheExtensionInAnyCase)
{
    // A fixed list keeps the result independent of the image plugins installed. It lacks "jpe" and
    // "jfif", which have to map to "jpeg", and "pdf", which is recognised without a writer.
    const QList<QByteArray> writers = {"bmp", "jpeg", "jpg", "png", "tif", "tiff"};
    const struct {
        const char *path;
        ReportFileKind kind;
        const char *format;
    } cases[] = {
        {"/d/report.jpg", ReportFileKind::Image, "jpg"},   {"/d/report.PNG", ReportFileKind::Image, "png"},
        {"/d/report.JpE", ReportFileKind::Image, "jpeg"},  {"/d/report.jfif", ReportFileKind::Image, "jpeg"},
        {"/d/report.TIFF", ReportFileKind::Image, "tiff"}, {"/d/report.Pdf", ReportFileKind::Pdf, "pdf"},
        {"/d/report.xyz", ReportFileKind::None, ""},       {"/d/report.", ReportFileKind::None, ""},
        {"/d/report", ReportFileKind::None, ""},           {"/d.png/report", ReportFileKind::None, ""},
        {"/d/report.png.xyz", ReportFileKind::None, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const ReportSaveFormat f = ReportSaveFormatFor(QString::fromUtf8(c.path), writers);
        EXPECT_EQ(f.kind, c.kind);
        // The format is compared for images alone; the other kinds are told apart by the kind.
        if (c.kind == ReportFileKind::Image) {
            EXPECT_EQ(f.format, QByteArray(c.format));
        }
    }
    // The suffix is added when the file name itself has no dot; one in a folder's name does not
    // count. A trailing dot is left alone, and such a name then has no format.
    EXPECT_EQ(WithDefaultReportSuffix(QStringLiteral("/d/report")), QStringLiteral("/d/report.jpg"));
    EXPECT_EQ(WithDefaultReportSuffix(QStringLiteral("/d.x/report")), QStringLiteral("/d.x/report.jpg"));
    EXPECT_EQ(WithDefaultReportSuffix(QStringLiteral("/d/report.PNG")), QStringLiteral("/d/report.PNG"));
    EXPECT_EQ(WithDefaultReportSuffix(QStringLiteral("/d/report.")), QStringLiteral("/d/report."));
}

TEST(ReportTextsTest, DateAndSizeLimit)
{
    // One-digit parts are padded with zeros, and the leading blank and the five between date and
    // time belong to the text.
    EXPECT_EQ(ReportDateText(QDateTime(QDate(2026, 3, 4), QTime(7, 8, 9))),
              QStringLiteral(" 2026-03-04     07:08:09"));
    EXPECT_TRUE(ReportPictureSizeAllowed(1920, 1080));
    EXPECT_TRUE(ReportPictureSizeAllowed(1, 1));
    EXPECT_FALSE(ReportPictureSizeAllowed(0, 10));
    // 10001 x 10 has far fewer pixels than the accepted 1920 x 1080, so a limit on the side
    // refuses it. 9000 x 9000 stays under 10001 on both sides and is refused for its 81 million
    // pixels.
    EXPECT_FALSE(ReportPictureSizeAllowed(10001, 10));
    EXPECT_FALSE(ReportPictureSizeAllowed(9000, 9000));
}

} // namespace
} // namespace divari
