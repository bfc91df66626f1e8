/*
 * Checks how a worklist answer becomes a WorklistItem, above all that patient names end up as
 * clean Unicode text. Each answer is built in memory as a DCMTK dataset, so no network or PACS is
 * needed. CleanPeerText is also tested by itself on control characters and escape sequences. The
 * last test runs the conversion and then looks at the levels of DCMTK's loggers.
 */
#include "dicom/dcmtk/DcmtkWorklist.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

using namespace divari;

namespace {

// Korean in KS X 1001 (EUC-KR bytes): 홍 C8AB, 길 B1E6, 동 B5BF.
const char kIso2022Name[] = "HONG^GILDONG=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF";
// The same name as kIso2022Name, so both encodings must lead to one result.
const QString kKoreanName = QStringLiteral("HONG^GILDONG=홍^길동");

} // namespace

TEST(WorklistAnswerTest, NamesArriveAsUtf8WhateverTheAnswersCharacterSet)
{
    const QByteArray utf8 = kKoreanName.toUtf8();
    // A peer that passed ISO 2022 escapes through inside a UTF-8 answer.
    const QByteArray utf8WithEscapes = QByteArray("HONG^GILDONG=\x1B$)C") + QStringLiteral("홍^").toUtf8() +
                                       QByteArray("\x1B$)C") + QStringLiteral("길동").toUtf8();
    // Besides valid names, the table covers text that breaks its declaration. Latin-1 bytes
    // without any character set are still read as Latin-1, and a stray FF in a UTF-8 answer
    // becomes U+FFFD while the rest of the name survives.
    const struct {
        const char *characterSet; // null: none given
        QByteArray name;
        QString expected;
    } cases[] = {
        {"ISO_IR 192", utf8, kKoreanName},
        {"\\ISO 2022 IR 149", QByteArray(kIso2022Name), kKoreanName},
        {"ISO_IR 192", utf8WithEscapes, kKoreanName},
        {"ISO_IR 100", QByteArray("M\xDCLLER^J\xD6RG"), QStringLiteral("MÜLLER^JÖRG")},
        {nullptr, QByteArray("DOE^JOHN"), QStringLiteral("DOE^JOHN")},
        {nullptr, QByteArray("M\xDCLLER^J\xD6RG"), QStringLiteral("MÜLLER^JÖRG")},
        {"ISO_IR 192", QByteArray("BAD\xFF^UTF8"), QStringLiteral("BAD\uFFFD^UTF8")},
        {"ISO_IR 192", QByteArray("DOE\r\n^\tJO\x07HN\x7F "), QStringLiteral("DOE^JOHN")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.characterSet ? c.characterSet : "(none)");
        DcmDataset answer;
        if (c.characterSet)
            answer.putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
        answer.putAndInsertString(DCM_PatientName, c.name.constData());
        answer.putAndInsertString(DCM_PatientID, "ID-7");
        DcmItem *step = nullptr;
        // Item number -2 appends a new item, creating the sequence if needed; the step remains
        // owned by the answer.
        ASSERT_TRUE(answer.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2).good());
        step->putAndInsertString(DCM_Modality, "ES");
        step->putAndInsertString(DCM_ScheduledStationAETitle, "DIVARI");
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20270104");
        step->putAndInsertString(DCM_ScheduledProcedureStepStartTime, "0930");
        const WorklistItem item = WorklistItemFromAnswer(answer);
        EXPECT_EQ(item.patientName, c.expected) << item.patientName.toStdString();
        EXPECT_EQ(item.patientId, QStringLiteral("ID-7"));
        EXPECT_EQ(item.modality, QStringLiteral("ES"));
        EXPECT_EQ(item.scheduledStationAeTitle, QStringLiteral("DIVARI"));
        EXPECT_EQ(item.scheduledStartDate, QStringLiteral("20270104"));
        EXPECT_EQ(item.scheduledStartTime, QStringLiteral("0930"));
    }
}

TEST(WorklistAnswerTest, CleaningDropsControlCharactersAndWholeEscapeSequences)
{
    // An escape sequence runs up to its final byte: in ESC $ ) C B the C ends it, so only the B is
    // text. One cut off by the end of the string is dropped as far as it goes. U+0085 is a control
    // character above ASCII.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("A\x1B$)CB"), QStringLiteral("AB")},
        {QStringLiteral("A\x1B(BB"), QStringLiteral("AB")},
        {QStringLiteral("A\x1B"), QStringLiteral("A")},
        {QStringLiteral("A\x1B$"), QStringLiteral("A")},
        {QStringLiteral("A") + QChar(0x85) + QStringLiteral("B"), QStringLiteral("AB")},
        {QStringLiteral(" 홍길동 "), QStringLiteral("홍길동")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CleanPeerText(c.in), c.out) << c.in.toStdString();
}

// DCMTK's debug and trace levels dump whole datasets and messages, names
// included: once the DICOM code has run, only errors pass.
TEST(DcmtkLoggingTest, NoDatasetDumpOrInformationIsLogged)
{
    // The levels are looked at only after a conversion has run, so the result of the call is not
    // needed.
    DcmDataset answer;
    answer.putAndInsertString(DCM_PatientName, "DOE^JOHN");
    WorklistItemFromAnswer(answer);
    // The parent logger is checked along with two of its children, as a child may have a level of
    // its own.
    for (const char *name : {"dcmtk.dcmnet", "dcmtk.dcmdata", "dcmtk"}) {
        const OFLogger logger = OFLog::getLogger(name);
        EXPECT_FALSE(logger.isEnabledFor(OFLogger::TRACE_LOG_LEVEL)) << name;
        EXPECT_FALSE(logger.isEnabledFor(OFLogger::DEBUG_LOG_LEVEL)) << name;
        EXPECT_FALSE(logger.isEnabledFor(OFLogger::INFO_LOG_LEVEL)) << name;
        EXPECT_FALSE(logger.isEnabledFor(OFLogger::WARN_LOG_LEVEL)) << name;
        EXPECT_TRUE(logger.isEnabledFor(OFLogger::ERROR_LOG_LEVEL)) << name;
    }
}
