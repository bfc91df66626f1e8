#include "app/NoticeLine.h"

#include <QDebug>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace divari {

namespace {

// The tooltip keeps this many notices; older ones are only on standard error.
constexpr int kToolTipNotices = 20;
constexpr int kPaddingX = 6;

} // namespace

NoticeLine::NoticeLine(Clock clock, QWidget *parent) : QPushButton(parent), clock_(std::move(clock))
{
    setObjectName(QStringLiteral("noticeLine"));
    // Keys stay with the window's quick keys and pedals.
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    // The style's own button frame has margins that cut into the text's
    // start; this one leaves the first letter whole.
    setStyleSheet(QStringLiteral("QPushButton#noticeLine { background: #fff3b0; color: black;"
                                 " text-align: left; padding: 2px %1px; border: 1px solid #c9b458; }")
                      .arg(kPaddingX));
    connect(this, &QPushButton::clicked, this, &NoticeLine::putAway);
    hide();
}

QString NoticeLine::OneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    return line.simplified();
}

void NoticeLine::tell(const QString &text)
{
    const QString line = OneLine(text);
    qWarning().noquote() << "divari:" << line;
    notices_.append(line);
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    stamped_.append(now.toString(QStringLiteral("HH:mm:ss ")) + line);
    while (stamped_.size() > kToolTipNotices)
        stamped_.removeFirst();
    showNewest();
    raise();
    show();
}

QString NoticeLine::newest() const
{
    return isVisible() && !notices_.isEmpty() ? notices_.back() : QString();
}

int NoticeLine::lineHeight() const
{
    return fontMetrics().height() + 8;
}

void NoticeLine::place(const QRect &area)
{
    setGeometry(area.x(), area.y(), std::max(area.width(), 0), lineHeight());
    raise();
}

void NoticeLine::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    showNewest();
}

void NoticeLine::putAway()
{
    notices_.clear();
    stamped_.clear();
    hide();
}

void NoticeLine::showNewest()
{
    if (notices_.isEmpty())
        return;
    const int more = int(notices_.size()) - 1;
    const QString count = more > 0 ? QStringLiteral("  [+%1 more]").arg(more) : QString();
    // Too long for the line: cut at its end, so that its start stays.
    const int room = width() - 2 * kPaddingX - 4 - fontMetrics().horizontalAdvance(count);
    setText(fontMetrics().elidedText(notices_.back(), Qt::ElideRight, std::max(room, 0)) + count);
    QStringList tip = stamped_;
    std::reverse(tip.begin(), tip.end());
    tip.append(QStringLiteral("Click to close."));
    setToolTip(tip.join(QLatin1Char('\n')));
}

} // namespace divari
