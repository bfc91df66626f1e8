/*
 * Tells whether a setting's text means yes, ignoring case and outer blanks; empty means no.
 */
#include "platform/FramePath.h"

namespace divari {

bool PlainFramePathRequested(const QByteArray &environmentValue)
{
    const QByteArray value = environmentValue.trimmed().toLower();
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

} // namespace divari
