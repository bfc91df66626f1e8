/*
 * Prepares the TLS layer for a DICOM connection and explains in plain words why a secured
 * connection failed. MakeTlsTransport checks the files, loads key, certificate and CA, and ties
 * verification to the peer's host. Two OpenSSL callbacks installed there note what happens during
 * the handshake in a record kept per thread, and TlsFailureText later combines that record with
 * DCMTK's condition. For this to work, ForgetTlsVerifyFailure has to run before each connection,
 * and all three steps, forgetting, connecting and asking for the text, must happen on the same
 * thread.
 */
#include "dicom/dcmtk/DcmtkTls.h"

#include "dicom/dcmtk/DcmtkLogging.h"

#include <dcmtk/dcmnet/cond.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>

#include <arpa/inet.h>

#include <mutex>

namespace divari {
namespace {

// What the handshake found wrong with the peer's certificate: the first
// failure only (the later ones follow from it). The handshake runs on the
// connecting thread, so each thread keeps its own.
struct VerifyFailure {
    // X509_V_OK doubles as "nothing recorded yet", which is how the callback recognises the first
    // failure.
    int error = X509_V_OK;
    QString subject;
    // Tells a peer that hung up after TLS was established from one that was never reached.
    bool handshakeDone = false;
    QString peerAlert; // the peer's fatal alert, "unknown CA", "certificate required"
};
thread_local VerifyFailure t_verifyFailure;

// A TLS 1.3 server checks this station's certificate after the handshake
// has ended on our side: its refusal comes as an alert (or only as a closed
// connection) while the association is requested.
void RecordHandshake(const SSL *, int where, int value)
{
    // `where` is a set of bits, so the end of the handshake is tested with a mask.
    if (where & SSL_CB_HANDSHAKE_DONE)
        t_verifyFailure.handshakeDone = true;
    // SSL_CB_READ_ALERT is made of two bits, one for reading and one for alerts. Comparing with
    // the full value keeps out sent alerts and ordinary reads, which share one bit each. "F" marks
    // a fatal alert; warnings such as the normal close notice are passed over, and the first fatal
    // alert is kept.
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && t_verifyFailure.peerAlert.isEmpty() &&
        qstrcmp(SSL_alert_type_string(value), "F") == 0)
        t_verifyFailure.peerAlert = QString::fromLatin1(SSL_alert_desc_string_long(value));
}

// OpenSSL calls this for checks that passed as well as for those that failed. It only takes notes:
// returning `ok` unchanged leaves the verdict to OpenSSL, while returning 1 would accept a refused
// certificate.
int RecordVerifyFailure(int ok, X509_STORE_CTX *context)
{
    if (!ok && t_verifyFailure.error == X509_V_OK) {
        t_verifyFailure.error = X509_STORE_CTX_get_error(context);
        if (X509 *certificate = X509_STORE_CTX_get_current_cert(context)) {
            char name[512] = {};
            // Given a buffer, X509_NAME_oneline cuts a long subject to its size and ends it with a
            // null.
            X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
            t_verifyFailure.subject = QString::fromUtf8(name);
        }
    }
    return ok;
}

QString PeerName(const DicomPeer &peer)
{
    return QStringLiteral("%1 at %2:%3").arg(peer.aeTitle, peer.host).arg(peer.port);
}

// Tells literal IPv4 and IPv6 addresses from host names, since certificates list the two
// separately. inet_pton returns 1 only for a complete literal, so "pacs" is a name. The 16 bytes
// hold an IPv6 address, the larger of the two.
bool IsAddress(const QByteArray &host)
{
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.constData(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.constData(), buffer) == 1;
}

// This station's own certificate in its validity period; a message if not,
// before a peer refuses it with less to say.
QString OwnCertificateProblem(const QString &path)
{
    X509 *certificate =
        DcmTLSTransportLayer::loadCertificateFile(QFile::encodeName(path).constData(), DCF_Filetype_PEM);
    if (!certificate)
        return QStringLiteral("The certificate file \"%1\" is not a PEM certificate.").arg(path);
    QString problem;
    // X509_cmp_current_time is negative for a time that has passed and positive for one still
    // ahead, so an expired certificate shows in its end date and one that is not valid yet in its
    // start date.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
        problem = QStringLiteral("This station's certificate \"%1\" has expired: the PACS and the worklist "
                                 "would refuse it. A new one is needed.")
                      .arg(path);
    else if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
        problem = QStringLiteral("This station's certificate \"%1\" is not valid yet (is the clock right?).")
                      .arg(path);
    // loadCertificateFile hands the certificate to the caller. Both messages are plain assignments
    // without a return, so this line is reached in either case.
    X509_free(certificate);
    return problem;
}

} // namespace

TlsTransport MakeTlsTransport(const DicomSettings &settings, const DicomPeer &peer)
{
    return MakeTlsTransport(settings, peer, [] {
        // OFFalse keeps the layer from initialising OpenSSL itself; the overload below does that
        // once, before it calls this maker.
        return std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFFalse);
    });
}

// The result has three forms: no layer and no problem when TLS is off, a problem without a layer
// when a step fails, or a ready layer. Callers must look at `problem` before taking a missing
// layer as permission to connect without TLS.
TlsTransport MakeTlsTransport(const DicomSettings &settings, const DicomPeer &peer, const TlsLayerMaker &make)
{
    TlsTransport transport;
    if (!settings.tls)
        return transport;
    transport.problem = TlsFilesProblem(settings);
    if (!transport.problem.isEmpty())
        return transport;
    transport.problem = OwnCertificateProblem(settings.tlsCertificate);
    if (!transport.problem.isEmpty())
        return transport;

    QuietDcmtkLogging();
    static std::once_flag initialized;
    // Runs once per process, before the first layer is made. Other threads arriving meanwhile wait
    // until it has finished.
    std::call_once(initialized, [] { DcmTLSTransportLayer::initializeOpenSSL(); });
    std::unique_ptr<DcmTLSTransportLayer> layer = make();
    // The maker may return null, and a layer can exist without an OpenSSL context, which its own
    // conversion to bool reveals.
    if (!layer || !*layer) {
        transport.problem = QStringLiteral("TLS cannot be set up (OpenSSL gave no context).");
        return transport;
    }
    const QByteArray certificate = QFile::encodeName(settings.tlsCertificate);
    const QByteArray key = QFile::encodeName(settings.tlsPrivateKey);
    const QByteArray ca = QFile::encodeName(settings.tlsCa);
    if (layer->setPrivateKeyFile(key.constData(), DCF_Filetype_PEM).bad()) {
        transport.problem = QStringLiteral("The private key file \"%1\" is not a PEM key without a password.")
                                .arg(settings.tlsPrivateKey);
        return transport;
    }
    if (layer->setCertificateFile(certificate.constData(), DCF_Filetype_PEM).bad()) {
        transport.problem = QStringLiteral("The certificate file \"%1\" is not a PEM certificate.")
                                .arg(settings.tlsCertificate);
        return transport;
    }
    // Needs both files loaded, hence its place after them. A mismatch is named here instead of
    // surfacing as an unclear handshake error.
    if (!layer->checkPrivateKeyMatchesCertificate()) {
        transport.problem =
            QStringLiteral("The private key \"%1\" does not belong to the certificate \"%2\".")
                .arg(settings.tlsPrivateKey, settings.tlsCertificate);
        return transport;
    }
    if (layer->addTrustedCertificateFile(ca.constData(), DCF_Filetype_PEM).bad()) {
        transport.problem =
            QStringLiteral("The trusted CA file \"%1\" is not a PEM certificate.").arg(settings.tlsCa);
        return transport;
    }
    // The profile only selects the cipher suites; activateCipherSuites puts them into the OpenSSL
    // context, so both calls must succeed.
    if (layer->setTLSProfile(TSP_Profile_BCP195).bad() || layer->activateCipherSuites().bad()) {
        transport.problem = QStringLiteral("TLS cannot be set up: OpenSSL offers none of the cipher suites.");
        return transport;
    }
    layer->setCertificateVerification(DCV_requireCertificate);

    // The peer must show a certificate from the CA that names the host we
    // dialled (on the listening port, the PACS's host): OpenSSL checks the
    // subject alternative names (the common name where there are none) in
    // the handshake, before any DICOM message.
    SSL_CTX *context = layer->getNativeHandle();
    // Has to follow setCertificateVerification: SSL_CTX_set_verify replaces the mode and callback
    // set before it, and in the other order RecordVerifyFailure would be lost.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, RecordVerifyFailure);
    SSL_CTX_set_info_callback(context, RecordHandshake);
    X509_VERIFY_PARAM *check = SSL_CTX_get0_param(context);
    const QByteArray host = peer.host.toLatin1();
    // A wildcard in a certificate must fill a whole label of the name: "p*" does not match "pacs".
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The signature check alone would accept any certificate issued by the CA; this binds it to
    // one host. The length 0 tells OpenSSL that the name ends with a null.
    const int named = IsAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(check, host.constData())
                                      : X509_VERIFY_PARAM_set1_host(check, host.constData(), 0);
    if (named != 1) {
        transport.problem =
            QStringLiteral("TLS cannot check the host \"%1\" against a certificate.").arg(peer.host);
        return transport;
    }
    // Handed over only after the last step, so a half-configured layer never reaches the caller.
    transport.layer = std::move(layer);
    return transport;
}

void ForgetTlsVerifyFailure()
{
    t_verifyFailure = {};
}

QString TlsFailureText(const OFCondition &condition, const DicomPeer &peer)
{
    if (condition.good())
        return {};
    const VerifyFailure failure = t_verifyFailure;
    const QString who = PeerName(peer);
    // The clearest evidence comes first: our own verdict on the certificate, then the peer's
    // alert, then a dropped connection, and last a general TLS error. The later signs may be mere
    // consequences of the earlier ones.
    if (failure.error != X509_V_OK) {
        QString why;
        switch (failure.error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            why = QStringLiteral("its certificate has expired");
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            why = QStringLiteral("its certificate is not valid yet");
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            why = QStringLiteral("its certificate does not name the host %1 (wrong host?)").arg(peer.host);
            break;
        // Different ways of finding that the chain does not lead to the trusted CA, among them a
        // self-signed certificate; the remedy is the same, so they share one text.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            why = QStringLiteral("its certificate is not signed by the trusted CA");
            break;
        default:
            why = QStringLiteral("its certificate is refused: %1")
                      .arg(QString::fromLatin1(X509_verify_cert_error_string(failure.error)));
            break;
        }
        return QStringLiteral("TLS: %1 is not trusted, nothing was sent: %2 (%3).")
            .arg(who, why, failure.subject);
    }
    const QString text = QString::fromUtf8(condition.text());
    if (!failure.peerAlert.isEmpty())
        return QStringLiteral(
                   "TLS: %1 refused the secure connection with \"%2\", no object was sent: does it "
                   "trust this station's certificate? (%3)")
            .arg(who, failure.peerAlert, text);
    // Ended after the handshake, before the association's answer: whether
    // its alert or its reset comes first depends on the pace.
    const bool dropped = condition.module() == OFM_dcmnet &&
                         (condition.code() == DULC_PEERABORTEDASSOCIATION ||
                          condition.code() == DULC_TCPIOERROR || condition.code() == DULC_NETWORKCLOSED);
    // Both parts are needed. A reset before the handshake ended, for example DULC_TCPIOERROR from
    // a host that is down, is an ordinary network failure and gives an empty text.
    if (failure.handshakeDone && dropped)
        return QStringLiteral(
                   "TLS: %1 ended the secure connection before it answered, no object was sent: does "
                   "it trust this station's certificate, and know its AE title? (%2)")
            .arg(who, text);
    if (condition.module() == OFM_dcmtls ||
        (condition.module() == OFM_dcmnet && condition.code() == DULC_TLSERROR))
        return QStringLiteral(
                   "TLS: no secure connection with %1, nothing was sent: it speaks no TLS on this port "
                   "(%2).")
            .arg(who, text);
    return {};
}

} // namespace divari
