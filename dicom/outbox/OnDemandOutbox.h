#pragma once

#include "dicom/DicomOutbox.h"

#include <QString>

#include <functional>
#include <memory>

namespace divari {

// The outbox made only when DICOM is first used: a station without DICOM
// runs no outbox thread and makes no outbox folder. The outbox is made at
// once when its folder holds jobs from an earlier run, so that they are shown
// and sent; otherwise on the first file queued or the first sender set.
class OnDemandOutbox final : public DicomOutbox {
public:
    using Factory = std::function<std::unique_ptr<DicomOutbox>()>;

    OnDemandOutbox(QString folder, Factory make);
    ~OnDemandOutbox() override;

    void setObserver(OutboxObserver *observer) override;
    bool enqueue(OutboxJob job) override;
    std::optional<OutboxState> stateOf(const QString &sourcePath) const override;
    void forget(const QString &sourcePath) override;
    void setSender(std::unique_ptr<ObjectSender> sender) override;
    void setCommitter(std::unique_ptr<StorageCommitter> committer) override;
    void commitReported(const CommitReport &report) override;

    bool made() const { return outbox_ != nullptr; }

private:
    DicomOutbox &outbox();

    Factory make_;
    OutboxObserver *observer_ = nullptr;
    std::unique_ptr<DicomOutbox> outbox_;
};

} // namespace divari
