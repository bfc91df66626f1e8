#pragma once

#include <array>

// Numeric ids of the main window's controls. The window keeps a lookup from
// id to widget, so layout code and tests address every control by these.
namespace divari {

// Top bar
constexpr int kIdLogo = 1048;
constexpr int kIdDeviceGroup = 1049;          // "Select the Camera Device"
constexpr int kIdDeviceCombo = 1000;
constexpr int kIdConnection = 1001;           // "Connection"
constexpr int kIdPatientNumberLabel = 1201;   // "Patient number"
constexpr int kIdPatientNumberEdit = 1200;
constexpr int kIdNumberButton = 1202;         // "NUMBER"
constexpr int kIdWorklist = 1204;             // "Worklist", with a worklist set

// Display-mode tabs and top-right buttons
constexpr int kIdModeTabs = 1012;             // "Normal", "2 Capture", "4 Capture", "Option"
constexpr int kIdStrobeControl = 1060;        // "Strobe Control"
constexpr int kIdFullDisplay = 1026;          // "Full Display" / "Mini Display"
constexpr int kIdDelete = 1028;               // "Delete"
constexpr int kIdSend = 1205;                 // "Send", with a PACS set

// Save folder
constexpr int kIdSaveFolderLabel = 1019;
constexpr int kIdCreateOrOpen = 1021;         // "Create or Open"
constexpr int kIdSaveFolderCombo = 1020;

// Bottom row
constexpr int kIdCameraControl = 1032;        // "Camera Control"
constexpr int kIdPrint = 1034;                // "Print"
constexpr int kIdRec = 1030;                  // "REC"
constexpr int kIdWhiteBalance = 1031;         // "WB"
constexpr int kIdFreezeJpgSave = 1029;        // check box "Freeze button JPG SAVE"
constexpr int kIdFreeze = 1027;               // "Freeze"
constexpr int kIdCapture = 1033;              // "Capture"

// Picture slots 0..3
constexpr int kIdMainPicture = 1003;
constexpr int kIdPictureSlot1 = 1008;
constexpr int kIdPictureSlot2 = 1009;
constexpr int kIdPictureSlot3 = 1010;
constexpr std::array<int, 4> kPictureSlotIds = {
    kIdMainPicture, kIdPictureSlot1, kIdPictureSlot2, kIdPictureSlot3};

// Thumbnail panel
constexpr int kIdThumbnailFileName = 1022;    // name of the clicked file
constexpr int kIdThumbnailTabs = 1016;        // "Picture" / "Record"
constexpr int kIdThumbnailList = 1005;
constexpr int kIdThumbnailHide = 1023;        // "ThumbNail Hide" / "ThumbNail Show"

// "Option" tab: quick keys
constexpr int kIdQuickKeyGroup = 1035;        // "Quick Keys or Foot SW Config"
constexpr int kIdCaptureKeyEdit = 1036;
constexpr int kIdRecordKeyEdit = 1037;
constexpr int kIdFreezeKeyEdit = 1038;
constexpr int kIdWbKeyEdit = 1039;
constexpr int kIdCaptureKeyConfig = 1040;     // "Config Start"
constexpr int kIdRecordKeyConfig = 1041;
constexpr int kIdFreezeKeyConfig = 1042;
constexpr int kIdWbKeyConfig = 1043;
constexpr int kIdCaptureKeyLabel = 1044;      // "Capture"
constexpr int kIdRecordKeyLabel = 1045;       // "Record"
constexpr int kIdFreezeKeyLabel = 1046;       // "Freeze"
constexpr int kIdWbKeyLabel = 1047;           // "White Balance"

// "Option" tab: option groups
constexpr int kIdConnectionOptionGroup = 1050; // "Connection Option"
constexpr int kIdAutoConnectionCheck = 1051;
constexpr int kIdDisplayOptionGroup = 1052;   // "Camera Display Option"
constexpr int kIdOneToOneCheck = 1053;        // "1:1 Mode"
constexpr int kIdJpgSaveOptionGroup = 1063;   // "Jpg Save Option"
constexpr int kIdAutoDateFolderCheck = 1120;  // "Auto-Date to create a folder"

// "Option" tab: the hospital's DICOM peers
constexpr int kIdDicomOptionGroup = 1206; // "DICOM Option"
constexpr int kIdDicomSetting = 1207;     // "DICOM Setting"

// "Option" tab: report settings
constexpr int kIdReportGroup = 1054;          // "Print Report Setting"
constexpr int kIdTemplateFileLabel = 1057;
constexpr int kIdDoctorLabel = 1059;
constexpr int kIdHospitalIdLabel = 1082;
constexpr int kIdReportLabel = 1061;
constexpr int kIdTemplateFileEdit = 1089;
constexpr int kIdDoctorEdit = 1090;
constexpr int kIdHospitalIdEdit = 1091;
constexpr int kIdReportEdit = 1092;
constexpr int kIdTemplateSelect = 1085;       // "Select"
constexpr int kIdTemplateEdit = 1086;         // "Edit"
constexpr int kIdReportSave = 1093;           // "SAVE"

// Factory check: positioned at start, hidden in every display mode.
constexpr int kIdFactoryCheckGroup = 1099;    // "Factory Check"

} // namespace divari
