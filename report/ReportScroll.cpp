#include "report/ReportScroll.h"

#include "report/ReportPage.h"

#include <algorithm>

namespace divari {

ReportScrollSteps ReportScrollFor(int screenHeight)
{
    ReportScrollSteps steps;
    if (screenHeight > kReportScrollScreenHeight) {
        steps.viewHeight = kReportPageHeight;
        return steps;
    }
    steps.scroll = true;
    // The window leaves 50 pixels of the screen free, but never gets lower
    // than its own limit.
    steps.viewHeight = std::clamp(screenHeight - 50, kReportMinWindowHeight, kReportPageHeight);
    steps.max = kReportPageHeight - steps.viewHeight;
    steps.line = std::max(1, steps.max / 100);
    steps.page = std::max(1, steps.max / 10);
    return steps;
}

int ReportWheelPosition(const ReportScrollSteps &steps, int position, int angleDelta, int pixelDelta,
                        int lines)
{
    // The header's rows are 20 pixels apart.
    constexpr int kRowPixels = 20;
    if (!steps.scroll)
        return position;
    const long long move = pixelDelta != 0
                               ? pixelDelta
                               : static_cast<long long>(angleDelta) * std::max(1, lines) * kRowPixels / 120;
    return static_cast<int>(std::clamp<long long>(position - move, 0, steps.max));
}

} // namespace divari
