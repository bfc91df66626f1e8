/*
 * Turns stored files into DICOM objects with MakeDicomObject and compares the datasets with the
 * jobs and files they came from. A helper writes a still, a PDF or a recording into a temporary
 * folder, TestJob wraps its path with UIDs and a study, and MakeDicomObject gives back either a
 * dataset or an error text. The tests read that dataset through DCMTK, and some also write it to
 * disk, load it again and give the file to dciodvfy. Two smaller groups check the JPEG header
 * reader and how a C-STORE status is turned into an outcome.
 */
#include "DicomTestObjects.h"

#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "storage/recording/Mp4Remux.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace divari;
using namespace divari::test;

namespace {

// Several values in one element come back joined by backslashes. A missing tag reads as an empty
// string, just as an empty element does, so a test for absence has to use tagExists instead.
QString Text(DcmItem &item, const DcmTagKey &tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest builds a new fixture for each test, so the file names used in one test cannot collide
// with those of another, and the folder is deleted with the fixture.
class DicomObjectsTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    // Handed to MakeDicomObject as the current time, so whatever it derives from that argument is
    // the same on each run.
    const QDateTime now_ = QDateTime(QDate(2027, 1, 4), QTime(10, 0), Qt::UTC);
};

} // namespace

TEST_F(DicomObjectsTest, StillCarriesTheJpegBytesAsTheyAreWithTheStudyAndItsHeaderSize)
{
    // Width and height differ, so rows and columns exchanged by mistake would show below: 720 wide
    // must give 720 columns and 400 rows.
    const QString path = WriteTestStill(dir_.path(), QStringLiteral("still"), 720, 400);
    ASSERT_FALSE(path.isEmpty());
    const OutboxJob job = TestJob(DicomObjectKind::Still, path, TestStudy(true));
    const DicomObject object = MakeDicomObject(job, now_);
    ASSERT_TRUE(object.dataset) << object.error.toStdString();
    DcmDataset &ds = *object.dataset;
    // The SOP class for a single endoscopic picture; the transfer syntax after it is baseline
    // JPEG, which lets the file's own bytes serve as pixel data without being encoded again.
    EXPECT_STREQ(object.sopClassUid, "1.2.840.10008.5.1.4.1.1.77.1.1");
    EXPECT_STREQ(object.transferSyntaxUid, "1.2.840.10008.1.2.4.50");
    EXPECT_EQ(ds.getOriginalXfer(), EXS_JPEGProcess1);
    EXPECT_EQ(Text(ds, DCM_SOPInstanceUID), job.sopInstanceUid);
    EXPECT_EQ(Text(ds, DCM_SeriesInstanceUID), job.seriesInstanceUid);
    EXPECT_EQ(Text(ds, DCM_StudyInstanceUID), job.study.studyInstanceUid);
    EXPECT_EQ(Text(ds, DCM_PatientName), job.study.patientName);
    EXPECT_EQ(Text(ds, DCM_PatientID), QStringLiteral("P-1001"));
    EXPECT_EQ(Text(ds, DCM_Modality), QStringLiteral("ES"));
    EXPECT_EQ(Text(ds, DCM_StudyID), QStringLiteral("RP-1"));
    EXPECT_EQ(Text(ds, DCM_AccessionNumber), QStringLiteral("ACC-77"));
    // ISO_IR 192 declares UTF-8. Text decodes as UTF-8 as well, which is why the Korean part of
    // the patient name can be compared directly above.
    EXPECT_EQ(Text(ds, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(Text(ds, DCM_LossyImageCompression), QStringLiteral("01"));
    // Starting from zero makes a missing tag fail the comparisons, as the results of the find
    // calls are not looked at.
    Uint16 rows = 0, columns = 0, samples = 0;
    ds.findAndGetUint16(DCM_Rows, rows);
    ds.findAndGetUint16(DCM_Columns, columns);
    ds.findAndGetUint16(DCM_SamplesPerPixel, samples);
    EXPECT_EQ(rows, 400);
    EXPECT_EQ(columns, 720);
    EXPECT_EQ(samples, 3);

    // TestStudy(true) fills in the procedure and step IDs that this sequence carries; the item
    // belongs to the dataset and must not be deleted here.
    DcmItem *request = nullptr;
    ASSERT_TRUE(ds.findAndGetSequenceItem(DCM_RequestAttributesSequence, request, 0).good());
    EXPECT_EQ(Text(*request, DCM_RequestedProcedureID), QStringLiteral("RP-1"));
    EXPECT_EQ(Text(*request, DCM_ScheduledProcedureStepID), QStringLiteral("SPS-1"));

    // One fragment after the empty offset table, holding the file's bytes
    // (padded to even length).
    DcmElement *element = nullptr;
    ASSERT_TRUE(ds.findAndGetElement(DCM_PixelData, element).good());
    DcmPixelSequence *sequence = nullptr;
    // Asks for the representation in exactly this transfer syntax, so the call fails if the pixel
    // data is held in another one.
    ASSERT_TRUE(static_cast<DcmPixelData *>(element)
                    ->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence)
                    .good());
    ASSERT_EQ(sequence->card(), 2u);
    DcmPixelItem *offsetTable = nullptr;
    DcmPixelItem *fragment = nullptr;
    sequence->getItem(offsetTable, 0);
    sequence->getItem(fragment, 1);
    EXPECT_EQ(offsetTable->getLength(), 0u);
    // The pointer refers to memory owned by the fragment and is valid only while the object lives.
    Uint8 *bytes = nullptr;
    fragment->getUint8Array(bytes);
    const QByteArray jpeg = ReadAll(path);
    // The fragment may be longer than the file because of the pad byte, so the length is checked
    // as a lower bound and only the file's own bytes are compared.
    ASSERT_GE(fragment->getLength(), Uint32(jpeg.size()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), jpeg.size()), jpeg);
}

TEST_F(DicomObjectsTest, ReportIsAnEncapsulatedPdfAndAStudyOfItsOwnHasNoRequest)
{
    // The base name matters here: the document title is expected to be "Report 1", the file name
    // without its extension.
    const QString path = WriteTestPdf(dir_.path(), QStringLiteral("Report 1"));
    const OutboxJob job = TestJob(DicomObjectKind::Report, path, TestStudy(false));
    const DicomObject object = MakeDicomObject(job, now_);
    ASSERT_TRUE(object.dataset) << object.error.toStdString();
    DcmDataset &ds = *object.dataset;
    // Encapsulated PDF storage, sent as explicit VR little endian: the PDF is an ordinary element
    // value here, not pixel data.
    EXPECT_STREQ(object.sopClassUid, "1.2.840.10008.5.1.4.1.1.104.1");
    EXPECT_STREQ(object.transferSyntaxUid, "1.2.840.10008.1.2.1");
    EXPECT_EQ(Text(ds, DCM_Modality), QStringLiteral("DOC"));
    EXPECT_EQ(Text(ds, DCM_MIMETypeOfEncapsulatedDocument), QStringLiteral("application/pdf"));
    EXPECT_EQ(Text(ds, DCM_DocumentTitle), QStringLiteral("Report 1"));
    EXPECT_EQ(Text(ds, DCM_BurnedInAnnotation), QStringLiteral("YES"));
    EXPECT_EQ(Text(ds, DCM_ConversionType), QStringLiteral("WSD"));
    EXPECT_FALSE(Text(ds, DCM_AcquisitionDateTime).isEmpty());
    // TestStudy(false) leaves the procedure and step IDs empty, and then the whole sequence must
    // be absent rather than present with empty values.
    EXPECT_FALSE(ds.tagExists(DCM_RequestAttributesSequence));
    const Uint8 *bytes = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(ds.findAndGetUint8Array(DCM_EncapsulatedDocument, bytes, &length).good());
    const QByteArray pdf = ReadAll(path);
    // DICOM values have even length. The test PDF has 193 bytes, so its value needs a pad byte to
    // reach 194.
    ASSERT_EQ(length % 2, 0u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), pdf.size()), pdf);
    // The declared length is that of the PDF without padding, 193 and not 194, which lets a
    // receiver cut the pad byte off again.
    Uint32 declared = 0;
    ds.findAndGetUint32(DCM_EncapsulatedDocumentLength, declared);
    EXPECT_EQ(declared, Uint32(pdf.size()));
}

TEST_F(DicomObjectsTest, BothObjectsPassDciodvfyWithoutErrors)
{
    // Stills are tried with and without worklist data, since the request attributes depend on it.
    // The two have different base names so that each gets a file of its own.
    const struct {
        DicomObjectKind kind;
        QString path;
        bool fromWorklist;
    } cases[] = {
        {DicomObjectKind::Still, WriteTestStill(dir_.path(), QStringLiteral("still")), true},
        {DicomObjectKind::Still, WriteTestStill(dir_.path(), QStringLiteral("typed")), false},
        {DicomObjectKind::Report, WriteTestPdf(dir_.path(), QStringLiteral("report")), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const DicomObject object = MakeDicomObject(TestJob(c.kind, c.path, TestStudy(c.fromWorklist)), now_);
        ASSERT_TRUE(object.dataset) << object.error.toStdString();
        const QString file = c.path + QStringLiteral(".dcm");
        QString error;
        ASSERT_TRUE(WriteDicomFile(object, file, &error)) << error.toStdString();
        // Loading the file again shows that it is readable as a DICOM file and that its transfer
        // syntax is the one the object announced.
        DcmFileFormat reread;
        ASSERT_TRUE(reread.loadFile(file.toUtf8().constData()).good());
        EXPECT_EQ(reread.getDataset()->getOriginalXfer(), DcmXfer(object.transferSyntaxUid).getXfer());
        // No value means the tool was not found; an empty list means its output held no line
        // beginning with "Error".
        const std::optional<QStringList> errors = DciodvfyErrors(file);
        if (!errors)
            GTEST_SKIP() << "dciodvfy is not installed";
        EXPECT_TRUE(errors->isEmpty()) << errors->join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(DicomObjectsTest, FilesThatCannotBecomeAnObjectSayWhy)
{
    const QString folder = dir_.path();
    const QString still = WriteTestStill(folder, QStringLiteral("still"));
    const QString pdf = WriteTestPdf(folder, QStringLiteral("report"));
    const QString recording = WriteTestRecording(folder, QStringLiteral("recording"), 320, 240, 30.0, 20);
    ASSERT_FALSE(recording.isEmpty());
    // Made beforehand only to learn the size of the MP4, from which the last case below works out
    // its limit.
    const Mp4RemuxResult mp4 = RemuxRecordingToMp4(recording.toStdString(),
                                                   (folder + QStringLiteral("/reference.mp4")).toStdString());
    ASSERT_TRUE(mp4.ok) << mp4.error;
    // Returns the full path, ready for the table below. The QFile closes when the lambda returns,
    // so the bytes are on disk before MakeDicomObject opens the file.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Forty bytes still begin like a JPEG, so this case needs more than a look at the opening
    // marker to be refused.
    QByteArray truncated = ReadAll(still).left(40);
    QByteArray progressive = ReadAll(still);
    // FF C0 opens a baseline frame header and FF C2 a progressive one. Changing that single byte
    // leaves the rest of the file as it was, so the refusal can only come from the kind of frame.
    const qsizetype sof = progressive.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    progressive[sof + 1] = char(0xC2);
    // Each case pairs a kind with a file it cannot use: missing, of the wrong type, cut short,
    // empty, or too large. The folder given as a report exists but cannot be opened as a file,
    // which separates "cannot be read" from "missing".
    const struct {
        DicomObjectKind kind;
        QString path;
        const char *reason;
        // Zero keeps the default limit. The last case takes the MP4's size rounded up to even,
        // less two: an MP4 of 30001 bytes would need a fragment of 30002 and is given a limit of
        // 30000, the nearest even size that is too small.
        qint64 largestFragment = 0;
    } cases[] = {
        {DicomObjectKind::Still, folder + QStringLiteral("/gone.jpg"), "the file is missing"},
        {DicomObjectKind::Still, pdf, "not a baseline JPEG still"},
        {DicomObjectKind::Still, write(QStringLiteral("short.jpg"), truncated), "not a baseline JPEG still"},
        {DicomObjectKind::Still, write(QStringLiteral("progressive.jpg"), progressive),
         "not a baseline JPEG still"},
        {DicomObjectKind::Still, write(QStringLiteral("empty.jpg"), QByteArray()),
         "not a baseline JPEG still"},
        {DicomObjectKind::Report, still, "not a PDF report"},
        {DicomObjectKind::Report, folder, "the file cannot be read"},
        {DicomObjectKind::Recording, folder + QStringLiteral("/gone.avi"), "the file is missing"},
        {DicomObjectKind::Recording, still, "the recording cannot be read"},
        {DicomObjectKind::Recording, write(QStringLiteral("cut.avi"), ReadAll(recording).left(3000)),
         "the recording cannot be read"},
        // A fragment's size limit, made small: the MP4 is larger, the AVI too.
        {DicomObjectKind::Recording, recording, "the recording is too large for one DICOM object", 20000},
        // The AVI fits the first look, its MP4 does not.
        {DicomObjectKind::Recording, recording, "the recording is too large for one DICOM object",
         qint64(mp4.bytes + mp4.bytes % 2) - 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        DicomObjectOptions options;
        // A folder apart from the source files, so that after the loop anything found in it must
        // be a leftover MP4.
        options.temporaryFolder = folder + QStringLiteral("/mp4");
        if (c.largestFragment > 0)
            options.largestFragment = c.largestFragment;
        const DicomObject object = MakeDicomObject(TestJob(c.kind, c.path, TestStudy(false)), now_, options);
        EXPECT_FALSE(object.dataset);
        // Only the beginning is compared, because the message goes on after the reason and also
        // names the file.
        EXPECT_TRUE(object.error.startsWith(QLatin1String(c.reason))) << object.error.toStdString();
        EXPECT_TRUE(object.error.contains(c.path));
    }
    // No MP4 is left behind by a refusal.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/mp4")).isEmpty());
}

TEST_F(DicomObjectsTest, RecordingIsAVideoEndoscopicImageWhoseMp4IsReadFromDiskAsItIsWritten)
{
    // 1.5 s at 60 fps with a few empty places, through the program's recorder.
    const QString avi = WriteTestRecording(dir_.path(), QStringLiteral("recording"), 1280, 720, 60.0, 90);
    ASSERT_FALSE(avi.isEmpty());
    // Made from the same AVI and kept outside the temporary folder, it supplies the expected
    // bytes. The comparison relies on two remuxes of one recording giving identical files.
    const QString reference = dir_.filePath(QStringLiteral("reference.mp4"));
    const Mp4RemuxResult remux = RemuxRecordingToMp4(avi.toStdString(), reference.toStdString());
    ASSERT_TRUE(remux.ok) << remux.error;
    const QByteArray mp4 = ReadAll(reference);

    // Neither level of this folder exists yet, so it has to be created while the object is made.
    const QString temporary = dir_.filePath(QStringLiteral("outbox/recordings"));
    DicomObjectOptions options;
    options.temporaryFolder = temporary;
    const OutboxJob job = TestJob(DicomObjectKind::Recording, avi, TestStudy(true));
    const QString file = dir_.filePath(QStringLiteral("recording.dcm"));
    {
        // The object lives in a block of its own so that its end, and with it the removal of the
        // temporary MP4, comes before the checks that follow.
        const DicomObject object = MakeDicomObject(job, now_, options);
        ASSERT_TRUE(object.dataset) << object.error.toStdString();
        DcmDataset &ds = *object.dataset;
        // Video endoscopic image storage, with H.264 High Profile at level 4.1 as the transfer
        // syntax.
        EXPECT_STREQ(object.sopClassUid, "1.2.840.10008.5.1.4.1.1.77.1.1.1");
        EXPECT_STREQ(object.transferSyntaxUid, "1.2.840.10008.1.2.4.102");
        EXPECT_EQ(ds.getOriginalXfer(), EXS_MPEG4HighProfileLevel4_1);
        EXPECT_EQ(Text(ds, DCM_SOPInstanceUID), job.sopInstanceUid);
        EXPECT_EQ(Text(ds, DCM_SeriesInstanceUID), job.seriesInstanceUid);
        EXPECT_EQ(Text(ds, DCM_StudyInstanceUID), job.study.studyInstanceUid);
        EXPECT_EQ(Text(ds, DCM_PatientName), job.study.patientName);
        EXPECT_EQ(Text(ds, DCM_PatientID), QStringLiteral("P-1001"));
        EXPECT_EQ(Text(ds, DCM_AccessionNumber), QStringLiteral("ACC-77"));
        EXPECT_EQ(Text(ds, DCM_Modality), QStringLiteral("ES"));
        // WriteTestRecording skips a place after pictures 60, 65, 70, 75, 80 and 85, so 90
        // pictures are spread over 96 places. The expected count is that of the pictures; skipped
        // places do not add to it.
        EXPECT_EQ(Text(ds, DCM_NumberOfFrames), QStringLiteral("90"));
        // Frame Time is stored as decimal text, so 16.666... ms arrives rounded and needs a
        // tolerance.
        EXPECT_NEAR(Text(ds, DCM_FrameTime).toDouble(), 1000.0 / 60.0, 0.0001);        // milliseconds
        EXPECT_EQ(Text(ds, DCM_FrameIncrementPointer), QStringLiteral("(0018,1063)")); // FrameTime
        EXPECT_EQ(Text(ds, DCM_PhotometricInterpretation), QStringLiteral("YBR_PARTIAL_420"));
        EXPECT_EQ(Text(ds, DCM_LossyImageCompressionMethod), QStringLiteral("ISO_14496_10"));
        Uint16 rows = 0, columns = 0, samples = 0, bits = 0;
        ds.findAndGetUint16(DCM_Rows, rows);
        ds.findAndGetUint16(DCM_Columns, columns);
        ds.findAndGetUint16(DCM_SamplesPerPixel, samples);
        ds.findAndGetUint16(DCM_BitsAllocated, bits);
        EXPECT_EQ(rows, 720);
        EXPECT_EQ(columns, 1280);
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(bits, 8);

        // An empty offset table, then the MP4 in one even fragment whose
        // bytes are still on disk: the object holds none of them.
        DcmElement *element = nullptr;
        ASSERT_TRUE(ds.findAndGetElement(DCM_PixelData, element).good());
        DcmPixelSequence *sequence = nullptr;
        ASSERT_TRUE(static_cast<DcmPixelData *>(element)
                        ->getEncapsulatedRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence)
                        .good());
        ASSERT_EQ(sequence->card(), 2u);
        DcmPixelItem *offsetTable = nullptr;
        DcmPixelItem *fragment = nullptr;
        sequence->getItem(offsetTable, 0);
        sequence->getItem(fragment, 1);
        EXPECT_EQ(offsetTable->getLength(), 0u);
        // An odd MP4 size is rounded up by one, an even one stays: 1001 gives 1002, and 1002 gives
        // 1002.
        EXPECT_EQ(fragment->getLength(), Uint32(mp4.size() + mp4.size() % 2));
        // Must come before anything asks the fragment for its bytes, since that would load them
        // into memory. For the same reason the content is compared through the temporary file
        // below.
        EXPECT_FALSE(fragment->valueLoaded());
        ASSERT_TRUE(object.temporary);
        EXPECT_TRUE(object.temporary->fileName().startsWith(temporary));
        // Cut to the reference's size, as the temporary file may end in a pad byte.
        EXPECT_EQ(ReadAll(object.temporary->fileName()).left(mp4.size()), mp4);

        QString error;
        // Has to happen while the object is alive: the fragment's bytes are fetched from the
        // temporary MP4 during the write.
        ASSERT_TRUE(WriteDicomFile(object, file, &error)) << error.toStdString();
    }
    // The MP4 goes with the object.
    EXPECT_TRUE(QDir(temporary).isEmpty());

    // The temporary MP4 is gone by now, so the bytes compared below can only come from the DICOM
    // file itself.
    DcmFileFormat reread;
    ASSERT_TRUE(reread.loadFile(file.toUtf8().constData()).good());
    DcmElement *element = nullptr;
    ASSERT_TRUE(reread.getDataset()->findAndGetElement(DCM_PixelData, element).good());
    DcmPixelSequence *sequence = nullptr;
    ASSERT_TRUE(static_cast<DcmPixelData *>(element)
                    ->getEncapsulatedRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence)
                    .good());
    // Item 0 is the offset table, so the video is item 1.
    DcmPixelItem *fragment = nullptr;
    ASSERT_TRUE(sequence->getItem(fragment, 1).good());
    Uint8 *bytes = nullptr;
    ASSERT_TRUE(fragment->getUint8Array(bytes).good());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), mp4.size()), mp4);

    const std::optional<QStringList> errors = DciodvfyErrors(file);
    if (!errors)
        GTEST_SKIP() << "dciodvfy is not installed";
    EXPECT_TRUE(errors->isEmpty()) << errors->join(QLatin1Char('\n')).toStdString();
}

// Calls the header reader directly, without a job or a dataset, so that cut-off input can be tried
// at each length.
TEST(JpegFrameInfoTest, ReadsTheFrameHeaderAndRefusesWhatIsNotBaseline)
{
    QTemporaryDir dir;
    const QByteArray jpeg = ReadAll(WriteTestStill(dir.path(), QStringLiteral("s"), 1280, 720));
    const std::optional<JpegFrameInfo> info = ReadJpegFrameInfo(jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->columns, 1280);
    EXPECT_EQ(info->rows, 720);
    EXPECT_EQ(info->samples, 3);
    // Every prefix of the header is refused rather than read past its end.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    // The frame header of a three-component JPEG takes 19 bytes: two for the marker and 17 for the
    // segment, 8 + 3 × 3. The longest prefix tried, sof + 18 bytes, therefore lacks just the last
    // one.
    for (qsizetype length = 0; length < sof + 19; ++length)
        EXPECT_FALSE(ReadJpegFrameInfo(jpeg.left(length))) << length;
    // A start marker, a scan header and an end marker, with no frame header between them. The
    // length is given explicitly because the zero byte inside would otherwise end the string
    // early.
    const QByteArray noFrame("\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9", 8);
    EXPECT_FALSE(ReadJpegFrameInfo(noFrame));
}

TEST(StoreStatusTest, EachStatusCountsAsThePacsMeantIt)
{
    // Warnings, the 0xB000 range, count as stored because the PACS kept the object. Both 0xA700
    // and 0xA7FF are listed to show that the whole range, not one code, is temporary.
    const struct {
        uint16_t status;
        SendOutcome outcome;
    } cases[] = {
        {0x0000, SendOutcome::Stored},
        {0xB000, SendOutcome::Stored},
        {0xB007, SendOutcome::Stored},
        {0xA700, SendOutcome::TemporaryFailure},
        {0xA7FF, SendOutcome::TemporaryFailure},
        {0x0122, SendOutcome::ConfigurationFailure},
        {0x0124, SendOutcome::ConfigurationFailure},
        {0xA900, SendOutcome::FileFailure},
        {0xC000, SendOutcome::FileFailure},
    };
    for (const auto &c : cases) {
        const SendResult result = ResultOfStoreStatus(c.status);
        EXPECT_EQ(result.outcome, c.outcome) << std::hex << c.status;
        // The status is written as four lowercase hex digits with leading zeros: 0x0122 gives
        // "0x0122" and 0xA700 gives "0xa700". Further words may follow, so only the beginning is
        // compared.
        EXPECT_TRUE(result.text.startsWith(
            QStringLiteral("C-STORE status 0x%1").arg(c.status, 4, 16, QLatin1Char('0'))))
            << result.text.toStdString();
    }
}
