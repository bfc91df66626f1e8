#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/StorageCommitter.h"
#include "platform/WorkerThread.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct T_ASC_Association;
struct T_ASC_RejectParameters;
struct T_ASC_Network;

namespace divari {

// What one peer may take of the listening port.
struct CommitListenerLimits {
    int associations = 4;         // served at once; more are rejected as busy
    std::size_t bytes = 4u << 20; // read over one association, its messages together
    int seconds = 60;             // one association's whole life
};

// The program's listening port for the PACS's storage commitment reports
// (N-EVENT-REPORT). It takes associations only from the PACS's AE title (and
// address, where the PACS is set by address) to the local AE title, only for
// storage commitment, within the limits above; with "DICOM_TLS" only over
// TLS, from a peer whose certificate the configured CA signed for the PACS's
// host (as the store association checks it); a report is read in memory
// and handed to `reported` on the thread that serves it. Nothing received is
// ever written to a file. An accepting thread and one thread per association
// served at once; all joined when this ends.
class DcmtkCommitListener final : public CommitListener {
public:
    DcmtkCommitListener(DicomSettings settings, std::function<void(const CommitReport &)> reported,
                        CommitListenerLimits limits = {});
    ~DcmtkCommitListener() override;

    // Opens the port and starts the threads; false and why when it cannot.
    bool open(QString *error);

    // Associations refused so far, and reports taken (for the log and tests).
    int refused() const { return refused_.load(); }
    int reports() const { return reports_.load(); }

private:
    void acceptLoop();
    void serveLoop();
    void serve(T_ASC_Association *association);
    // Why an association is refused at once, and the rejection to send;
    // empty: it may be served.
    QString judge(T_ASC_Association *association, T_ASC_RejectParameters *rejection);

    const DicomSettings settings_;
    const std::function<void(const CommitReport &)> reported_;
    const CommitListenerLimits limits_;
    T_ASC_Network *network_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<T_ASC_Association *> waiting_;
    int busy_ = 0; // waiting or served
    std::atomic<bool> stopping_{false};
    std::atomic<int> refused_{0};
    std::atomic<int> reports_{0};

    WorkerThread acceptor_{"dicom-listen"};
    std::vector<std::unique_ptr<WorkerThread>> servers_;
};

} // namespace divari
