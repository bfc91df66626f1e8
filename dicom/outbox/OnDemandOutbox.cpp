/*
 * Puts off making the real outbox until something needs it, then forwards to it. Calls that bring
 * work make it through outbox(); queries, forgetting and commitment reports reach it only if it
 * exists.
 */
#include "dicom/outbox/OnDemandOutbox.h"

#include <QDir>

#include <utility>

namespace divari {

OnDemandOutbox::OnDemandOutbox(QString folder, Factory make) : make_(std::move(make))
{
    const QDir dir(folder);
    // Hidden files count too, so a leftover temporary file is enough to make the outbox and have
    // it cleaned up.
    if (dir.exists() && !dir.isEmpty(QDir::Files | QDir::Hidden))
        outbox();
}

OnDemandOutbox::~OnDemandOutbox() = default;

DicomOutbox &OnDemandOutbox::outbox()
{
    if (!outbox_) {
        outbox_ = make_();
        // An observer set before the outbox existed is handed on here.
        outbox_->setObserver(observer_);
    }
    return *outbox_;
}

void OnDemandOutbox::setObserver(OutboxObserver *observer)
{
    observer_ = observer;
    if (outbox_)
        outbox_->setObserver(observer);
}

bool OnDemandOutbox::enqueue(OutboxJob job)
{
    return outbox().enqueue(std::move(job));
}

std::optional<OutboxState> OnDemandOutbox::stateOf(const QString &sourcePath) const
{
    return outbox_ ? outbox_->stateOf(sourcePath) : std::nullopt;
}

void OnDemandOutbox::forget(const QString &sourcePath)
{
    if (outbox_)
        outbox_->forget(sourcePath);
}

void OnDemandOutbox::setSender(std::unique_ptr<ObjectSender> sender)
{
    // A null sender makes no outbox, but it must still reach an existing one to replace its
    // sender.
    if (sender || outbox_)
        outbox().setSender(std::move(sender));
}

void OnDemandOutbox::setCommitter(std::unique_ptr<StorageCommitter> committer)
{
    if (committer || outbox_)
        outbox().setCommitter(std::move(committer));
}

void OnDemandOutbox::commitReported(const CommitReport &report)
{
    // A report with no outbox made names no job of this run.
    if (outbox_)
        outbox_->commitReported(report);
}

} // namespace divari
