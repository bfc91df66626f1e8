/*
 * Asks the configured worklist peer, over one association, for a day's scheduled procedure steps
 * and turns its answers into plain items. FindWorklist drives the whole exchange in a fixed order:
 * transport, network, negotiation, query, answers, release. The query names the attributes wanted
 * back and the conversion of an answer reads the same ones, so a new field has to be added on both
 * sides. Texts from the peer's datasets pass through CleanPeerText before they reach an item. Only
 * the path that ends with a success status sets ok; the others leave a reason in the answer's text
 * and no items.
 */
#include "dicom/dcmtk/DcmtkWorklist.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/DcmtkLogging.h"
#include "dicom/dcmtk/DcmtkTls.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

namespace divari {

namespace {

// Expects the item to be in UTF-8 already, which WorklistItemFromAnswer sees to first. An element
// that is absent or cannot be read as a string gives an empty text, just as an empty value does.
// The array form returns all values of an element with their backslashes, not only the first.
QString Text(DcmItem &item, const DcmTagKey &tag)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return {};
    return CleanPeerText(QString::fromUtf8(value.c_str(), qsizetype(value.length())));
}

// In a C-FIND query an empty element matches everything and asks for the value back, while a
// filled one narrows the matches. An attribute left out here altogether need not come back from
// the peer.
DcmDataset WorklistQuery(const DicomSettings &settings, const QDate &day)
{
    DcmDataset query;
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    for (const DcmTagKey &tag : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
                                 DCM_AccessionNumber, DCM_StudyInstanceUID, DCM_ReferringPhysicianName,
                                 DCM_RequestedProcedureID, DCM_RequestedProcedureDescription})
        query.insertEmptyElement(tag);
    DcmItem *step = nullptr;
    // Item number -2 appends a new item to the sequence, which is created when it is not there.
    if (query.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2).good() && step) {
        step->putAndInsertString(DCM_Modality, "ES");
        if (settings.stationOnly)
            step->putAndInsertString(DCM_ScheduledStationAETitle,
                                     settings.localAeTitle.toStdString().c_str());
        else
            step->insertEmptyElement(DCM_ScheduledStationAETitle);
        // One date and no range, so only that day matches: 5 March 2024 goes out as 20240305.
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate,
                                 day.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
        step->insertEmptyElement(DCM_ScheduledProcedureStepStartTime);
        step->insertEmptyElement(DCM_ScheduledProcedureStepID);
        step->insertEmptyElement(DCM_ScheduledProcedureStepDescription);
    }
    return query;
}

// DcmSCU over a TLS transport of our own making (DcmTLSSCU would make its
// own without the host check).
class WorklistScu : public DcmSCU {
public:
    using DcmSCU::useSecureConnection;
};

QString StatusText(Uint16 status)
{
    // The status is padded to four hexadecimal digits, so 0x0122 shows as 0x0122 and not as 0x122.
    return QStringLiteral("C-FIND status 0x%1 (%2)")
        .arg(status, 4, 16, QLatin1Char('0'))
        .arg(QString::fromLatin1(DU_cfindStatusString(status)));
}

} // namespace

QString CleanPeerText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x1B) {
            // An escape sequence: intermediate bytes, then one final byte.
            qsizetype j = i + 1;
            while (j < text.size() && text[j].unicode() >= 0x20 && text[j].unicode() <= 0x2F)
                ++j;
            if (j < text.size() && text[j].unicode() >= 0x30 && text[j].unicode() <= 0x7E)
                ++j;
            // The loop's own increment steps past the sequence. For ESC $ B, j passes the
            // intermediate byte $ and the final byte B, and i is left on B. A lone ESC at the end
            // of the text leaves i where it was, and only the ESC is dropped.
            i = j - 1;
            continue;
        }
        // Drops the C0 controls, DEL and the C1 controls. Tabs and line breaks go too and no space
        // takes their place, so two lines run together.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            continue;
        clean.append(text[i]);
    }
    return clean.trimmed();
}

WorklistItem WorklistItemFromAnswer(DcmItem &answer)
{
    // An answer that declares no character set but carries 8-bit text means
    // Latin-1 (ISO_IR 100) as good as always. A character set DCMTK cannot
    // convert leaves the bytes; what is not UTF-8 then shows as replacement
    // characters, never as control bytes.
    QuietDcmtkLogging();
    // Read before the conversion, because converting writes the character set element itself.
    const bool declared = answer.tagExistsWithValue(DCM_SpecificCharacterSet);
    if (answer.convertToUTF8().bad() && !declared)
        answer.convertCharacterSet("ISO_IR 100", "ISO_IR 192", 0, OFTrue);
    WorklistItem item;
    item.patientName = Text(answer, DCM_PatientName);
    item.patientId = Text(answer, DCM_PatientID);
    item.patientBirthDate = Text(answer, DCM_PatientBirthDate);
    item.patientSex = Text(answer, DCM_PatientSex);
    item.accessionNumber = Text(answer, DCM_AccessionNumber);
    item.studyInstanceUid = Text(answer, DCM_StudyInstanceUID);
    item.referringPhysicianName = Text(answer, DCM_ReferringPhysicianName);
    item.requestedProcedureId = Text(answer, DCM_RequestedProcedureID);
    item.requestedProcedureDescription = Text(answer, DCM_RequestedProcedureDescription);
    DcmItem *step = nullptr;
    // Only the first item of the sequence is read; without one the step's fields stay as the item
    // was constructed.
    if (answer.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good() && step) {
        item.scheduledProcedureStepId = Text(*step, DCM_ScheduledProcedureStepID);
        item.scheduledProcedureStepDescription = Text(*step, DCM_ScheduledProcedureStepDescription);
        item.scheduledStartDate = Text(*step, DCM_ScheduledProcedureStepStartDate);
        item.scheduledStartTime = Text(*step, DCM_ScheduledProcedureStepStartTime);
        item.scheduledStationAeTitle = Text(*step, DCM_ScheduledStationAETitle);
        item.modality = Text(*step, DCM_Modality);
    }
    return item;
}

WorklistAnswer FindWorklist(const DicomSettings &settings, const QDate &day)
{
    WorklistAnswer answer;
    if (!settings.worklist.configured()) {
        answer.text = QStringLiteral("no worklist is set");
        return answer;
    }
    // Declared first: the association uses the transport until it ends.
    const TlsTransport tls = MakeTlsTransport(settings, settings.worklist);
    if (!tls.problem.isEmpty()) {
        answer.text = tls.problem;
        return answer;
    }
    WorklistScu scu;
    ConfigureScu(scu, settings, settings.worklist);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_FINDModalityWorklistInformationModel, syntaxes);
    ForgetTlsVerifyFailure();
    OFCondition cond = scu.initNetwork();
    // After initNetwork, which makes what the transport goes into; a failure
    // here must stop the query, or it would go out in the clear.
    if (cond.good() && tls.layer)
        cond = scu.useSecureConnection(tls.layer.get());
    if (cond.good())
        cond = scu.negotiateAssociation();
    if (cond.bad()) {
        // Without TLS, or when the TLS side has nothing to say about the failure, the condition's
        // general text is used.
        answer.text = tls.layer ? TlsFailureText(cond, settings.worklist) : QString();
        if (answer.text.isEmpty())
            answer.text = ConditionText(cond);
        return answer;
    }
    // The empty transfer syntax accepts whichever of the two proposed ones the peer chose. Valid
    // context IDs are odd numbers, so 0 can stand for none.
    const T_ASC_PresentationContextID context =
        scu.findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
    if (context == 0) {
        answer.text = QStringLiteral("the worklist accepted no presentation context for its query");
        scu.releaseAssociation();
        return answer;
    }
    DcmDataset query = WorklistQuery(settings, day);
    OFList<QRResponse *> responses;
    cond = scu.sendFINDRequest(context, &query, &responses);
    // Starts as a value that is not success, so an exchange that brings no final response is not
    // taken for a complete list.
    Uint16 finalStatus = 0xFFFF;
    // The pending statuses 0xFF00 and 0xFF01 each carry one match; any other response sets the
    // final status. The responses belong to the caller, so they are deleted here, before the
    // condition is looked at, and a failed request leaks none.
    for (QRResponse *response : responses) {
        if (response->m_dataset && (response->m_status == 0xFF00 || response->m_status == 0xFF01))
            answer.items.push_back(WorklistItemFromAnswer(*response->m_dataset));
        else
            finalStatus = response->m_status;
        delete response;
    }
    if (cond.bad()) {
        answer.items.clear();
        answer.text = ConditionText(cond);
        // After a broken exchange the association is aborted, since an orderly release needs a
        // peer that still answers.
        scu.abortAssociation();
        return answer;
    }
    scu.releaseAssociation();
    // Matches received before a refusal are discarded: two pending answers followed by 0xFE00
    // (cancelled) give no items, only the status text.
    if (finalStatus != 0x0000) {
        answer.items.clear();
        answer.text = StatusText(finalStatus);
        return answer;
    }
    answer.ok = true;
    answer.text = QStringLiteral("%1 scheduled procedure step(s)").arg(answer.items.size());
    return answer;
}

} // namespace divari
