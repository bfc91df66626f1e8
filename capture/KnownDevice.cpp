/*
 * Accepts a device only if its name is found in the model lookup, and shows a message otherwise.
 */
#include "capture/KnownDevice.h"

#include "models/CameraModels.h"
#include "platform/MessageService.h"

namespace divari {

bool IsKnownDevice(std::string_view deviceName, MessageService &messages)
{
    // Filled by the lookup but not used here.
    int index = 0;
    if (LookupModelIndex(deviceName, index))
        return true;
    messages.showMessage(QStringLiteral("This software cannot open the other video device(s)."),
                         MessageIcon::None);
    return false;
}

} // namespace divari
