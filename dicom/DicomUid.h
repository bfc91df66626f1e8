#pragma once

#include <QString>

namespace divari {

// A new UID under the UUID-derived root "2.25" (no registered root needed):
// "2.25." and the 128 bits of a random UUID in decimal, at most 44 characters.
QString NewDicomUid();

// True when `uid` is a valid UID: 1 to 64 characters, digits in components
// separated by single dots, no component with a leading zero.
bool IsValidDicomUid(const QString &uid);

} // namespace divari
