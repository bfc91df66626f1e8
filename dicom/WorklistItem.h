#pragma once

#include <QString>

namespace divari {

// One scheduled procedure step of the hospital's Modality Worklist, as the
// worklist answered it: every text converted to UTF-8 from the answer's
// character set and cleaned of control characters.
struct WorklistItem {
    QString patientName; // as the answer spells it ("FAMILY^GIVEN"), never logged
    QString patientId;
    QString patientBirthDate; // YYYYMMDD or empty
    QString patientSex;
    QString accessionNumber;
    QString studyInstanceUid;
    QString referringPhysicianName;
    QString requestedProcedureId;
    QString requestedProcedureDescription;
    QString scheduledProcedureStepId;
    QString scheduledProcedureStepDescription;
    QString scheduledStartDate; // YYYYMMDD
    QString scheduledStartTime; // HHMMSS or shorter
    QString scheduledStationAeTitle;
    QString modality;

    bool operator==(const WorklistItem &) const = default;
};

} // namespace divari
