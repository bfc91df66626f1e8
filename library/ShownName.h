#pragma once

#include <QString>

namespace divari {

// A stored file's name as the window shows it, on one line: each line break
// (CR LF, CR or LF) and tab of the name becomes a blank; nothing else changes.
QString ShownFileName(const QString &name);

} // namespace divari
