#pragma once

#include "report/ReportPage.h"

#include <QRect>

#include <array>
#include <optional>

namespace divari {

// How many slots of a layout are drawn (slots 1..n): all of layout 0, the
// second of layout 1 once a picture was frozen, and in layout 2 one more than
// `shown` (the frozen pictures), at most four.
int ReportSlotsDrawn(int layout, int shown);

// Which picture of the main window a report slot copies at opening.
enum class ReportPictureSource { None, Slot, Half };
struct ReportSlotSource {
    ReportPictureSource from = ReportPictureSource::None;
    int index = 0; // into g_SlotMat or g_HalfMat
};
// Only the slots the page draws at opening are copied: a slot past the
// frozen ones may still hold a picture of an earlier round.
std::array<ReportSlotSource, kReportSlotCount> ReportSlotSources(int displayMode, int captureSlot);

// The one picture of the main window that the camera still writes in a
// display mode (index into g_SlotMat, or g_HalfMat in "2 Capture"); -1 when
// every picture is frozen. The others change only on the GUI thread.
int LivePictureIndex(int displayMode, int captureSlot);

// The part of a picture that a half-width slot of the two-picture layout
// shows: the middle half of its width. Empty when the picture is too small
// for a crop (narrower than 4 or lower than 2 pixels).
std::optional<QRect> HalfSlotCrop(int cols, int rows);

} // namespace divari
