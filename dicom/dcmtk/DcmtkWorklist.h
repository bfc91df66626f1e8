#pragma once

#include "dicom/DicomNetwork.h"
#include "dicom/DicomSettings.h"
#include "dicom/WorklistItem.h"

#include <QDate>
#include <QString>

class DcmItem;

namespace divari {

// A text of a peer's answer made safe to show and keep: control characters
// removed, and ISO 2022 escape sequences with them (a peer may pass them
// through inside UTF-8), leading and trailing spaces dropped.
QString CleanPeerText(const QString &text);

// One worklist answer as an item: converted to UTF-8 from the answer's
// character set (the answer itself is changed), every text cleaned.
WorklistItem WorklistItemFromAnswer(DcmItem &answer);

// Today's (`day`'s) scheduled procedure steps for modality ES, only those
// for the local AE title when the settings say so. Blocks; a worker thread's
// call.
WorklistAnswer FindWorklist(const DicomSettings &settings, const QDate &day);

} // namespace divari
