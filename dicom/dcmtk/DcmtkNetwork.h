#pragma once

#include "dicom/DicomNetwork.h"
#include "platform/WorkerThread.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace divari {

// The DICOM services on DCMTK. The worklist queries and the peer tests run
// one after another on a worker thread of its own, started by the first and
// joined when this ends (a task under way finishes first; those waiting are
// dropped). Called on one thread.
class DcmtkNetwork : public DicomNetwork {
public:
    // `temporaryFolder`: where recordings become MP4s while they are sent
    // (empty: the user's cache folder).
    explicit DcmtkNetwork(QString temporaryFolder = {});
    ~DcmtkNetwork() override;

    void queryWorklist(const DicomSettings &settings, const QDate &day, QObject *context,
                       std::function<void(WorklistAnswer)> done) override;
    void testWorklist(const DicomSettings &settings, QObject *context,
                      std::function<void(PeerAnswer)> done) override;
    void testPacs(const DicomSettings &settings, QObject *context,
                  std::function<void(PeerAnswer)> done) override;
    std::unique_ptr<ObjectSender> makeSender(const DicomSettings &settings) override;
    std::unique_ptr<StorageCommitter> makeCommitter(const DicomSettings &settings) override;
    std::unique_ptr<CommitListener> listenForCommitments(const DicomSettings &settings, QObject *context,
                                                         std::function<void(CommitReport)> reported,
                                                         QString *error) override;

private:
    void post(std::function<void()> task);
    void run();

    QString temporaryFolder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    WorkerThread thread_{"dicom-network"};
};

// "Test PACS": an association with the presentation context of a still,
// released again. Blocks.
PeerAnswer TestPacsAssociation(const DicomSettings &settings);
// "Test Worklist": a C-FIND for today. Blocks.
PeerAnswer TestWorklistQuery(const DicomSettings &settings);

} // namespace divari
