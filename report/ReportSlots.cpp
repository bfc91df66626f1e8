/*
 * Works out from a layout and a count of frozen pictures which report slots are drawn, what each
 * copies, which picture is still live and how a half slot is cropped. It keeps no state.
 */
#include "report/ReportSlots.h"

#include <algorithm>

namespace divari {

int ReportSlotsDrawn(int layout, int shown)
{
    switch (layout) {
    case kReportLayoutOne:
        return 1;
    case kReportLayoutTwo:
        return shown != 0 ? 2 : 1;
    case kReportLayoutFour:
        // A count of 0 draws one slot, 2 draws three, and 4 is held at four.
        return std::clamp(shown + 1, 1, kReportSlotCount);
    default:
        return 0;
    }
}

std::array<ReportSlotSource, kReportSlotCount> ReportSlotSources(int displayMode, int captureSlot)
{
    std::array<ReportSlotSource, kReportSlotCount> sources{};
    // Without the lower bound, -1 would pass as nonzero and draw both slots of the two-picture
    // layout.
    const int drawn = ReportSlotsDrawn(displayMode, std::max(captureSlot, 0));
    const ReportPictureSource from =
        displayMode == kReportLayoutTwo ? ReportPictureSource::Half : ReportPictureSource::Slot;
    for (int k = 0; k < drawn; ++k)
        sources[static_cast<std::size_t>(k)] = {from, k};
    return sources;
}

int LivePictureIndex(int displayMode, int captureSlot)
{
    switch (displayMode) {
    case kReportLayoutOne:
        return captureSlot == 0 ? 0 : -1;
    case kReportLayoutTwo:
        return captureSlot >= 0 && captureSlot < 2 ? captureSlot : -1;
    case kReportLayoutFour:
        return captureSlot >= 0 && captureSlot < kReportSlotCount ? captureSlot : -1;
    default:
        return -1;
    }
}

std::optional<QRect> HalfSlotCrop(int cols, int rows)
{
    // For 640 columns this is 2 * 160 - 1 = 319, starting at x 160.
    const int width = 2 * (cols / 4) - 1;
    const int height = rows - 1;
    if (width < 1 || height < 1)
        return std::nullopt;
    return QRect(cols / 4, 0, width, height);
}

} // namespace divari
