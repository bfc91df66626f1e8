#pragma once

#include "dicom/WorklistItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace divari {

// The patient and study that every object of one examination carries: taken
// from a worklist item, or made for a patient number typed by hand.
struct ExaminationStudy {
    QString patientId;
    QString patientName;
    QString patientBirthDate;
    QString patientSex;
    QString studyInstanceUid;
    QString studyDate; // YYYYMMDD, when the examination began
    QString studyTime; // HHMMSS
    QString accessionNumber;
    QString referringPhysicianName;
    // The worklist item's request, sent as RequestAttributesSequence; empty
    // for a number typed by hand.
    QString requestedProcedureId;
    QString requestedProcedureDescription;
    QString scheduledProcedureStepId;
    QString scheduledProcedureStepDescription;
    bool fromWorklist = false;

    bool operator==(const ExaminationStudy &) const = default;

    QJsonObject toJson() const;
    // None when the object is not a study this program wrote.
    static std::optional<ExaminationStudy> fromJson(const QJsonObject &json);
};

ExaminationStudy StudyFromWorklistItem(const WorklistItem &item, const QDateTime &began);
// A study of the program's own (a new Study Instance UID).
ExaminationStudy StudyForTypedNumber(const QString &patientNumber, const QDateTime &began);

} // namespace divari
