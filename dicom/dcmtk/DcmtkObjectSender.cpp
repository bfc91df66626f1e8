#include "dicom/dcmtk/DcmtkObjectSender.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/DicomObjects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <QDebug>

#include <memory>

namespace divari {

namespace {

struct Association {
    std::unique_ptr<DcmSCU> scu;
    OFCondition condition;
};

Association Associate(const DicomSettings &settings, bool stills, bool reports)
{
    Association association;
    association.scu = std::make_unique<DcmSCU>();
    DcmSCU &scu = *association.scu;
    ConfigureScu(scu, settings, settings.pacs);
    if (stills) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(kJpegBaselineTransferSyntax);
        scu.addPresentationContext(kVlEndoscopicImageSopClass, syntaxes);
    }
    if (reports) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(kExplicitVrLittleEndian);
        scu.addPresentationContext(kEncapsulatedPdfSopClass, syntaxes);
    }
    association.condition = scu.initNetwork();
    if (association.condition.good())
        association.condition = scu.negotiateAssociation();
    return association;
}

bool IsAbort(const OFCondition &condition)
{
    return condition == DUL_PEERABORTEDASSOCIATION;
}

} // namespace

DcmtkObjectSender::DcmtkObjectSender(DicomSettings settings, std::function<QDateTime()> clock)
    : settings_(std::move(settings)), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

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
    SendResult batch{SendOutcome::Stored, QString()};
    if (!settings_.pacs.configured()) {
        batch = {SendOutcome::ConfigurationFailure, QStringLiteral("no PACS is set")};
        return batch;
    }
    bool stills = false;
    bool reports = false;
    for (const OutboxJob &job : jobs) {
        stills = stills || job.kind == DicomObjectKind::Still;
        reports = reports || job.kind == DicomObjectKind::Report;
    }
    std::unique_ptr<DcmSCU> scu;
    // Whether the association in use has stored nothing yet: a peer that
    // aborts the first store of two fresh associations refuses this station.
    bool freshAssociation = false;
    bool retriedFresh = false;

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const OutboxJob &job = jobs[i];
        DicomObject object = MakeDicomObject(job, clock_());
        if (!object.dataset) {
            jobEnded(i, {SendOutcome::FileFailure, object.error});
            continue;
        }
        if (!scu) {
            Association association = Associate(settings_, stills, reports);
            if (association.condition.bad()) {
                batch = {OutcomeOfCondition(association.condition), ConditionText(association.condition)};
                qInfo("dicom: no association with %s at %s:%u: %s", qPrintable(settings_.pacs.aeTitle),
                      qPrintable(settings_.pacs.host), unsigned(settings_.pacs.port), qPrintable(batch.text));
                return batch;
            }
            scu = std::move(association.scu);
            freshAssociation = true;
        }
        const T_ASC_PresentationContextID context =
            scu->findPresentationContextID(object.sopClassUid, object.transferSyntaxUid);
        if (context == 0) {
            jobEnded(i, {SendOutcome::ConfigurationFailure,
                         QStringLiteral("the PACS accepted no presentation context for %1 in %2")
                             .arg(QString::fromLatin1(object.sopClassUid),
                                  QString::fromLatin1(object.transferSyntaxUid))});
            continue;
        }
        Uint16 status = 0;
        const OFCondition stored = scu->sendSTORERequest(context, OFFilename(), object.dataset.get(), status);
        if (stored.good()) {
            const SendResult result = ResultOfStoreStatus(status);
            qInfo("dicom: %s %s: %s", qPrintable(job.sopInstanceUid), qPrintable(job.sourcePath),
                  qPrintable(result.text));
            jobEnded(i, result);
            freshAssociation = false;
            continue;
        }
        const QString text = ConditionText(stored);
        qInfo("dicom: %s %s: %s", qPrintable(job.sopInstanceUid), qPrintable(job.sourcePath),
              qPrintable(text));
        scu->abortAssociation();
        scu.reset();
        if (IsAbort(stored) && freshAssociation) {
            if (retriedFresh) {
                // Accepted, then aborted before any store, twice: the PACS
                // takes the association but not this station's stores (an
                // unknown calling AE title).
                batch = {SendOutcome::ConfigurationFailure,
                         QStringLiteral("%1 (the PACS aborted the first store of each association: "
                                        "does it know the calling AE title %2?)")
                             .arg(text, settings_.localAeTitle)};
                return batch;
            }
            // Once more on a new association: a restarted peer takes it.
            retriedFresh = true;
            --i;
            continue;
        }
        batch = {OutcomeOfCondition(stored), text};
        return batch;
    }
    if (scu) {
        const OFCondition released = scu->releaseAssociation();
        if (released.bad())
            qInfo("dicom: release: %s", qPrintable(ConditionText(released)));
    }
    return batch;
}

} // namespace divari
