#include "app/ProcessorCheck.h"

#include <QFile>

namespace divari {

int ProcessorCheck(const QString &cpuInfoPath)
{
    QFile file(cpuInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // /proc files report size 0, so atEnd() holds before the first read:
    // read lines until one comes back empty.
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (!line.startsWith("vendor_id"))
            continue;
        const int colon = line.indexOf(':');
        if (colon < 0)
            return -1;
        return line.mid(colon + 1).trimmed() == "GenuineIntel" ? 1 : -1;
    }
    return -1;
}

} // namespace divari
