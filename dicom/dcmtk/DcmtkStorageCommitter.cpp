/*
 * Asks the PACS to take lasting responsibility for stored objects, and reads the report in which
 * it says which ones it has committed. The request goes out as an N-ACTION with a dataset naming
 * the transaction and the objects; the report comes back as an N-EVENT-REPORT, tied to the request
 * only by the transaction UID. DcmtkStorageCommitter::ask sends the request and waits briefly for
 * a report on the same association. Reading and answering a report are free functions that take
 * the association as an argument, so they do not depend on who opened it.
 */
#include "dicom/dcmtk/DcmtkStorageCommitter.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/StoreAssociation.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmnet/cond.h>

#include <QDebug>

#include <memory>

namespace divari {
namespace {

// Event types of a storage commitment report.
constexpr Uint16 kAllCommitted = 1;
constexpr Uint16 kSomeFailed = 2;

// Gives an empty string both for a missing element and for one without text, so callers need a
// single isEmpty() test. The trim removes padding that would spoil a comparison of UIDs.
QString TextOf(DcmItem &item, const DcmTagKey &tag)
{
    OFString value;
    if (item.findAndGetOFString(tag, value).bad())
        return {};
    return QString::fromLatin1(value.c_str()).trimmed();
}

} // namespace

std::unique_ptr<DcmDataset> CommitRequestDataset(const QString &transactionUid,
                                                 const std::vector<OutboxJob> &jobs)
{
    auto ds = std::make_unique<DcmDataset>();
    ds->putAndInsertString(DCM_TransactionUID, transactionUid.toLatin1().constData());
    for (const OutboxJob &job : jobs) {
        DcmItem *item = nullptr;
        // Item number -2 appends a new item on each pass. A fixed number would return the same
        // item again, and each job would overwrite the one before.
        if (ds->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2).bad() || !item)
            return nullptr;
        item->putAndInsertString(DCM_ReferencedSOPClassUID, SopClassOfKind(job.kind));
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, job.sopInstanceUid.toLatin1().constData());
    }
    return ds;
}

std::optional<CommitReport> ReadCommitReport(DcmDataset &dataset)
{
    CommitReport report;
    report.transactionUid = TextOf(dataset, DCM_TransactionUID);
    // Without the transaction UID the report cannot be matched to a request, so its lists are not
    // even read.
    if (report.transactionUid.isEmpty())
        return std::nullopt;
    DcmItem *item = nullptr;
    // The index runs until DCMTK finds no further item. A sequence that is absent fails at index 0
    // and simply leaves its list empty, as when nothing failed.
    for (long i = 0; dataset.findAndGetSequenceItem(DCM_ReferencedSOPSequence, item, i).good() && item; ++i) {
        const QString uid = TextOf(*item, DCM_ReferencedSOPInstanceUID);
        if (!uid.isEmpty())
            report.committed.push_back(uid);
    }
    for (long i = 0; dataset.findAndGetSequenceItem(DCM_FailedSOPSequence, item, i).good() && item; ++i) {
        CommitReport::Failure failure;
        failure.sopInstanceUid = TextOf(*item, DCM_ReferencedSOPInstanceUID);
        Uint16 reason = 0;
        // The reason is optional here: a failed object is still reported when its item carries
        // none.
        if (item->findAndGetUint16(DCM_FailureReason, reason).good())
            failure.reason = reason;
        if (!failure.sopInstanceUid.isEmpty())
            report.failed.push_back(failure);
    }
    return report;
}

// Works in a fixed order: check the command, read its dataset, answer, then hand over the report.
// `why` is written only when no report is returned, and it must not be null.
std::optional<CommitReport> TakeCommitReport(T_ASC_Association *association,
                                             T_ASC_PresentationContextID context,
                                             const T_DIMSE_N_EventReportRQ &request, int timeout,
                                             QString *why)
{
    // Rejected before anything is read or answered, so no response goes out for a command that is
    // not a commitment report.
    if (qstrcmp(request.AffectedSOPClassUID, kStorageCommitmentSopClass) != 0 ||
        (request.EventTypeID != kAllCommitted && request.EventTypeID != kSomeFailed) ||
        request.DataSetType == DIMSE_DATASET_NULL) {
        *why = QStringLiteral("not a storage commitment report");
        return std::nullopt;
    }
    DcmDataset *received = nullptr;
    T_ASC_PresentationContextID dataContext = 0;
    const OFCondition read = DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, timeout,
                                                          &dataContext, &received, nullptr, nullptr);
    // Takes ownership of what DCMTK allocated before the result is tested, so a partly received
    // dataset is freed on the error path too.
    const std::unique_ptr<DcmDataset> dataset(received);
    // The dataset must arrive on the same presentation context as its command; otherwise it does
    // not belong to this request.
    if (read.bad() || !dataset || dataContext != context) {
        *why = read.bad() ? ConditionText(read) : QStringLiteral("no report dataset");
        return std::nullopt;
    }
    std::optional<CommitReport> report = ReadCommitReport(*dataset);

    T_DIMSE_Message answer{};
    answer.CommandField = DIMSE_N_EVENT_REPORT_RSP;
    T_DIMSE_N_EventReportRSP &response = answer.msg.NEventReportRSP;
    response.MessageIDBeingRespondedTo = request.MessageID;
    // The response repeats the request's UIDs. qstrncpy cuts at the size of the field and always
    // ends the text with a null, unlike strncpy.
    qstrncpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof response.AffectedSOPClassUID);
    qstrncpy(response.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
             sizeof response.AffectedSOPInstanceUID);
    response.EventTypeID = request.EventTypeID;
    response.DataSetType = DIMSE_DATASET_NULL;
    // Processing failure for a report that names no transaction.
    response.DimseStatus = report ? STATUS_Success : STATUS_N_ProcessingFailure;
    // These UIDs and the event type are optional in the response; DCMTK sends them only when their
    // flags are set here.
    response.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
                    O_NEVENTREPORT_EVENTTYPEID;
    const OFCondition sent =
        DIMSE_sendMessageUsingMemoryData(association, context, &answer, nullptr, nullptr, nullptr, nullptr);
    // A failed answer is only logged: the report has been read in full and is still returned.
    if (sent.bad())
        qInfo("dicom: commitment report answer: %s", qPrintable(ConditionText(sent)));
    if (!report)
        *why = QStringLiteral("a report without a transaction");
    return report;
}

DcmtkStorageCommitter::DcmtkStorageCommitter(DicomSettings settings, int sameAssociationWait)
    : settings_(std::move(settings)), sameAssociationWait_(sameAssociationWait)
{
}

// Stored as a result means that the PACS accepted the request, not that it has committed the
// objects. That comes only with a report, either through `reported` during this call or on another
// association later.
SendResult DcmtkStorageCommitter::ask(const QString &transactionUid, const std::vector<OutboxJob> &jobs,
                                      const Reported &reported)
{
    if (!settings_.pacs.configured())
        return {SendOutcome::ConfigurationFailure, QStringLiteral("no PACS is set")};
    // Made before connecting, so a request that cannot be built costs no association.
    std::unique_ptr<DcmDataset> dataset = CommitRequestDataset(transactionUid, jobs);
    if (!dataset)
        return {SendOutcome::TemporaryFailure, QStringLiteral("the commitment request cannot be made")};
    StoreAssociation association;
    const SendResult opened =
        association.open(settings_, {{kStorageCommitmentSopClass, kImplicitVrLittleEndian}});
    if (opened.outcome != SendOutcome::Stored)
        return opened;
    const T_ASC_PresentationContextID context =
        association.acceptedContext(kStorageCommitmentSopClass, kImplicitVrLittleEndian);
    if (context == 0) {
        association.close(EC_Normal);
        return {SendOutcome::ConfigurationFailure,
                QStringLiteral("the PACS does not offer storage commitment")};
    }
    T_ASC_Association *assoc = association.association();

    T_DIMSE_Message message{};
    message.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ &request = message.msg.NActionRQ;
    request.MessageID = assoc->nextMsgID++;
    qstrncpy(request.RequestedSOPClassUID, kStorageCommitmentSopClass, sizeof request.RequestedSOPClassUID);
    qstrncpy(request.RequestedSOPInstanceUID, kStorageCommitmentInstance,
             sizeof request.RequestedSOPInstanceUID);
    request.ActionTypeID = 1; // request storage commitment
    request.DataSetType = DIMSE_DATASET_PRESENT;
    OFCondition cond =
        DIMSE_sendMessageUsingMemoryData(assoc, context, &message, nullptr, dataset.get(), nullptr, nullptr);
    T_DIMSE_Message answer{};
    T_ASC_PresentationContextID answerContext = 0;
    DcmDataset *detail = nullptr;
    // Sending, receiving and checking the type share one condition: each step runs only if the one
    // before it was good, and a single branch below closes the association for all of them.
    if (cond.good())
        cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, settings_.dimseTimeoutSeconds, &answerContext,
                                    &answer, &detail);
    // The status detail is allocated by DCMTK and owned by the caller. It is not used, and
    // deleting a null pointer does nothing.
    delete detail;
    if (cond.good() && answer.CommandField != DIMSE_N_ACTION_RSP)
        cond = DIMSE_BADCOMMANDTYPE;
    if (cond.bad()) {
        association.close(cond);
        return {OutcomeOfCondition(cond), ConditionText(cond)};
    }
    // A dataset announced by the response has to be taken off the association, or the wait for a
    // report further down would meet it in place of the next command.
    if (answer.msg.NActionRSP.DataSetType != DIMSE_DATASET_NULL) {
        DcmDataset *ignored = nullptr;
        DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, settings_.dimseTimeoutSeconds, &answerContext,
                                     &ignored, nullptr, nullptr);
        delete ignored;
    }
    const Uint16 status = answer.msg.NActionRSP.DimseStatus;
    // The association itself is in order after a refusal, so it is released normally instead of
    // being closed with an error. A status of 0x110 is shown as 0x0110.
    if (status != STATUS_Success) {
        association.release();
        return {SendOutcome::TemporaryFailure,
                QStringLiteral("the PACS refused the commitment request (status 0x%1)")
                    .arg(status, 4, 16, QLatin1Char('0'))};
    }

    // A PACS may answer at once on this association; most open their own.
    T_DIMSE_Message event{};
    T_ASC_PresentationContextID eventContext = 0;
    // Uses its own short wait, not the DIMSE time-out, because silence is a normal outcome here.
    // It ends in DIMSE_NODATAAVAILABLE and leads to the release below.
    cond =
        DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, sameAssociationWait_, &eventContext, &event, nullptr);
    if (cond.good()) {
        QString why;
        std::optional<CommitReport> report;
        if (event.CommandField == DIMSE_N_EVENT_REPORT_RQ)
            report = TakeCommitReport(assoc, eventContext, event.msg.NEventReportRQ,
                                      settings_.dimseTimeoutSeconds, &why);
        if (report && reported)
            reported(*report);
        else
            qInfo("dicom: on the commitment request's association: %s", qPrintable(why));
    } else if (cond != DIMSE_NODATAAVAILABLE) {
        // The connection broke or was ended by the peer while waiting. The request had already
        // been accepted, so the result stays Stored.
        association.close(cond);
        return {SendOutcome::Stored, QString()};
    }
    const OFCondition released = association.release();
    if (released.bad())
        qInfo("dicom: commitment release: %s", qPrintable(ConditionText(released)));
    return {SendOutcome::Stored, QString()};
}

} // namespace divari
