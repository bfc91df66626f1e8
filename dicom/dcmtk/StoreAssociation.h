#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/ObjectSender.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class DcmDataset;

namespace divari {

// One association with the PACS for storing, on DCMTK's association layer:
// unlike DcmSCU it tells why a peer rejected it (which AE title, and whether
// the rejection is permanent or transient). Aborted when it ends unreleased.
class StoreAssociation {
public:
    using Context = std::pair<const char *, const char *>; // SOP class, transfer syntax

    StoreAssociation() = default;
    ~StoreAssociation();
    StoreAssociation(const StoreAssociation &) = delete;
    StoreAssociation &operator=(const StoreAssociation &) = delete;

    // Connects (over TLS with "DICOM_TLS") and negotiates one presentation
    // context per entry. On failure the result says how it counts and
    // DCMTK's or the peer's words; a TLS failure is the configuration's.
    SendResult open(const DicomSettings &settings, const std::vector<Context> &contexts);

    // The accepted presentation context for a SOP class in a transfer
    // syntax; 0 when the peer accepted none.
    T_ASC_PresentationContextID acceptedContext(const char *sopClass, const char *transferSyntax) const;

    // Sends one C-STORE and waits for its response (the DIMSE timeout).
    OFCondition store(T_ASC_PresentationContextID context, DcmDataset &dataset, const char *sopClass,
                      const QString &sopInstanceUid, Uint16 *status);

    // The open association, for other exchanges than C-STORE; null when
    // none is open.
    T_ASC_Association *association() const { return association_; }

    OFCondition release();
    // After a failed exchange: aborts, or only drops the connection when the
    // peer already aborted.
    void close(const OFCondition &why);

private:
    void destroy();

    int dimseTimeout_ = 30;
    std::vector<Context> contexts_;
    std::unique_ptr<DcmTLSTransportLayer> tls_; // outlives network_, which uses it
    T_ASC_Network *network_ = nullptr;
    T_ASC_Parameters *parameters_ = nullptr; // owned by association_ once requested
    T_ASC_Association *association_ = nullptr;
};

} // namespace divari
