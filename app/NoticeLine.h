#pragma once

#include <QDateTime>
#include <QPushButton>
#include <QStringList>

#include <functional>

namespace divari {

// The window's one line for problems the user should know of but need not
// answer: lost frames, a recording the drive stopped, the repair of
// recordings, refused devices and priorities. It never takes the focus or
// waits for a click, so the pedals and keys go on working; a click puts it
// away. The newest notice is shown, the others of the same showing are in
// its tooltip, and a count says there are more. Every notice also goes to
// standard error ("divari: ..."). GUI thread only.
class NoticeLine final : public QPushButton {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    NoticeLine(Clock clock, QWidget *parent);

    // Shows `text` as the newest notice.
    void tell(const QString &text);
    // The notices shown since the line was last put away, oldest first, each
    // on one line.
    const QStringList &notices() const { return notices_; }
    // The newest notice while the line is shown; empty when it is not.
    QString newest() const;
    // Puts the line along the top of `area` (window coordinates); the caller
    // keeps the area clear of the file panel.
    void place(const QRect &area);
    // The line's height for the window's font.
    int lineHeight() const;

    // A notice as one line: its line breaks and tabs become blanks.
    static QString OneLine(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void putAway();
    void showNewest();

    Clock clock_;
    QStringList notices_;
    QStringList stamped_;
};

} // namespace divari
