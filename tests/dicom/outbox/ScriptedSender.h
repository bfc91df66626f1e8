#pragma once

#include "dicom/ObjectSender.h"
#include "dicom/StorageCommitter.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace divari::test {

// What the scripted senders of a test do and saw; shared with the test,
// which keeps it while the outbox owns the sender.
struct SenderScript {
    std::mutex mutex;
    std::condition_variable changed;
    // Each job's answer; null: stored.
    std::function<SendResult(const OutboxJob &)> answer;
    // After this many jobs the association ends with `endWith` (the rest are
    // not told of).
    std::size_t endAfter = std::numeric_limits<std::size_t>::max();
    SendResult endWith;
    // Before this job of a batch the sender waits for release().
    std::optional<std::size_t> blockBefore;
    bool blocked = false;
    bool released = false;
    std::vector<std::vector<OutboxJob>> batches;

    std::vector<std::vector<OutboxJob>> seen()
    {
        std::lock_guard lock(mutex);
        return batches;
    }
    bool isBlocked()
    {
        std::lock_guard lock(mutex);
        return blocked;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class ScriptedSender final : public ObjectSender {
public:
    explicit ScriptedSender(std::shared_ptr<SenderScript> script, QString peer = {})
        : script_(std::move(script)), peer_(std::move(peer))
    {
    }

    SendResult sendBatch(const std::vector<OutboxJob> &jobs, const JobEnded &jobEnded) override
    {
        SenderScript &s = *script_;
        {
            std::lock_guard lock(s.mutex);
            s.batches.push_back(jobs);
        }
        for (std::size_t index = 0; index < jobs.size(); ++index) {
            SendResult result;
            {
                std::unique_lock lock(s.mutex);
                if (s.blockBefore == index) {
                    s.blocked = true;
                    s.changed.wait(lock, [&] { return s.released; });
                    s.blocked = false;
                }
                if (index == s.endAfter)
                    return s.endWith;
                result = s.answer ? s.answer(jobs[index]) : SendResult{SendOutcome::Stored, {}};
            }
            jobEnded(index, result);
        }
        return SendResult{SendOutcome::Stored, {}};
    }

    QString peerName() const override { return peer_; }

private:
    std::shared_ptr<SenderScript> script_;
    QString peer_;
};

// What the scripted committer answers and was asked.
struct CommitScript {
    struct Ask {
        QString transactionUid;
        std::vector<QString> uids;
    };
    std::mutex mutex;
    SendResult answer{SendOutcome::Stored, {}};
    // Reports every instance asked as committed on the request's own
    // association.
    bool reportAtOnce = false;
    std::vector<Ask> asks;

    std::vector<Ask> seen()
    {
        std::lock_guard lock(mutex);
        return asks;
    }
};

class ScriptedCommitter final : public StorageCommitter {
public:
    explicit ScriptedCommitter(std::shared_ptr<CommitScript> script) : script_(std::move(script)) {}

    SendResult ask(const QString &transactionUid, const std::vector<OutboxJob> &jobs,
                   const Reported &reported) override
    {
        CommitScript::Ask ask{transactionUid, {}};
        for (const OutboxJob &job : jobs)
            ask.uids.push_back(job.sopInstanceUid);
        bool atOnce = false;
        SendResult answer;
        {
            std::lock_guard lock(script_->mutex);
            script_->asks.push_back(ask);
            atOnce = script_->reportAtOnce;
            answer = script_->answer;
        }
        if (atOnce)
            reported(CommitReport{transactionUid, ask.uids, {}});
        return answer;
    }

private:
    std::shared_ptr<CommitScript> script_;
};

} // namespace divari::test
