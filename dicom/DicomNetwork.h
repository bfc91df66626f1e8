#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/ObjectSender.h"
#include "dicom/StorageCommitter.h"
#include "dicom/WorklistItem.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace divari {

// A peer's answer to a test, or why there was none, as DCMTK or the peer
// worded it.
struct PeerAnswer {
    bool ok = false;
    QString text;
};

struct WorklistAnswer {
    bool ok = false;
    QString text; // the failure, or how many items came
    std::vector<WorklistItem> items;
};

// The hospital network's DICOM services. Every call returns at once: the work
// runs on a worker thread of the implementation, never on the GUI thread or
// the frame path, and `done` is called on `context`'s thread (through its
// event loop) unless `context` is gone by then.
class DicomNetwork {
public:
    virtual ~DicomNetwork() = default;

    // Today's scheduled procedure steps for modality ES (only those for the
    // local AE title with "DICOM_STATION_ONLY").
    virtual void queryWorklist(const DicomSettings &settings, const QDate &day, QObject *context,
                               std::function<void(WorklistAnswer)> done) = 0;
    // "Test Worklist": a real C-FIND.
    virtual void testWorklist(const DicomSettings &settings, QObject *context,
                              std::function<void(PeerAnswer)> done) = 0;
    // "Test PACS": an association that can store, released again.
    virtual void testPacs(const DicomSettings &settings, QObject *context,
                          std::function<void(PeerAnswer)> done) = 0;

    // A sender for the outbox's worker thread, with these settings.
    virtual std::unique_ptr<ObjectSender> makeSender(const DicomSettings &settings) = 0;

    // With storage commitment on: who asks the PACS, for the outbox's
    // worker thread; null where commitment is not offered.
    virtual std::unique_ptr<StorageCommitter> makeCommitter(const DicomSettings &) { return nullptr; }
    // The listening port for the PACS's commitment reports, open until the
    // result ends; each report is handed to `reported` on `context`'s
    // thread. Null, and `error` set, when the port cannot be opened.
    virtual std::unique_ptr<CommitListener>
    listenForCommitments(const DicomSettings &, QObject *, std::function<void(CommitReport)>, QString *error)
    {
        if (error)
            *error = QStringLiteral("storage commitment is not offered");
        return nullptr;
    }
};

} // namespace divari
