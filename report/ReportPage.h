#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace divari {

// The report page: every position is part of the printed and saved output.
inline constexpr int kReportPageWidth = 630;
inline constexpr int kReportPageHeight = 891;
// Where the slots' image area starts and how wide it is.
inline constexpr int kReportImageTop = 173;
inline constexpr int kReportImageWidth = 615;

// Layouts of the page, as the combo box lists them.
inline constexpr int kReportLayoutOne = 0;
inline constexpr int kReportLayoutTwo = 1;
inline constexpr int kReportLayoutFour = 2;
inline constexpr int kReportLayoutNone = 3;
inline constexpr int kReportSlotCount = 4;

// Control ids of the report page (its own numbering, not the main window's).
inline constexpr int kIdReportPrintButton = 1059;
inline constexpr int kIdReportSaveButton = 1060;
inline constexpr int kIdReportComment = 1061;
inline constexpr int kIdReportSlot1 = 1062;
inline constexpr int kIdReportSlot2 = 1063;
inline constexpr int kIdReportSlot3 = 1064;
inline constexpr int kIdReportSlot4 = 1065;
inline constexpr int kIdReportDoctorLabel = 1070;
inline constexpr int kIdReportDoctorEdit = 1071;
inline constexpr int kIdReportAgeLabel = 1072;
inline constexpr int kIdReportSexLabel = 1073;
inline constexpr int kIdReportAgeEdit = 1074;
inline constexpr int kIdReportSexEdit = 1075;
inline constexpr int kIdReportPatientLabel = 1076;
inline constexpr int kIdReportPatientEdit = 1077;
inline constexpr int kIdReportDateLabel = 1078;
inline constexpr int kIdReportExaminerLabel = 1079;
inline constexpr int kIdReportDateEdit = 1080;
inline constexpr int kIdReportExaminerEdit = 1081;
inline constexpr int kIdReportHospitalLabel = 1082;
inline constexpr int kIdReportHospitalEdit = 1083;
inline constexpr int kIdReportLayoutCombo = 1084;
inline constexpr int kIdReportLineEdit = 1087;

inline constexpr std::array<int, kReportSlotCount> kReportSlotIds = {kIdReportSlot1, kIdReportSlot2,
                                                                     kIdReportSlot3, kIdReportSlot4};

// A header field of the page: a label (with its text) or an edit.
struct ReportHeaderField {
    int id;
    bool label;
    const char *text;
    QRect rect;
};
// The fourteen header controls, labels before their edits.
const std::array<ReportHeaderField, 14> &ReportHeaderFields();
// The header laid out for the font in use (`textWidth`: a label text's width
// in pixels): a label too wide for the room before its field pushes the
// field's left edge right, the field's right edge staying where it is.
std::array<ReportHeaderField, 14>
ReportHeaderFieldsFor(const std::function<int(const char *text)> &textWidth);

// Height of the image area: taller for a standard-definition picture.
int ReportImageHeight(bool sdPicture);

// The rectangles of the lower page for a layout and picture shape.
struct ReportPageLayout {
    // Slot k (0..3); empty when the layout hides it.
    std::array<std::optional<QRect>, kReportSlotCount> slotRects;
    QRect reportLine;  // 1087
    QRect layoutCombo; // 1084
    QRect comment;     // 1061
    QRect printButton; // 1059
    QRect saveButton;  // 1060
};
ReportPageLayout LayoutReportPage(int layout, bool sdPicture);

} // namespace divari
