#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/ObjectSender.h"
#include "dicom/dcmtk/DicomObjects.h"

#include <QDateTime>

#include <functional>

namespace divari {

// Sends the outbox's batches to the PACS with C-STORE: one association per
// batch with the presentation contexts its objects need.
class DcmtkObjectSender : public ObjectSender {
public:
    explicit DcmtkObjectSender(DicomSettings settings, std::function<QDateTime()> clock = nullptr,
                               DicomObjectOptions objects = {});

    SendResult sendBatch(const std::vector<OutboxJob> &jobs, const JobEnded &jobEnded) override;
    // "ORTHANC at pacs:104": the queue's stop message names the peer that refused.
    QString peerName() const override;

private:
    DicomSettings settings_;
    std::function<QDateTime()> clock_;
    DicomObjectOptions objects_;
};

// The outcome of a C-STORE response status, and its text.
SendResult ResultOfStoreStatus(uint16_t status);

} // namespace divari
