/*
 * Builds the window title from the values passed in and keeps the three-sample frame-rate average
 * that the title can show.
 */
#include "capture/display/StatusText.h"

namespace divari {

namespace {

// Pads with a blank, not a zero, so 09:05:07 reads " 9: 5: 7" in the title.
QString Blank2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char(' '));
}

} // namespace

int32_t FpsRecord::add(int32_t frameCount)
{
    // The index marks the oldest sample, which the new count replaces; it must stay within 0 to 2.
    g_FpsSamples[g_nFpsIndex] = frameCount;
    g_nFpsIndex = (g_nFpsIndex + 1) % 3;
    // Integer division drops the remainder: from the initial 30s, a first count of 25 gives 85 / 3
    // = 28.
    g_nFpsAverage = (g_FpsSamples[0] + g_FpsSamples[1] + g_FpsSamples[2]) / 3;
    return g_nFpsAverage;
}

QString FormatStatusTitle(const QDateTime &now, int32_t fpsAverage, int32_t aviFrames,
                          const StatusFlags &flags)
{
    const QDate date = now.date();
    const QTime time = now.time();
    const QString dateText = QStringLiteral("%1/%2/%3")
                                 .arg(date.year(), 4, 10, QLatin1Char('0'))
                                 .arg(date.month(), 2, 10, QLatin1Char('0'))
                                 .arg(date.day(), 2, 10, QLatin1Char('0'));
    const QString timeText = Blank2(time.hour()) + QLatin1Char(':') + Blank2(time.minute())
                             + QLatin1Char(':') + Blank2(time.second());
    // The first arg call fills %1 and %2 together; each later one fills the lowest marker left, so
    // their order matters.
    const QString rateText = QStringLiteral("%1 %2 \r\n [Live %3 fps %4] [AVI %5 fps]")
                                 .arg(dateText, timeText)
                                 .arg(fpsAverage)
                                 .arg(QString())
                                 .arg(aviFrames);
    // Stays empty for an input mode other than 1 or 2.
    QString modeText;
    if (flags.inputMode == 1)
        modeText = QStringLiteral("[Internal Mode]");
    else if (flags.inputMode == 2)
        modeText = QStringLiteral("[Foot Switch Mode]");
    const QString strobeText = flags.strobe ? QStringLiteral("[Strobe]") : QString();
    const QString autoDateText = flags.autoDateFolder ? QStringLiteral("[Auto Date Folder]") : QString();
    const QString hueText = flags.hue ? QStringLiteral("[Hue Use]") : QString();
    // One call inserts all seven texts, so a percent sign inside one is not taken for a marker.
    // Empty texts still leave their surrounding blanks.
    QString title = QStringLiteral("%1 %2   %3  %4  %5   %6 %7")
                        .arg(QLatin1String(kProductTitle), QLatin1String(kVersionText), rateText, modeText,
                             strobeText, autoDateText, hueText);
    // Window managers draw a line break in a title as two boxes: the title's
    // two lines go side by side, a dash between them.
    return title.replace(QStringLiteral("\r\n"), QStringLiteral("\u2014"));
}

} // namespace divari
