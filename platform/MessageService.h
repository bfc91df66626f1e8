#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace divari {

enum class MessageIcon { None, Information, Warning, Error, Question };

// Messages the user must see. The program shows them in message boxes; tests
// record them. Any thread may call showMessage(); implementations decide how
// the text reaches the GUI thread.
class MessageService {
public:
    virtual ~MessageService() = default;
    virtual void showMessage(const QString &text, MessageIcon icon = MessageIcon::None) = 0;

    // A question with the buttons Yes and No; true for Yes. Blocks the caller
    // until it is answered. A service that cannot ask answers No.
    virtual bool askYesNo(const QString &caption, const QString &text, MessageIcon icon);
};

// Keeps every message with its icon and never blocks. Thread-safe.
class RecordingMessageService final : public MessageService {
public:
    struct Entry {
        QString text;
        MessageIcon icon;
    };
    struct Question {
        QString caption;
        QString text;
        MessageIcon icon;
    };

    void showMessage(const QString &text, MessageIcon icon = MessageIcon::None) override;
    // Records the question and gives the scripted answer (No until set).
    bool askYesNo(const QString &caption, const QString &text, MessageIcon icon) override;

    void setAnswer(bool yes);
    std::vector<Question> questions() const;

    // Called with each message as it is shown, where a message box would
    // wait for the user; set before the messages come.
    void setOnShown(std::function<void(const QString &text)> onShown) { onShown_ = std::move(onShown); }

    std::vector<Entry> entries() const;
    std::vector<QString> texts() const;
    bool contains(const QString &text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<Question> questions_;
    bool answer_ = false;
    std::function<void(const QString &)> onShown_;
};

} // namespace divari
