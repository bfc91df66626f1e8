/*
 * Sends a batch of outbox jobs to the PACS over DCMTK, one object after another on a shared
 * association. Each job is first built into a dataset; the first one that succeeds opens the
 * association, with contexts worked out from the whole batch. Results travel two ways: what
 * happened to a single job goes to the jobEnded callback with its index, while a lost or refused
 * connection ends the batch through the return value. One reconnect per batch is allowed, and two
 * local flags in sendBatch keep track of it.
 */
#include "dicom/dcmtk/DcmtkObjectSender.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "dicom/dcmtk/StoreAssociation.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>

#include <QDebug>

#include <memory>

namespace divari {

namespace {

// Looks at the whole batch at once because contexts are negotiated when the association opens and
// cannot be added later. Each kind present gives one pair of SOP class and transfer syntax: ten
// stills and one report give two contexts.
std::vector<StoreAssociation::Context> ContextsFor(const std::vector<OutboxJob> &jobs)
{
    bool stills = false;
    bool reports = false;
    bool recordings = false;
    for (const OutboxJob &job : jobs) {
        stills = stills || job.kind == DicomObjectKind::Still;
        reports = reports || job.kind == DicomObjectKind::Report;
        recordings = recordings || job.kind == DicomObjectKind::Recording;
    }
    std::vector<StoreAssociation::Context> contexts;
    if (stills)
        contexts.emplace_back(kVlEndoscopicImageSopClass, kJpegBaselineTransferSyntax);
    if (reports)
        contexts.emplace_back(kEncapsulatedPdfSopClass, kExplicitVrLittleEndian);
    if (recordings)
        contexts.emplace_back(kVideoEndoscopicImageSopClass, kH264HighProfileTransferSyntax);
    return contexts;
}

} // namespace

DcmtkObjectSender::DcmtkObjectSender(DicomSettings settings, std::function<QDateTime()> clock,
                                     DicomObjectOptions objects)
    : settings_(std::move(settings)), clock_(std::move(clock)), objects_(std::move(objects))
{
    // sendBatch calls the clock for each object without testing it, and calling an empty
    // std::function throws.
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

QString DcmtkObjectSender::peerName() const
{
    return QStringLiteral("%1 at %2:%3")
        .arg(settings_.pacs.aeTitle, settings_.pacs.host)
        .arg(settings_.pacs.port);
}

// Sorts status codes by range, so the masks matter: 0xB007 & 0xF000 is 0xB000 and counts as
// stored, 0xA701 & 0xFF00 is 0xA700 and is temporary, while 0xA900 matches no range and falls to
// the last branch as a failure of this one object.
SendResult ResultOfStoreStatus(uint16_t status)
{
    SendResult result;
    result.text = QStringLiteral("C-STORE status 0x%1 (%2)")
                      .arg(status, 4, 16, QLatin1Char('0'))
                      .arg(QString::fromLatin1(DU_cstoreStatusString(status)));
    if (status == 0x0000 || (status & 0xF000) == 0xB000)
        result.outcome = SendOutcome::Stored; // success, or stored with a warning
    else if ((status & 0xFF00) == 0xA700)
        result.outcome = SendOutcome::TemporaryFailure; // out of resources
    else if (status == 0x0122 || status == 0x0124)
        result.outcome = SendOutcome::ConfigurationFailure; // class not supported, not authorised
    else
        result.outcome = SendOutcome::FileFailure; // the PACS refused this object
    return result;
}

SendResult DcmtkObjectSender::sendBatch(const std::vector<OutboxJob> &jobs, const JobEnded &jobEnded)
{
    if (!settings_.pacs.configured())
        return {SendOutcome::ConfigurationFailure, QStringLiteral("no PACS is set")};
    const std::vector<StoreAssociation::Context> contexts = ContextsFor(jobs);
    std::unique_ptr<StoreAssociation> association;
    // Whether the association in use has stored nothing yet: a peer that
    // aborts the first store of two fresh associations refuses this station.
    bool freshAssociation = false;
    bool retriedFresh = false;

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const OutboxJob &job = jobs[i];
        // Built before the association is looked at, so a batch in which no object can be built
        // never connects to the PACS.
        DicomObject object = MakeDicomObject(job, clock_(), objects_);
        if (!object.dataset) {
            jobEnded(i, {SendOutcome::FileFailure, object.error});
            continue;
        }
        if (!association) {
            association = std::make_unique<StoreAssociation>();
            const SendResult opened = association->open(settings_, contexts);
            // open() reports success as Stored too; here it means only that the association
            // stands.
            if (opened.outcome != SendOutcome::Stored) {
                qInfo("dicom: no association with %s at %s:%u: %s", qPrintable(settings_.pacs.aeTitle),
                      qPrintable(settings_.pacs.host), unsigned(settings_.pacs.port),
                      qPrintable(opened.text));
                // This job and those after it get no jobEnded call; the returned result speaks for
                // them.
                return opened;
            }
            freshAssociation = true;
        }
        const T_ASC_PresentationContextID context =
            association->acceptedContext(object.sopClassUid, object.transferSyntaxUid);
        // Presentation context IDs in DICOM are odd numbers from 1 to 255, so 0 can stand for
        // "none accepted". Only this job fails, as other kinds may have a context.
        if (context == 0) {
            jobEnded(i, {SendOutcome::ConfigurationFailure,
                         QStringLiteral("the PACS accepted no presentation context for %1 in %2")
                             .arg(QString::fromLatin1(object.sopClassUid),
                                  QString::fromLatin1(object.transferSyntaxUid))});
            continue;
        }
        Uint16 status = 0;
        const OFCondition stored =
            association->store(context, *object.dataset, object.sopClassUid, job.sopInstanceUid, &status);
        if (stored.good()) {
            const SendResult result = ResultOfStoreStatus(status);
            qInfo("dicom: %s %s: %s", qPrintable(job.sopInstanceUid), qPrintable(job.sourcePath),
                  qPrintable(result.text));
            jobEnded(i, result);
            // Any answer counts, even a refusing status: the peer has shown that it handles this
            // station's stores, so a later drop is not retried here.
            freshAssociation = false;
            continue;
        }
        const QString text = ConditionText(stored);
        qInfo("dicom: %s %s: %s", qPrintable(job.sopInstanceUid), qPrintable(job.sourcePath),
              qPrintable(text));
        association->close(stored);
        association.reset();
        // A peer that drops the first store of a fresh association (an
        // abort, or a reset while the object is still going out: which one
        // depends on the pace) may be one that restarted, or one that takes
        // associations but not this station's stores. A time-out is neither.
        if (stored != DIMSE_NODATAAVAILABLE && freshAssociation) {
            if (retriedFresh) {
                // Twice in a row: an unknown calling AE title.
                return {SendOutcome::ConfigurationFailure,
                        QStringLiteral("%1 (the PACS ended the first store of each association: "
                                       "does it know the calling AE title %2?)")
                            .arg(text, settings_.localAeTitle)};
            }
            // Once more on a new association: a restarted peer takes it.
            retriedFresh = true;
            // Cancels the loop's ++i so the same job runs again, with its dataset built anew. For
            // the first job, i wraps from 0 to the largest size_t and back to 0, which is well
            // defined for an unsigned type.
            --i;
            continue;
        }
        // The interrupted job and the rest of the batch stay unreported through jobEnded.
        return {OutcomeOfCondition(stored), text};
    }
    // Still null when the batch was empty or no object could be built.
    if (association) {
        const OFCondition released = association->release();
        if (released.bad())
            qInfo("dicom: release: %s", qPrintable(ConditionText(released)));
    }
    // Means that the batch ran to its end, not that each object was stored: single failures were
    // reported through jobEnded.
    return {SendOutcome::Stored, QString()};
}

} // namespace divari
