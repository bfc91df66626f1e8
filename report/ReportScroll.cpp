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

} // namespace divari
