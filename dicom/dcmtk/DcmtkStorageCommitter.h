#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/StorageCommitter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <optional>

class DcmDataset;

namespace divari {

inline constexpr const char *kStorageCommitmentSopClass = "1.2.840.10008.1.20.1";
inline constexpr const char *kStorageCommitmentInstance = "1.2.840.10008.1.20.1.1";
inline constexpr const char *kImplicitVrLittleEndian = "1.2.840.10008.1.2";

// The N-ACTION's dataset: the transaction and every job's SOP class and
// instance.
std::unique_ptr<DcmDataset> CommitRequestDataset(const QString &transactionUid,
                                                 const std::vector<OutboxJob> &jobs);
// A report's dataset read back; none when it names no transaction.
std::optional<CommitReport> ReadCommitReport(DcmDataset &dataset);

// Takes one N-EVENT-REPORT request of storage commitment that arrived on
// `association`: reads its dataset, answers it, and returns the report; none
// (the association is then to be aborted) when it is not one or cannot be
// read within `timeout` seconds.
std::optional<CommitReport> TakeCommitReport(T_ASC_Association *association,
                                             T_ASC_PresentationContextID context,
                                             const T_DIMSE_N_EventReportRQ &request, int timeout,
                                             QString *why);

// Asks the PACS for commitment with N-ACTION over an association of its
// own, and waits a moment for a report on that same association.
class DcmtkStorageCommitter final : public StorageCommitter {
public:
    // `sameAssociationWait`: seconds a report may take to come on the
    // request's association before it is released.
    explicit DcmtkStorageCommitter(DicomSettings settings, int sameAssociationWait = 1);

    SendResult ask(const QString &transactionUid, const std::vector<OutboxJob> &jobs,
                   const Reported &reported) override;

private:
    DicomSettings settings_;
    int sameAssociationWait_;
};

} // namespace divari
