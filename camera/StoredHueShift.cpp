/*
 * Passes a stored hue shift of 0 to 179 through unchanged and turns any other number, such as 180
 * or -1, into 0 with a logged warning.
 */
#include "camera/StoredHueShift.h"

#include <QDebug>
#include <QString>

namespace divari {

int32_t HueShiftFromStored(int32_t stored)
{
    if (stored >= 0 && stored <= kHueShiftMax)
        return stored;
    qWarning().noquote() << QStringLiteral(
                                "divari: the stored hue shift %1 lies outside 0 ... %2; the picture "
                                "is shown without a shift")
                                .arg(stored)
                                .arg(kHueShiftMax);
    return 0;
}

} // namespace divari
