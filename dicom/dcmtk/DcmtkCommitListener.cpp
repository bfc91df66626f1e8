/*
 * Listens on the local port for the PACS's commitment reports and passes them to a callback.
 * open() sets up the network with its transport layer, then starts the threads; the accepting
 * thread judges associations and queues the good ones in waiting_, and the serving threads take
 * them from there, read the reports and close the connection. mutex_ guards waiting_ and busy_,
 * while stopping_ and the counters are atomic. The transport layers give each connection a read
 * budget, which counts before anything has been judged.
 */
#include "dicom/dcmtk/DcmtkCommitListener.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/DcmtkLogging.h"
#include "dicom/dcmtk/DcmtkStorageCommitter.h"
#include "dicom/dcmtk/DcmtkTls.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlstrans.h>

#include <openssl/ssl.h>

#include <QDebug>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace divari {
namespace {

using Clock = std::chrono::steady_clock;

// How often the accepting thread looks whether the listener closes.
constexpr int kAcceptPollSeconds = 1;
// The largest PDU this port announces: a report needs no more.
constexpr long kMaxReceivePdu = 65536;

// What one connection may read: at most `bytes` in all, and nothing after
// its deadline; a peer cannot make the listener take more of either.
class ReadCap {
public:
    ReadCap(DcmNativeSocketType socket, const CommitListenerLimits &limits)
        : left_(limits.bytes), deadline_(Clock::now() + std::chrono::seconds(limits.seconds))
    {
        // A blocked read (the TLS handshake's too) ends by the deadline.
        timeval wait{};
        wait.tv_sec = limits.seconds;
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }

    // How much the next read may ask for; 0: nothing more.
    std::size_t allowed(std::size_t wanted) const
    {
        // With the default 4 MiB, after 4,194,204 bytes 100 are left: a wish for 4096 gets 100,
        // and the read after that gets 0. Past the deadline the answer is 0 however many bytes are
        // left.
        return Clock::now() >= deadline_ ? 0 : std::min(wanted, left_);
    }
    void took(ssize_t got)
    {
        // Only a positive count is subtracted: the -1 of a failed read, cast to size_t, would wrap
        // and give a byte back to left_.
        if (got > 0)
            left_ -= std::size_t(got);
    }

private:
    std::size_t left_;
    const Clock::time_point deadline_;
};

class CappedConnection final : public DcmTCPConnection {
public:
    CappedConnection(DcmNativeSocketType socket, const CommitListenerLimits &limits)
        : DcmTCPConnection(socket), cap_(socket, limits)
    {
    }

    ssize_t read(void *buf, size_t nbyte) override
    {
        const std::size_t allowed = cap_.allowed(nbyte);
        // A spent budget looks to DCMTK like a failed read; the socket is not touched again, so
        // the peer cannot keep this thread waiting in it.
        if (allowed == 0)
            return -1;
        const ssize_t got = DcmTCPConnection::read(buf, allowed);
        cap_.took(got);
        return got;
    }

private:
    ReadCap cap_;
};

class CappedLayer final : public DcmTransportLayer {
public:
    explicit CappedLayer(CommitListenerLimits limits) : limits_(limits) {}

    DcmTransportConnection *createConnection(DcmNativeSocketType socket, OFBool secure) override
    {
        if (secure)
            return nullptr;
        return new CappedConnection(socket, limits_);
    }

private:
    const CommitListenerLimits limits_;
};

// The same limits on what the TLS layer hands up, once decrypted.
class CappedTlsConnection final : public DcmTLSConnection {
public:
    CappedTlsConnection(DcmNativeSocketType socket, SSL *tls, const CommitListenerLimits &limits)
        : DcmTLSConnection(socket, tls), cap_(socket, limits)
    {
    }

    ssize_t read(void *buf, size_t nbyte) override
    {
        const std::size_t allowed = cap_.allowed(nbyte);
        if (allowed == 0)
            return -1;
        const ssize_t got = DcmTLSConnection::read(buf, allowed);
        cap_.took(got);
        return got;
    }

private:
    ReadCap cap_;
};

// The acceptor's side of TLS: every connection is a TLS one, or none.
class CappedTlsLayer final : public DcmTLSTransportLayer {
public:
    explicit CappedTlsLayer(CommitListenerLimits limits)
        : DcmTLSTransportLayer(NET_ACCEPTOR, nullptr, OFFalse), limits_(limits)
    {
    }

    DcmTransportConnection *createConnection(DcmNativeSocketType socket, OFBool secure) override
    {
        // A plain request and a failed SSL_new both leave tls null and give no connection, so
        // nothing falls back to unencrypted traffic.
        SSL *tls = secure ? SSL_new(getNativeHandle()) : nullptr;
        if (!tls)
            return nullptr;
        SSL_set_fd(tls, int(socket));
        return new CappedTlsConnection(socket, tls, limits_);
    }

private:
    const CommitListenerLimits limits_;
};

constexpr T_ASC_RejectParameters Rejection(T_ASC_RejectParametersResult result,
                                           T_ASC_RejectParametersSource source,
                                           T_ASC_RejectParametersReason reason)
{
    return T_ASC_RejectParameters{result, source, reason};
}

// Closes the transport connection first, then frees the structure that refers to it. The pointer
// is passed by value, so the caller's copy dangles afterwards and must not be used.
void Drop(T_ASC_Association *association)
{
    ASC_dropSCPAssociation(association);
    ASC_destroyAssociation(&association);
}

// An address's 16 bytes (IPv4 as IPv4-mapped IPv6); none when `text` is a
// name, not an address.
std::optional<std::array<unsigned char, 16>> AddressBytes(const QString &text)
{
    const std::string host = text.trimmed().toStdString();
    std::array<unsigned char, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1)
        return bytes;
    return std::nullopt;
}

// The host part of a presentation address ("10.0.0.5" or "10.0.0.5:4242").
std::optional<std::array<unsigned char, 16>> PeerAddress(const char *presentation)
{
    const QString text = QString::fromLatin1(presentation);
    if (auto bytes = AddressBytes(text))
        return bytes;
    const int colon = text.lastIndexOf(u':');
    return colon > 0 ? AddressBytes(text.left(colon)) : std::nullopt;
}

} // namespace

DcmtkCommitListener::DcmtkCommitListener(DicomSettings settings,
                                         std::function<void(const CommitReport &)> reported,
                                         CommitListenerLimits limits)
    : settings_(std::move(settings)), reported_(std::move(reported)), limits_(limits)
{
}

// The order matters. The acceptor is joined first, so nothing more enters waiting_; then the
// servers, which leave what is still queued. No other thread uses waiting_ after that, so it is
// read without the lock. The network goes last, once its associations are gone.
DcmtkCommitListener::~DcmtkCommitListener()
{
    stopping_ = true;
    wake_.notify_all();
    acceptor_.join();
    for (auto &server : servers_)
        server->join();
    for (T_ASC_Association *association : waiting_) {
        ASC_abortAssociation(association);
        Drop(association);
    }
    if (network_)
        ASC_dropNetwork(&network_);
}

bool DcmtkCommitListener::open(QString *error)
{
    QuietDcmtkLogging();
    // The peer's address as it is, never a name looked up for it.
    dcmDisableGethostbyaddr.set(OFTrue);
    // With TLS, only the PACS's certificate from the configured CA gets in:
    // the checks of the store association, in the acceptor's role.
    std::unique_ptr<DcmTransportLayer> layer;
    if (settings_.tls) {
        TlsTransport tls = MakeTlsTransport(settings_, settings_.pacs,
                                            [this] { return std::make_unique<CappedTlsLayer>(limits_); });
        if (!tls.problem.isEmpty()) {
            *error = tls.problem;
            return false;
        }
        layer = std::move(tls.layer);
    } else {
        layer = std::make_unique<CappedLayer>(limits_);
    }
    OFCondition cond =
        ASC_initializeNetwork(NET_ACCEPTOR, settings_.localPort, kAcceptPollSeconds, &network_);
    // The final 1 hands the layer to the network, which deletes it when dropped. release() runs
    // only if the network was made; otherwise the unique_ptr still owns the layer and frees it.
    if (cond.good())
        cond = ASC_setTransportLayer(network_, layer.release(), 1);
    if (cond.bad()) {
        *error = ConditionText(cond);
        if (network_)
            ASC_dropNetwork(&network_);
        return false;
    }
    // One server for each association that may be busy, so an accepted one need not wait for
    // another to finish. The threads start only now, when network_ and its layer are complete.
    for (int i = 0; i < limits_.associations; ++i) {
        servers_.push_back(std::make_unique<WorkerThread>("dicom-report"));
        servers_.back()->start([this] { serveLoop(); });
    }
    acceptor_.start([this] { acceptLoop(); });
    qInfo("dicom: listening on port %u%s for the commitment reports of %s", unsigned(settings_.localPort),
          settings_.tls ? " (TLS)" : "", qPrintable(settings_.pacs.aeTitle));
    return true;
}

QString DcmtkCommitListener::judge(T_ASC_Association *association, T_ASC_RejectParameters *rejection)
{
    char calling[17] = {};
    char called[17] = {};
    ASC_getAPTitles(association->params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    const QString callingAe = QString::fromLatin1(calling).trimmed();
    if (callingAe != settings_.pacs.aeTitle) {
        *rejection = Rejection(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                               ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
        return QStringLiteral("calling AE title \"%1\" is not the PACS's").arg(callingAe);
    }
    // A PACS set by name is known by its AE title alone: a name looked up
    // here could be anyone's answer.
    if (const auto pacsAddress = AddressBytes(settings_.pacs.host)) {
        char from[128] = {};
        ASC_getPresentationAddresses(association->params, from, sizeof from, nullptr, 0);
        // Two optionals are compared: a peer address that cannot be parsed is empty, so it differs
        // from the PACS's and is refused. The true reason goes only into the returned text.
        if (PeerAddress(from) != pacsAddress) {
            *rejection = Rejection(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                   ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
            return QStringLiteral("from %1, not from the PACS's address").arg(QString::fromLatin1(from));
        }
    }
    if (QString::fromLatin1(called).trimmed() != settings_.localAeTitle) {
        *rejection = Rejection(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                               ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
        return QStringLiteral("called AE title \"%1\" is not this station's")
            .arg(QString::fromLatin1(called));
    }
    // Contexts for other SOP classes are turned down one by one; the association is rejected only
    // when none is left. Explicit little endian stands first and is preferred where the peer
    // offers both.
    const char *abstract[] = {kStorageCommitmentSopClass};
    const char *syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, abstract, 1, syntaxes, 2);
    if (ASC_countAcceptedPresentationContexts(association->params) == 0) {
        *rejection = Rejection(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_NOREASON);
        return QStringLiteral("no storage commitment proposed");
    }
    return {};
}

void DcmtkCommitListener::acceptLoop()
{
    while (!stopping_) {
        T_ASC_Association *association = nullptr;
        // With nobody calling, this returns after about a second with DUL_NOASSOCIATIONREQUEST, so
        // stopping_ is soon looked at again. A structure may have been allocated even then and has
        // to be freed.
        const OFCondition cond =
            ASC_receiveAssociation(network_, &association, kMaxReceivePdu, nullptr, nullptr,
                                   settings_.tls ? OFTrue : OFFalse, DUL_NOBLOCK, kAcceptPollSeconds);
        if (cond == DUL_NOASSOCIATIONREQUEST) {
            if (association)
                ASC_destroyAssociation(&association);
            continue;
        }
        if (cond.bad()) {
            if (association)
                Drop(association);
            ++refused_;
            qInfo("dicom: listening port: an association failed: %s", qPrintable(ConditionText(cond)));
            continue;
        }
        T_ASC_RejectParameters rejection{};
        QString why = judge(association, &rejection);
        if (why.isEmpty()) {
            std::lock_guard lock(mutex_);
            // busy_ counts from acceptance until serve() has ended, queued associations included.
            // With the default 4, a fifth caller is rejected as transient, which tells it that a
            // later try may succeed.
            if (busy_ >= limits_.associations) {
                rejection =
                    Rejection(ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                              ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
                why = QStringLiteral("%1 associations are served already").arg(busy_);
            } else if (ASC_acknowledgeAssociation(association).good()) {
                ++busy_;
                waiting_.push_back(association);
                wake_.notify_one();
                continue;
            } else {
                why = QStringLiteral("the acceptance could not be sent");
            }
        }
        // Counted before the peer hears of it.
        ++refused_;
        qInfo("dicom: listening port: refused an association: %s", qPrintable(why));
        // The rejection is still all zero when the acknowledgement itself failed: then there is no
        // verdict to send, and the association is only dropped.
        if (rejection.result != 0)
            ASC_rejectAssociation(association, &rejection);
        Drop(association);
    }
}

void DcmtkCommitListener::serveLoop()
{
    for (;;) {
        T_ASC_Association *association = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                return;
            association = waiting_.front();
            waiting_.pop_front();
        }
        serve(association);
        // The slot is given back only after serve() has dropped the association, so a newcomer is
        // not accepted in its place while the old connection is open.
        std::lock_guard lock(mutex_);
        --busy_;
    }
}

void DcmtkCommitListener::serve(T_ASC_Association *association)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits_.seconds);
    bool released = false;
    QString why;
    while (!stopping_ && Clock::now() < deadline) {
        T_ASC_PresentationContextID context = 0;
        T_DIMSE_Message message{};
        // In short slices, so that closing the listener does not wait out
        // the association's time.
        const OFCondition cond =
            DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 1, &context, &message, nullptr);
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(association);
            released = true;
            break;
        }
        if (cond.bad()) {
            why = ConditionText(cond);
            break;
        }
        if (message.CommandField != DIMSE_N_EVENT_REPORT_RQ) {
            why = QStringLiteral("a message other than a commitment report");
            break;
        }
        // The count is cut to whole seconds: with 0.5 s left it is 0, which max() raises to 1 so
        // that the timeout stays positive. The connection's own read deadline began earlier and
        // still applies.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        std::optional<CommitReport> report = TakeCommitReport(
            association, context, message.msg.NEventReportRQ, int(std::max<long>(1, left)), &why);
        if (!report)
            break;
        ++reports_;
        if (reported_)
            reported_(*report);
    }
    // Only a release that the peer asked for ends in good order. Every other way out of the loop
    // aborts, so that the peer is not left waiting for an answer.
    if (!released) {
        if (why.isEmpty())
            why = QStringLiteral("its time ran out");
        qInfo("dicom: listening port: aborted an association: %s", qPrintable(why));
        ASC_abortAssociation(association);
    }
    Drop(association);
}

} // namespace divari
