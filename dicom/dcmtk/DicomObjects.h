#pragma once

#include "dicom/OutboxJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class DcmDataset;

namespace divari {

inline constexpr const char *kVlEndoscopicImageSopClass = "1.2.840.10008.5.1.4.1.1.77.1.1";
inline constexpr const char *kEncapsulatedPdfSopClass = "1.2.840.10008.5.1.4.1.1.104.1";
inline constexpr const char *kJpegBaselineTransferSyntax = "1.2.840.10008.1.2.4.50";
inline constexpr const char *kExplicitVrLittleEndian = "1.2.840.10008.1.2.1";

// What a baseline JPEG's frame header declares.
struct JpegFrameInfo {
    int rows = 0;
    int columns = 0;
    int samples = 0; // 1 (grey) or 3 (colour)
};

// None when the bytes are not a baseline (SOF0) 8-bit JPEG with 1 or 3
// components and a picture size.
std::optional<JpegFrameInfo> ReadJpegFrameInfo(const QByteArray &jpeg);

// A stored file made into the object for the PACS, or why it cannot be.
struct DicomObject {
    DicomObject();
    ~DicomObject();
    DicomObject(DicomObject &&) noexcept;
    DicomObject &operator=(DicomObject &&) noexcept;

    std::unique_ptr<DcmDataset> dataset; // null on failure
    const char *sopClassUid = nullptr;
    const char *transferSyntaxUid = nullptr;
    QString error; // the reason, when dataset is null
};

// The object for a job: a still becomes a VL Endoscopic Image carrying the
// JPEG's bytes as they are, a PDF report an Encapsulated PDF. `now` stamps
// the instance's creation.
DicomObject MakeDicomObject(const OutboxJob &job, const QDateTime &now);

// Writes the object as a DICOM file (with its meta header) in its own
// transfer syntax; false and `error` filled when it cannot.
bool WriteDicomFile(const DicomObject &object, const QString &path, QString *error);

} // namespace divari
