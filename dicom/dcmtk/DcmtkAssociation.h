#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/ObjectSender.h"

#include <QString>

class DcmSCU;
class OFCondition;

namespace divari {

// Sets a DcmSCU up for `peer` with the local AE title and the timeouts of
// the settings (non-blocking DIMSE, so that the DIMSE timeout holds).
void ConfigureScu(DcmSCU &scu, const DicomSettings &settings, const DicomPeer &peer);

// DCMTK's own text of a condition.
QString ConditionText(const OFCondition &condition);

// How a failed association or exchange counts for the outbox: a rejection
// or no accepted presentation context is the configuration's fault; a
// refused connection, a time-out, an abort or a broken network may pass.
SendOutcome OutcomeOfCondition(const OFCondition &condition);

} // namespace divari
