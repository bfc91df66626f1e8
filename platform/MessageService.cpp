/*
 * Answers No for services that cannot ask, and keeps messages and questions in memory for later
 * reading. Showing and asking append under one mutex. The readers return copies made under it, so
 * a caller can walk a result while other threads go on recording.
 */
#include "platform/MessageService.h"

#include <algorithm>

namespace divari {

bool MessageService::askYesNo(const QString &, const QString &, MessageIcon)
{
    return false;
}

void RecordingMessageService::showMessage(const QString &text, MessageIcon icon)
{
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({text, icon});
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that reads
    // entries() or calls clear() would otherwise deadlock.
    if (onShown_)
        onShown_(text);
}

std::vector<RecordingMessageService::Entry> RecordingMessageService::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<QString> RecordingMessageService::texts() const
{
    std::lock_guard lock(mutex_);
    std::vector<QString> result;
    result.reserve(entries_.size());
    for (const Entry &entry : entries_)
        result.push_back(entry.text);
    return result;
}

bool RecordingMessageService::contains(const QString &text) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry &entry) { return entry.text == text; });
}

bool RecordingMessageService::askYesNo(const QString &caption, const QString &text,
                                       MessageIcon icon)
{
    std::lock_guard lock(mutex_);
    questions_.push_back({caption, text, icon});
    return answer_;
}

void RecordingMessageService::setAnswer(bool yes)
{
    std::lock_guard lock(mutex_);
    answer_ = yes;
}

std::vector<RecordingMessageService::Question> RecordingMessageService::questions() const
{
    std::lock_guard lock(mutex_);
    return questions_;
}

// Only the records go; the scripted answer and the callback stay set.
void RecordingMessageService::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    questions_.clear();
}

} // namespace divari
