#include "library/ShownName.h"

namespace divari {

QString ShownFileName(const QString &name)
{
    QString shown = name;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : shown) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return shown;
}

} // namespace divari
