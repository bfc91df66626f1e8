/*
 * Keeps one association with the PACS and stores datasets over it. A caller opens it with the
 * contexts to propose, asks acceptedContext for the ID that fits an object, passes that ID to
 * store, and ends with release, or with close after an error. The network, parameter and
 * association handles are shared by all methods, and destroy is the one place that frees them.
 * Failures to open are sorted into configuration and temporary ones, so the caller can tell
 * whether a later attempt may help.
 */
#include "dicom/dcmtk/StoreAssociation.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/DcmtkLogging.h"
#include "dicom/dcmtk/DcmtkTls.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>

namespace divari {

// An association nobody ended is aborted, not released, so the destructor does not wait for the
// peer's reply.
StoreAssociation::~StoreAssociation()
{
    if (association_)
        ASC_abortAssociation(association_);
    destroy();
}

// The order matters: the association goes first, then parameters that never became part of one,
// and last the network they ran on. The DCMTK calls reset the pointers they are given, so a second
// call finds nothing to free.
void StoreAssociation::destroy()
{
    if (association_) {
        ASC_destroyAssociation(&association_); // frees the parameters too
        parameters_ = nullptr;
    }
    if (parameters_)
        ASC_destroyAssociationParameters(&parameters_);
    if (network_)
        ASC_dropNetwork(&network_);
}

SendResult StoreAssociation::open(const DicomSettings &settings, const std::vector<Context> &contexts)
{
    QuietDcmtkLogging();
    dimseTimeout_ = settings.dimseTimeoutSeconds;
    contexts_ = contexts;
    const DicomPeer &peer = settings.pacs;
    TlsTransport tls = MakeTlsTransport(settings, peer);
    if (!tls.problem.isEmpty())
        return {SendOutcome::ConfigurationFailure, tls.problem};
    tls_ = std::move(tls.layer);
    // A DCMTK setting for the whole process, so it also applies to other connections opened after
    // this.
    dcmConnectionTimeout.set(Sint32(settings.connectTimeoutSeconds));
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, settings.connectTimeoutSeconds, &network_);
    // The final 0 leaves ownership of the layer with this object. The network only points to it,
    // which is why it is kept in a member and not in a local.
    if (cond.good() && tls_)
        cond = ASC_setTransportLayer(network_, tls_.get(), 0);
    if (cond.good())
        cond = ASC_createAssociationParameters(&parameters_, ASC_DEFAULTMAXPDU);
    // The layer on the network is not enough: the parameters must ask for a secure connection as
    // well, or the association would be made without TLS.
    if (cond.good() && tls_)
        cond = ASC_setTransportLayerType(parameters_, OFTrue);
    if (cond.good())
        cond = ASC_setAPTitles(parameters_, settings.localAeTitle.toStdString().c_str(),
                               peer.aeTitle.toStdString().c_str(), nullptr);
    const std::string address = QStringLiteral("%1:%2").arg(peer.host).arg(peer.port).toStdString();
    if (cond.good())
        cond = ASC_setPresentationAddresses(parameters_, OFStandard::getHostName().c_str(), address.c_str());
    // Context IDs must be odd and at most 255: index 0 becomes 1, index 1 becomes 3, and 128
    // contexts are the most that fit. acceptedContext works the ID out from the index again, so
    // the list must keep its order while the association is open. With one syntax in each context,
    // the peer's answer settles that exact pairing.
    for (std::size_t i = 0; i < contexts_.size() && cond.good(); ++i) {
        const char *syntaxes[] = {contexts_[i].second};
        cond = ASC_addPresentationContext(parameters_, T_ASC_PresentationContextID(2 * i + 1),
                                          contexts_[i].first, syntaxes, 1);
    }
    if (cond.bad())
        return {SendOutcome::TemporaryFailure, ConditionText(cond)};

    ForgetTlsVerifyFailure();
    cond = ASC_requestAssociation(network_, parameters_, &association_);
    if (cond.bad()) {
        // Asked first, since a TLS failure is reported as a matter of configuration whatever the
        // general condition would suggest.
        const QString tlsFailure = tls_ ? TlsFailureText(cond, peer) : QString();
        if (!tlsFailure.isEmpty()) {
            destroy();
            return {SendOutcome::ConfigurationFailure, tlsFailure};
        }
        if (cond == DUL_ASSOCIATIONREJECTED) {
            // The reasons are read from the parameters, so this has to happen before destroy frees
            // them.
            T_ASC_RejectParameters rejection;
            ASC_getRejectParameters(parameters_, &rejection);
            OFString why;
            ASC_printRejectParameters(why, &rejection);
            const QString text =
                ConditionText(cond) + QStringLiteral(": ") +
                QString::fromLatin1(why.c_str()).replace(QLatin1Char('\n'), QStringLiteral(", "));
            // A transient rejection (a busy peer) may pass; a permanent one is
            // the AE titles' or the peer's set-up.
            const SendOutcome outcome = rejection.result == ASC_RESULT_REJECTEDTRANSIENT
                                            ? SendOutcome::TemporaryFailure
                                            : SendOutcome::ConfigurationFailure;
            destroy();
            return {outcome, text};
        }
        const SendResult result{OutcomeOfCondition(cond), ConditionText(cond)};
        destroy();
        return result;
    }
    // A peer may accept the association and still refuse every context in it, and then nothing
    // could be sent.
    if (ASC_countAcceptedPresentationContexts(parameters_) == 0) {
        ASC_abortAssociation(association_);
        destroy();
        return {SendOutcome::ConfigurationFailure, ConditionText(NET_EC_NoAcceptablePresentationContexts)};
    }
    // Stored with an empty text only means here that the association is open; no object has been
    // sent yet.
    return {SendOutcome::Stored, QString()};
}

// Returns 0, which is no valid ID, when there is no association or the peer did not accept this
// pairing. The search goes on after a mismatch, because one SOP class may be proposed several
// times with different transfer syntaxes.
T_ASC_PresentationContextID StoreAssociation::acceptedContext(const char *sopClass,
                                                              const char *transferSyntax) const
{
    if (!association_)
        return 0;
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
        if (qstrcmp(contexts_[i].first, sopClass) != 0)
            continue;
        T_ASC_PresentationContext context;
        const auto id = T_ASC_PresentationContextID(2 * i + 1);
        if (ASC_findAcceptedPresentationContext(association_->params, id, &context).good() &&
            context.resultReason == ASC_P_ACCEPTANCE &&
            qstrcmp(context.acceptedTransferSyntax, transferSyntax) == 0)
            return id;
    }
    return 0;
}

// Needs an open association and an ID from acceptedContext. A good condition only means that the
// peer answered: its status may still be a refusal such as 0xA700, so the caller has to check
// both. On a bad condition the status is left untouched.
OFCondition StoreAssociation::store(T_ASC_PresentationContextID context, DcmDataset &dataset,
                                    const char *sopClass, const QString &sopInstanceUid, Uint16 *status)
{
    T_DIMSE_C_StoreRQ request{};
    request.MessageID = association_->nextMsgID++;
    qstrncpy(request.AffectedSOPClassUID, sopClass, sizeof request.AffectedSOPClassUID);
    qstrncpy(request.AffectedSOPInstanceUID, sopInstanceUid.toLatin1().constData(),
             sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response{};
    DcmDataset *detail = nullptr;
    // In non-blocking mode the wait for the response ends after the configured timeout. The status
    // detail is allocated by DCMTK for the caller, hence the delete; it stays null when the peer
    // sends none.
    const OFCondition cond = DIMSE_storeUser(association_, context, &request, nullptr, &dataset, nullptr,
                                             nullptr, DIMSE_NONBLOCKING, dimseTimeout_, &response, &detail);
    delete detail;
    if (cond.good())
        *status = response.DimseStatus;
    return cond;
}

// Without an association this counts as success. If the orderly release fails, the association is
// aborted, and the failed condition is still returned after the clean-up.
OFCondition StoreAssociation::release()
{
    if (!association_)
        return EC_Normal;
    const OFCondition cond = ASC_releaseAssociation(association_);
    if (cond.bad())
        ASC_abortAssociation(association_);
    destroy();
    return cond;
}

void StoreAssociation::close(const OFCondition &why)
{
    if (!association_)
        return;
    // A peer that has aborted is no longer there to receive an abort; after any other error it is
    // told.
    if (why != DUL_PEERABORTEDASSOCIATION)
        ASC_abortAssociation(association_);
    destroy();
}

} // namespace divari
