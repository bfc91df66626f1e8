/*
 * Lowers DCMTK's logger behind std::call_once: concurrent first callers wait until the level
 * holds.
 */
#include "dicom/dcmtk/DcmtkLogging.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <mutex>

namespace divari {

void QuietDcmtkLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { OFLog::configure(OFLogger::ERROR_LOG_LEVEL); });
}

} // namespace divari
