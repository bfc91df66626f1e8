#pragma once

#include "dicom/OutboxJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryFile>

#include <memory>
#include <optional>

class DcmDataset;

namespace divari {

inline constexpr const char *kVlEndoscopicImageSopClass = "1.2.840.10008.5.1.4.1.1.77.1.1";
inline constexpr const char *kVideoEndoscopicImageSopClass = "1.2.840.10008.5.1.4.1.1.77.1.1.1";
inline constexpr const char *kEncapsulatedPdfSopClass = "1.2.840.10008.5.1.4.1.1.104.1";
inline constexpr const char *kJpegBaselineTransferSyntax = "1.2.840.10008.1.2.4.50";
inline constexpr const char *kExplicitVrLittleEndian = "1.2.840.10008.1.2.1";
// H.264 High Profile, level 4.1 or below.
inline constexpr const char *kH264HighProfileTransferSyntax = "1.2.840.10008.1.2.4.102";

// The most one fragment of encapsulated pixel data may hold (an even length
// below the undefined length's value).
inline constexpr qint64 kLargestFragment = qint64(0xFFFFFFFE);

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

    // A recording's MP4, read from disk while the object is sent and removed
    // with the object; destroyed after the dataset that reads it.
    std::unique_ptr<QTemporaryFile> temporary;
    std::unique_ptr<DcmDataset> dataset; // null on failure
    const char *sopClassUid = nullptr;
    const char *transferSyntaxUid = nullptr;
    QString error; // the reason, when dataset is null
};

// Where and how large the objects are made.
struct DicomObjectOptions {
    // Where a recording's MP4 is made while it is sent; empty: the user's
    // cache folder.
    QString temporaryFolder;
    // A recording whose MP4 is larger is refused.
    qint64 largestFragment = kLargestFragment;
};

// The object for a job: a still becomes a VL Endoscopic Image carrying the
// JPEG's bytes as they are, a PDF report an Encapsulated PDF, a recording a
// Video Endoscopic Image carrying its H.264 stream copied into an MP4 (no
// second encode), whose bytes stay on disk until they are sent. `now`
// stamps the instance's creation.
DicomObject MakeDicomObject(const OutboxJob &job, const QDateTime &now,
                            const DicomObjectOptions &options = {});

// Removes the recordings' MP4s that a program ended in the middle of a send
// left in `folder` (nothing else there); call it before any send begins.
void RemoveLeftRecordingCopies(const QString &folder);

// Writes the object as a DICOM file (with its meta header) in its own
// transfer syntax; false and `error` filled when it cannot.
bool WriteDicomFile(const DicomObject &object, const QString &path, QString *error);

} // namespace divari
