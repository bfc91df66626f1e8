/*
 * Prepares a DcmSCU for one peer and turns the conditions DCMTK returns into the text and outcome
 * that a send reports. ConfigureScu only fills in parameters and opens nothing, so it comes before
 * the association is negotiated.
 */
#include "dicom/dcmtk/DcmtkAssociation.h"

#include "dicom/dcmtk/DcmtkLogging.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/scu.h>

#include <QRegularExpression>
#include <QStringList>

namespace divari {

void ConfigureScu(DcmSCU &scu, const DicomSettings &settings, const DicomPeer &peer)
{
    QuietDcmtkLogging();
    scu.setAETitle(settings.localAeTitle.toStdString().c_str());
    scu.setPeerHostName(peer.host.toStdString().c_str());
    scu.setPeerPort(peer.port);
    scu.setPeerAETitle(peer.aeTitle.toStdString().c_str());
    scu.setConnectionTimeout(settings.connectTimeoutSeconds);
    scu.setACSETimeout(Uint32(settings.connectTimeoutSeconds));
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(Uint32(settings.dimseTimeoutSeconds));
    scu.setVerbosePCMode(OFFalse);
}

QString ConditionText(const OFCondition &condition)
{
    return QString::fromUtf8(condition.text());
}

SendOutcome OutcomeOfCondition(const OFCondition &condition)
{
    // A code number has its meaning only within its module, so the rejection is tested by both.
    if ((condition.module() == OFM_dcmnet && condition.code() == DULC_ASSOCIATIONREJECTED) ||
        condition == NET_EC_NoAcceptablePresentationContexts ||
        condition == NET_EC_NoPresentationContextsDefined || condition == NET_EC_InvalidSOPClassUID ||
        condition == NET_EC_UnknownTransferSyntax)
        return SendOutcome::ConfigurationFailure;
    // A good condition would fall through to here too: call this only after a failure.
    return SendOutcome::TemporaryFailure;
}

} // namespace divari
