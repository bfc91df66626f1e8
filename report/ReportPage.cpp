/*
 * Holds the fixed pixel geometry of the report page and adapts the parts that vary. The header
 * comes from one constant table, which is copied and widened label by label to fit the measured
 * text. The lower page is computed from the image height, so the report line, combo box and
 * comment move with the picture shape while the two buttons stay put. Nothing here creates widgets
 * or keeps state between calls.
 */
#include "report/ReportPage.h"

#include <algorithm>

namespace divari {

const std::array<ReportHeaderField, 14> &ReportHeaderFields()
{
    // Order matters: each label sits at an even index with its own edit right after it, and
    // ReportHeaderFieldsFor walks the table in those pairs.
    static const std::array<ReportHeaderField, 14> fields = {{
        {kIdReportDoctorLabel, true, " DOCTOR'S MAME :", QRect(0, 50, 100, 20)},
        {kIdReportDoctorEdit, false, "", QRect(100, 50, 200, 20)},
        {kIdReportPatientLabel, true, " PATIENT NAME :", QRect(0, 90, 100, 20)},
        {kIdReportPatientEdit, false, "", QRect(100, 90, 200, 20)},
        {kIdReportAgeLabel, true, " AGE :", QRect(0, 110, 100, 20)},
        {kIdReportAgeEdit, false, "", QRect(100, 110, 200, 20)},
        {kIdReportSexLabel, true, " SEX :", QRect(0, 130, 100, 20)},
        {kIdReportSexEdit, false, "", QRect(100, 130, 200, 20)},
        {kIdReportHospitalLabel, true, "HOSPITAL ID :", QRect(330, 90, 100, 20)},
        {kIdReportHospitalEdit, false, "", QRect(420, 90, 200, 20)},
        {kIdReportDateLabel, true, "DATE :", QRect(330, 110, 100, 20)},
        {kIdReportDateEdit, false, "", QRect(420, 110, 200, 20)},
        {kIdReportExaminerLabel, true, "EXAMINED BY :", QRect(330, 130, 100, 20)},
        {kIdReportExaminerEdit, false, "", QRect(420, 130, 200, 20)},
    }};
    return fields;
}

std::array<ReportHeaderField, 14> ReportHeaderFieldsFor(const std::function<int(const char *text)> &textWidth)
{
    // A label's text keeps this much room before its field.
    constexpr int kGap = 2;
    // A copy, so the shared table keeps its original positions for the next font.
    std::array<ReportHeaderField, 14> fields = ReportHeaderFields();
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        ReportHeaderField &label = fields[i];
        ReportHeaderField &edit = fields[i + 1];
        const int right = edit.rect.right();
        // A field never gets narrower than half its width.
        const int most = right + 1 - edit.rect.width() / 2 - label.rect.x();
        // With the doctor label at x 0 and its field spanning 100 to 299, a text 108 wide needs
        // 110, so the field becomes 110 to 299; the cap there is 200.
        const int needed = std::min(textWidth(label.text) + kGap, most);
        if (label.rect.x() + needed <= edit.rect.x())
            continue;
        label.rect.setWidth(needed);
        edit.rect.setLeft(label.rect.x() + needed);
        edit.rect.setRight(right);
    }
    return fields;
}

int ReportImageHeight(bool sdPicture)
{
    return sdPicture ? 472 : 354;
}

ReportPageLayout LayoutReportPage(int layout, bool sdPicture)
{
    const int W = kReportImageWidth;
    const int H = ReportImageHeight(sdPicture);
    const int top = kReportImageTop;
    ReportPageLayout page;
    switch (layout) {
    case kReportLayoutOne:
        page.slotRects[0] = QRect(0, top, W, H);
        break;
    case kReportLayoutTwo:
        // Integer halves of 615 are 307, so two columns cover 614 pixels and the last column stays
        // empty.
        page.slotRects[0] = QRect(0, top, W / 2, H);
        page.slotRects[1] = QRect(W / 2, top, W / 2, H);
        break;
    case kReportLayoutFour:
        page.slotRects[0] = QRect(0, top, W / 2, H / 2);
        page.slotRects[1] = QRect(W / 2, top, W / 2, H / 2);
        page.slotRects[2] = QRect(0, top + H / 2, W / 2, H / 2);
        page.slotRects[3] = QRect(W / 2, top + H / 2, W / 2, H / 2);
        break;
    // kReportLayoutNone and unknown values leave every slot empty, yet the rectangles below are
    // still filled in.
    default:
        break;
    }
    page.reportLine = QRect(0, H + 174, 415, 15);
    page.layoutCombo = QRect(510, H + 173, 100, 20);
    // Without a layout (opened from "Option") the comment stays where the
    // one-picture layout puts it.
    page.comment = QRect(0, H + 193, W, sdPicture ? 162 : 280);
    page.printButton = QRect(0, 821, 320, 40);
    page.saveButton = QRect(321, 821, 319, 40);
    return page;
}

} // namespace divari
