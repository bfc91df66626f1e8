#pragma once

#include "dicom/DicomSettings.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <QString>

#include <functional>
#include <memory>

namespace divari {

// The TLS transport of one association (the settings' "DICOM_TLS"): this
// station's certificate and key, the settings' CA as the only one trusted,
// the peer's certificate required and checked against the peer's host name
// or address during the handshake, so that nothing goes out to a peer that
// is not the one configured.
struct TlsTransport {
    std::unique_ptr<DcmTLSTransportLayer> layer; // none: TLS is off, or `problem`
    QString problem;                             // why TLS cannot be set up; nothing may be sent
};
TlsTransport MakeTlsTransport(const DicomSettings &settings, const DicomPeer &peer);
// The same checks on a layer that `make` builds (its role, its own
// connections): the listening port's, which takes the PACS's associations.
using TlsLayerMaker = std::function<std::unique_ptr<DcmTLSTransportLayer>()>;
TlsTransport MakeTlsTransport(const DicomSettings &settings, const DicomPeer &peer,
                              const TlsLayerMaker &make);

// Forgets what the last handshake on this thread found wrong with a peer's
// certificate; called before each connection.
void ForgetTlsVerifyFailure();

// A failed connection in the words of the TLS handshake: what was wrong
// with the peer's certificate, or that the peer spoke no TLS. Empty when
// `condition` is no TLS failure.
QString TlsFailureText(const OFCondition &condition, const DicomPeer &peer);

} // namespace divari
