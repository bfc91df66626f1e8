/*
 * Turns a stored still, report or recording into a DICOM dataset for sending, and can write the
 * result to disk. MakeDicomObject picks the builder by the job's kind; a builder checks its source
 * first, then fills the attributes shared by all objects, then its own content. A failure is an
 * object without a dataset but with a reason. Stills and reports are held in memory, whereas a
 * recording's dataset reads from a temporary MP4 that the object owns, so the object has to live
 * until the sending is over. Copies left behind by an interrupted run are cleared by
 * RemoveLeftRecordingCopies.
 */
#include "dicom/dcmtk/DicomObjects.h"

#include "dicom/dcmtk/DcmtkLogging.h"
#include "storage/recording/Mp4Remux.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace divari {

namespace {

// A stored file larger than this is not one of the program's stills or reports.
constexpr qint64 kLargestSourceFile = qint64(1) << 30;

// A recording's MP4 while it is sent; its name is made when it is.
constexpr char kRecordingCopyPattern[] = "recording-XXXXXX.mp4";

// Writes UTF-8, which fits the ISO_IR 192 character set that PutCommon declares. An empty value
// still inserts the element, with zero length, and an element already there is replaced. The
// result is not reported to the caller.
void Put(DcmItem &item, const DcmTagKey &tag, const QString &value)
{
    item.putAndInsertString(tag, value.toUtf8().constData());
}

// For attributes that should be present even though the station has no value for them.
void PutEmpty(DcmItem &item, const DcmTagKey &tag)
{
    item.insertEmptyElement(tag);
}

// Formats the time in whatever zone it is in; the callers convert to local time first.
QString DateOf(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyyMMdd"));
}
// Whole seconds only: 14:05:09.8 becomes 140509.
QString TimeOf(const QDateTime &time)
{
    return time.toString(QStringLiteral("HHmmss"));
}

// The patient, the study, the series and the instance: what every object of
// the examination carries.
void PutCommon(DcmDataset &ds, const OutboxJob &job, const char *sopClass, const char *modality,
               const QDateTime &now)
{
    const ExaminationStudy &study = job.study;
    // The dataset carries no time zone offset, so its dates and times are read as local ones.
    const QDateTime local = now.toLocalTime();
    Put(ds, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    Put(ds, DCM_SOPClassUID, QString::fromLatin1(sopClass));
    Put(ds, DCM_SOPInstanceUID, job.sopInstanceUid);
    Put(ds, DCM_InstanceCreationDate, DateOf(local));
    Put(ds, DCM_InstanceCreationTime, TimeOf(local));

    Put(ds, DCM_PatientName, study.patientName);
    Put(ds, DCM_PatientID, study.patientId);
    Put(ds, DCM_PatientBirthDate, study.patientBirthDate);
    Put(ds, DCM_PatientSex, study.patientSex);

    Put(ds, DCM_StudyInstanceUID, study.studyInstanceUid);
    Put(ds, DCM_StudyDate, study.studyDate);
    Put(ds, DCM_StudyTime, study.studyTime);
    Put(ds, DCM_ReferringPhysicianName, study.referringPhysicianName);
    // The worklist's Requested Procedure ID is the study's ID, as hospitals
    // number their studies; a study of the station's own has none.
    Put(ds, DCM_StudyID, study.requestedProcedureId.left(16));
    Put(ds, DCM_AccessionNumber, study.accessionNumber);

    Put(ds, DCM_Modality, QString::fromLatin1(modality));
    Put(ds, DCM_SeriesInstanceUID, job.seriesInstanceUid);
    Put(ds, DCM_SeriesNumber, QString::number(job.seriesNumber));
    Put(ds, DCM_InstanceNumber, QString::number(job.instanceNumber));
    Put(ds, DCM_Manufacturer, QStringLiteral("DIVARI"));

    // The content is dated by its file: when the still was taken or the
    // report saved, not when it is sent.
    const QDateTime made = QFileInfo(job.sourcePath).lastModified().toLocalTime();
    Put(ds, DCM_ContentDate, DateOf(made));
    Put(ds, DCM_ContentTime, TimeOf(made));

    // Only a study taken from the worklist has a request to refer back to. Within the item the two
    // IDs are written even when empty, the other attributes only when they have a value.
    if (study.fromWorklist) {
        DcmItem *request = nullptr;
        if (ds.findOrCreateSequenceItem(DCM_RequestAttributesSequence, request, -2).good() && request) {
            Put(*request, DCM_RequestedProcedureID, study.requestedProcedureId);
            Put(*request, DCM_ScheduledProcedureStepID, study.scheduledProcedureStepId);
            if (!study.accessionNumber.isEmpty())
                Put(*request, DCM_AccessionNumber, study.accessionNumber);
            if (!study.studyInstanceUid.isEmpty())
                Put(*request, DCM_StudyInstanceUID, study.studyInstanceUid);
            if (!study.requestedProcedureDescription.isEmpty())
                Put(*request, DCM_RequestedProcedureDescription, study.requestedProcedureDescription);
            if (!study.scheduledProcedureStepDescription.isEmpty())
                Put(*request, DCM_ScheduledProcedureStepDescription, study.scheduledProcedureStepDescription);
        }
    }
}

// The caller must make sure that at + 1 lies within the bytes. The casts matter because char may
// be signed: 0x01 0xE0 has to give 256 + 224 = 480, and a sign-extended 0xE0 would spoil the high
// byte.
uint16_t BigEndian16(const QByteArray &bytes, qsizetype at)
{
    return uint16_t((uint8_t(bytes[at]) << 8) | uint8_t(bytes[at + 1]));
}

// The picture's samples, colour model and size, 8 bits unsigned; colour
// samples interleaved.
void PutPictureModule(DcmDataset &ds, int samples, const QString &photometric, int rows, int columns)
{
    ds.putAndInsertUint16(DCM_SamplesPerPixel, uint16_t(samples));
    Put(ds, DCM_PhotometricInterpretation, photometric);
    // Planar Configuration belongs only to pictures with more than one sample per pixel; 0 means
    // the samples are interleaved.
    if (samples == 3)
        ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds.putAndInsertUint16(DCM_Rows, uint16_t(rows));
    ds.putAndInsertUint16(DCM_Columns, uint16_t(columns));
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    // The high bit is one less than the bits stored, so the three bit values have to change
    // together.
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
}

// Leaves the dataset null, which is the sign of failure that WriteDicomFile tests.
DicomObject Failure(QString text)
{
    DicomObject object;
    object.error = std::move(text);
    return object;
}

// Reads the whole file or fails; on failure the error is filled and the bytes are not to be used.
// Both pointers must be valid.
bool ReadSource(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        *error = QStringLiteral("the file is missing: %1").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the file cannot be read: %1 (%2)").arg(path, file.errorString());
        return false;
    }
    // Checked before reading, so an oversized file is never loaded. The limit of 1073741824 bytes
    // also keeps the sizes within the 32-bit lengths that the still and the report are stored
    // with.
    if (file.size() > kLargestSourceFile) {
        *error = QStringLiteral("the file is too large to send: %1").arg(path);
        return false;
    }
    *bytes = file.readAll();
    // A read that breaks off returns what it got so far, so the count is compared with the file's
    // size to keep a truncated picture or report from being sent.
    if (bytes->size() != file.size()) {
        *error = QStringLiteral("the file cannot be read: %1 (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

// The region and the acquisition's fields a still and a recording share.
void PutAcquired(DcmDataset &ds, const OutboxJob &job, const QString &compression)
{
    // The backslash separates two values of one attribute.
    Put(ds, DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY"));
    // 01 says that the picture has undergone lossy compression; the method that follows names the
    // standard it was compressed by.
    Put(ds, DCM_LossyImageCompression, QStringLiteral("01"));
    Put(ds, DCM_LossyImageCompressionMethod, compression);
    PutEmpty(ds, DCM_PatientOrientation);
    PutEmpty(ds, DCM_AcquisitionContextSequence);
    // The region is not known to the station: the whole-body code stands
    // for "not narrowed down" until a worklist or the user names one.
    DcmItem *region = nullptr;
    if (ds.findOrCreateSequenceItem(DCM_AnatomicRegionSequence, region, -2).good() && region) {
        region->putAndInsertString(DCM_CodeValue, "38266002");
        region->putAndInsertString(DCM_CodingSchemeDesignator, "SCT");
        region->putAndInsertString(DCM_CodeMeaning, "Entire body");
    }
    // The same file time that PutCommon uses for the content date and time, so the two agree.
    const QDateTime made = QFileInfo(job.sourcePath).lastModified().toLocalTime();
    Put(ds, DCM_AcquisitionDateTime, made.toString(QStringLiteral("yyyyMMddHHmmss")));
}

DicomObject MakeStill(const OutboxJob &job, const QDateTime &now)
{
    QByteArray jpeg;
    QString error;
    if (!ReadSource(job.sourcePath, &jpeg, &error))
        return Failure(error);
    // Rows, columns and samples come from the JPEG itself, so the dataset cannot disagree with the
    // picture it carries. A progressive or otherwise unsuitable JPEG is refused here, because the
    // bytes are passed on without a new encode.
    const std::optional<JpegFrameInfo> info = ReadJpegFrameInfo(jpeg);
    if (!info)
        return Failure(QStringLiteral("not a baseline JPEG still: %1").arg(job.sourcePath));

    auto ds = std::make_unique<DcmDataset>();
    PutCommon(*ds, job, kVlEndoscopicImageSopClass, "ES", now);
    PutAcquired(*ds, job, QStringLiteral("ISO_10918_1"));

    PutPictureModule(*ds, info->samples,
                     info->samples == 3 ? QStringLiteral("YBR_FULL_422") : QStringLiteral("MONOCHROME2"),
                     info->rows, info->columns);

    // The JPEG's bytes as they are, in one fragment after an empty offset table.
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    // The first item of an encapsulated pixel sequence is always taken as the offset table, so it
    // has to go in before the picture, even with nothing in it.
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    DcmOffsetList offsets;
    // The last argument sets no limit on the fragment size, which keeps the JPEG in one piece.
    OFCondition stored = sequence->storeCompressedFrame(offsets, reinterpret_cast<Uint8 *>(jpeg.data()),
                                                        Uint32(jpeg.size()), 0);
    if (stored.bad()) {
        // Nothing owns the sequence yet. Once it is given to the pixel data it belongs to that,
        // and the pixel data in turn to the dataset, so later code must not delete it.
        delete sequence;
        return Failure(
            QStringLiteral("the still cannot be encapsulated: %1").arg(QString::fromUtf8(stored.text())));
    }
    auto *pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
    ds->insert(pixels, true);
    // Makes the dataset take its original transfer syntax from the pixel data just inserted. DCMTK
    // goes by it when it decides whether the dataset can be written in the compressed syntax.
    ds->updateOriginalXfer();

    DicomObject object;
    object.dataset = std::move(ds);
    object.sopClassUid = kVlEndoscopicImageSopClass;
    object.transferSyntaxUid = kJpegBaselineTransferSyntax;
    return object;
}

DicomObject MakeReport(const OutboxJob &job, const QDateTime &now)
{
    QByteArray pdf;
    QString error;
    if (!ReadSource(job.sourcePath, &pdf, &error))
        return Failure(error);
    // The signature must be the very first bytes; a PDF with anything in front of it is refused.
    if (!pdf.startsWith("%PDF-"))
        return Failure(QStringLiteral("not a PDF report: %1").arg(job.sourcePath));

    auto ds = std::make_unique<DcmDataset>();
    PutCommon(*ds, job, kEncapsulatedPdfSopClass, "DOC", now);
    Put(*ds, DCM_ConversionType, QStringLiteral("WSD"));
    Put(*ds, DCM_BurnedInAnnotation, QStringLiteral("YES"));
    Put(*ds, DCM_DocumentTitle, QFileInfo(job.sourcePath).completeBaseName());
    PutEmpty(*ds, DCM_ConceptNameCodeSequence);
    const QDateTime made = QFileInfo(job.sourcePath).lastModified().toLocalTime();
    Put(*ds, DCM_AcquisitionDateTime, made.toString(QStringLiteral("yyyyMMddHHmmss")));
    Put(*ds, DCM_MIMETypeOfEncapsulatedDocument, QStringLiteral("application/pdf"));
    // The true length is recorded before padding, because a DICOM value must have an even length.
    // A PDF of 1001 bytes is declared as 1001 and stored as 1002, and a reader can cut off the
    // added zero byte.
    ds->putAndInsertUint32(DCM_EncapsulatedDocumentLength, Uint32(pdf.size()));
    if (pdf.size() % 2 != 0)
        pdf.append('\0');
    // The bytes are copied into the element, so the buffer may go when the function returns.
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8 *>(pdf.constData()),
                               static_cast<unsigned long>(pdf.size()));
    ds->updateOriginalXfer();

    DicomObject object;
    object.dataset = std::move(ds);
    object.sopClassUid = kEncapsulatedPdfSopClass;
    object.transferSyntaxUid = kExplicitVrLittleEndian;
    return object;
}

// The checks that only need the source come before the costly copy into an MP4; those on profile,
// level, picture size and rate need the copy's result and follow it. The dataset is begun only
// once all of them have passed.
DicomObject MakeRecording(const OutboxJob &job, const QDateTime &now, const DicomObjectOptions &options)
{
    const QFileInfo source(job.sourcePath);
    if (!source.exists())
        return Failure(QStringLiteral("the file is missing: %1").arg(job.sourcePath));
    if (!source.isReadable())
        return Failure(QStringLiteral("the file cannot be read: %1").arg(job.sourcePath));
    // The MP4 is about as large as the AVI: one far beyond what a fragment
    // holds is refused before it is copied.
    if (source.size() > options.largestFragment + options.largestFragment / 8)
        return Failure(
            QStringLiteral("the recording is too large for one DICOM object (%1 MB, at most %2 MB): %3")
                .arg(source.size() >> 20)
                .arg(options.largestFragment >> 20)
                .arg(job.sourcePath));

    QString folder = options.temporaryFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!QDir().mkpath(folder))
        return Failure(QStringLiteral("no folder for the recording's MP4: %1").arg(folder));
    // The user's alone (it holds the patient's pictures), removed with the object.
    auto temporary =
        std::make_unique<QTemporaryFile>(QDir(folder).filePath(QLatin1String(kRecordingCopyPattern)));
    // Opening creates the file under a unique name. From here on each early return also removes
    // it, since the local pointer owns it.
    if (!temporary->open())
        return Failure(QStringLiteral("the recording's MP4 cannot be made in %1 (%2)")
                           .arg(folder, temporary->errorString()));
    // Closing keeps the file and its name, so the remux can write to it by path.
    temporary->close();
    const QString mp4 = temporary->fileName();

    const Mp4RemuxResult remux = RemuxRecordingToMp4(QFile::encodeName(job.sourcePath).toStdString(),
                                                     QFile::encodeName(mp4).toStdString());
    if (!remux.ok)
        return Failure(QStringLiteral("%1: %2").arg(QString::fromStdString(remux.error), job.sourcePath));
    // Only a High profile stream at level 4.1 or below is what the transfer syntax names.
    constexpr int kHighProfile = 100;
    constexpr int kLevel41 = 41;
    // Levels are counted in tenths: 41 is 4.1, so profile 100 at level 42 is refused, as is
    // profile 77 at level 31. A level of 0 or less is refused as well.
    if (remux.profile != kHighProfile || remux.level <= 0 || remux.level > kLevel41)
        return Failure(
            QStringLiteral("the recording's H.264 stream (profile %1, level %2) is not High profile "
                           "at level 4.1 or below: %3")
                .arg(remux.profile)
                .arg(remux.level / 10.0, 0, 'f', 1)
                .arg(job.sourcePath));
    // Rows and columns are 16-bit values in the dataset, hence the bound of 65535. The rate's
    // numerator divides in the frame time below and so must not be zero.
    if (remux.width <= 0 || remux.height <= 0 || remux.width > 0xFFFF || remux.height > 0xFFFF ||
        remux.rateNum <= 0)
        return Failure(
            QStringLiteral("the recording declares no picture size or rate: %1").arg(job.sourcePath));

    qint64 size = qint64(remux.bytes);
    // A fragment needs an even length, and because its bytes are read from the file, the padding
    // has to go into the file too. The byte written is the terminating zero of the empty literal.
    // The file object ends with this block, which closes the file before the fragment reads it.
    if (size % 2 != 0) {
        QFile pad(mp4);
        if (!pad.open(QIODevice::Append) || pad.write("", 1) != 1)
            return Failure(
                QStringLiteral("the recording's MP4 cannot be written: %1 (%2)").arg(mp4, pad.errorString()));
        ++size;
    }
    // The exact check on the padded MP4. The one made before copying judged by the source file and
    // allowed an eighth more: with the default limit of 4294967294 bytes it let sources of up to
    // 4831838205 bytes through. The default limit also makes the size fit the fragment's 32-bit
    // length.
    if (size > options.largestFragment)
        return Failure(
            QStringLiteral("the recording is too large for one DICOM object (%1 MB, at most %2 MB): %3")
                .arg(size >> 20)
                .arg(options.largestFragment >> 20)
                .arg(job.sourcePath));

    auto ds = std::make_unique<DcmDataset>();
    PutCommon(*ds, job, kVideoEndoscopicImageSopClass, "ES", now);
    PutAcquired(*ds, job, QStringLiteral("ISO_14496_10"));

    // Each picture's time at the recording's own rate, in milliseconds.
    const double frameTime = 1000.0 * remux.rateDen / remux.rateNum;
    // A rate of 30000/1001 pictures a second gives 1000 * 1001 / 30000, written as 33.3667.
    Put(*ds, DCM_FrameTime, QString::number(frameTime, 'f', 4));
    Put(*ds, DCM_NumberOfFrames, QString::number(remux.frames));
    // Tells a viewer that the frames are spaced by the Frame Time written above.
    ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
    // This attribute holds whole numbers, so 30000/1001 is rounded to 30; the precise rate is kept
    // only in the frame time.
    Put(*ds, DCM_CineRate, QString::number(std::lround(double(remux.rateNum) / remux.rateDen)));
    Put(*ds, DCM_RecommendedDisplayFrameRate,
        QString::number(std::lround(double(remux.rateNum) / remux.rateDen)));

    // Height goes in as rows and width as columns, the reverse of the usual width-first order.
    PutPictureModule(*ds, 3, QStringLiteral("YBR_PARTIAL_420"), remux.height, remux.width);

    // An empty offset table, then the whole MP4 in one fragment, read from
    // the file only as it is sent.
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    auto *fragment = new DcmPixelItem(DCM_PixelItemTag);
    // DCMTK takes only an even length here, which the padding ensures. The fragment keeps a way to
    // reopen the file by name and not its contents, so the file must neither change nor disappear
    // while the dataset is in use.
    const OFCondition created = fragment->createValueFromTempFile(
        new DcmInputFileStreamFactory(QFile::encodeName(mp4).constData(), 0), Uint32(size), EBO_LittleEndian);
    // Neither object has been handed over yet, so both are freed here; after the insert below the
    // sequence owns the fragment.
    if (created.bad()) {
        delete fragment;
        delete sequence;
        return Failure(QStringLiteral("the recording cannot be encapsulated: %1")
                           .arg(QString::fromUtf8(created.text())));
    }
    sequence->insert(fragment);
    auto *pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence);
    ds->insert(pixels, true);
    ds->updateOriginalXfer();

    DicomObject object;
    // Handing the file over keeps it on disk after the return. Left in the local pointer it would
    // be deleted here, and the fragment would have nothing to read.
    object.temporary = std::move(temporary);
    object.dataset = std::move(ds);
    object.sopClassUid = kVideoEndoscopicImageSopClass;
    object.transferSyntaxUid = kH264HighProfileTransferSyntax;
    return object;
}

} // namespace

// These are defined here because the header only declares DcmDataset, and destroying or moving the
// pointer to it needs the complete type.
DicomObject::DicomObject() = default;
DicomObject::~DicomObject() = default;
DicomObject::DicomObject(DicomObject &&) noexcept = default;
DicomObject &DicomObject::operator=(DicomObject &&) noexcept = default;

// Walks the segments from the start marker up to the first frame header and decodes no picture
// data. Anything that breaks the chain of segments ends the walk without a result.
std::optional<JpegFrameInfo> ReadJpegFrameInfo(const QByteArray &jpeg)
{
    if (jpeg.size() < 4 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8)
        return std::nullopt;
    qsizetype at = 2;
    // Four bytes must remain, two for the marker and two for the length, so the reads below stay
    // within the data.
    while (at + 4 <= jpeg.size()) {
        if (uint8_t(jpeg[at]) != 0xFF)
            return std::nullopt;
        const uint8_t marker = uint8_t(jpeg[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of picture or scan before a frame header
            return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // markers without a length
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker's, so a segment ends at at + 2 +
        // length. A value below 2 is impossible, and one that reaches past the data means a
        // truncated file.
        const uint16_t length = BigEndian16(jpeg, at + 2);
        if (length < 2 || at + 2 + length > jpeg.size())
            return std::nullopt;
        // 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic coding conditioning) lie in
        // the frame headers' range without being frame headers.
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Only a baseline frame goes as JPEG Baseline without a second encode.
            if (marker != 0xC0 || length < 8)
                return std::nullopt;
            // The fields start after marker and length: precision, two bytes of rows, two of
            // columns, then the component count. The length of at least 8 checked above covers all
            // six bytes.
            const qsizetype p = at + 4;
            JpegFrameInfo info;
            const int precision = uint8_t(jpeg[p]);
            info.rows = BigEndian16(jpeg, p + 1);
            info.columns = BigEndian16(jpeg, p + 3);
            info.samples = uint8_t(jpeg[p + 5]);
            // Each component adds three bytes to the header's fixed 8, so a grey frame needs a
            // length of at least 11 and a colour one at least 17. JPEG allows a height of 0 that
            // is given only later; such a file is refused, as the rows would be unknown.
            if (precision != 8 || info.rows == 0 || info.columns == 0 ||
                (info.samples != 1 && info.samples != 3) || length < 8 + 3 * info.samples)
                return std::nullopt;
            return info;
        }
        // For example, a segment at 2 with length 16 puts the next marker at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

DicomObject MakeDicomObject(const OutboxJob &job, const QDateTime &now, const DicomObjectOptions &options)
{
    QuietDcmtkLogging();
    switch (job.kind) {
    case DicomObjectKind::Still:
        return MakeStill(job, now);
    case DicomObjectKind::Report:
        return MakeReport(job, now);
    case DicomObjectKind::Recording:
        return MakeRecording(job, now, options);
    }
    // Reached only when the kind holds a value outside the three cases.
    return Failure(QStringLiteral("unknown kind of object: %1").arg(job.sourcePath));
}

void RemoveLeftRecordingCopies(const QString &folder)
{
    // An empty path would make QDir work on the current directory. Unlike MakeRecording, this
    // function does not turn it into the cache folder, so the caller has to pass the folder
    // actually used.
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    // Built from the pattern that names the copies, giving recording-*.mp4, so that both stay in
    // step. It would match the copy of a running send as well.
    const QString glob =
        QString::fromLatin1(kRecordingCopyPattern).replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
    for (const QString &name : dir.entryList({glob}, QDir::Files | QDir::Hidden)) {
        if (dir.remove(name))
            qInfo().noquote() << "dicom: removed the MP4 an ended send left:" << dir.filePath(name);
    }
}

// On failure the error receives either the reason the object was never made or DCMTK's own text.
// The pointer must be valid.
bool WriteDicomFile(const DicomObject &object, const QString &path, QString *error)
{
    if (!object.dataset) {
        *error = object.error;
        return false;
    }
    // The file format works on its own copy, so the object keeps its dataset and can still be
    // sent.
    DcmFileFormat file(object.dataset.get());
    const E_TransferSyntax xfer = DcmXfer(object.transferSyntaxUid).getXfer();
    OFCondition written = file.saveFile(path.toUtf8().constData(), xfer);
    if (written.bad()) {
        *error = QString::fromUtf8(written.text());
        return false;
    }
    return true;
}

} // namespace divari
