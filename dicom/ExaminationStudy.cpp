/*
 * Builds the study that an examination's objects share, from a worklist item or a typed number,
 * and converts it to JSON and back. One table pairs each stored name with its member, and both
 * directions walk it, so writing and reading cannot drift apart. A text member left out of the
 * table would be lost on the way through a job file. Both builders make sure of a valid study UID,
 * which fromJson() demands.
 */
#include "dicom/ExaminationStudy.h"

#include "dicom/DicomUid.h"

#include <QJsonValue>

#include <array>
#include <utility>

namespace divari {
namespace {

using TextField = std::pair<const char *, QString ExaminationStudy::*>;

// The stored name of each text of a study; a job file keeps them so.
constexpr std::array kTextFields = {
    TextField{"patientId", &ExaminationStudy::patientId},
    TextField{"patientName", &ExaminationStudy::patientName},
    TextField{"patientBirthDate", &ExaminationStudy::patientBirthDate},
    TextField{"patientSex", &ExaminationStudy::patientSex},
    TextField{"studyInstanceUid", &ExaminationStudy::studyInstanceUid},
    TextField{"studyDate", &ExaminationStudy::studyDate},
    TextField{"studyTime", &ExaminationStudy::studyTime},
    TextField{"accessionNumber", &ExaminationStudy::accessionNumber},
    TextField{"referringPhysicianName", &ExaminationStudy::referringPhysicianName},
    TextField{"requestedProcedureId", &ExaminationStudy::requestedProcedureId},
    TextField{"requestedProcedureDescription", &ExaminationStudy::requestedProcedureDescription},
    TextField{"scheduledProcedureStepId", &ExaminationStudy::scheduledProcedureStepId},
    TextField{"scheduledProcedureStepDescription", &ExaminationStudy::scheduledProcedureStepDescription},
};

void SetBegan(ExaminationStudy &study, const QDateTime &began)
{
    // Date and time come from one local value, so they cannot fall on different sides of midnight.
    const QDateTime local = began.toLocalTime();
    study.studyDate = local.toString(QStringLiteral("yyyyMMdd"));
    study.studyTime = local.toString(QStringLiteral("HHmmss"));
}

} // namespace

QJsonObject ExaminationStudy::toJson() const
{
    QJsonObject json;
    // `this->*field` picks the member that the table entry points to.
    for (const auto &[name, field] : kTextFields)
        json.insert(QLatin1String(name), this->*field);
    json.insert(QStringLiteral("fromWorklist"), fromWorklist);
    return json;
}

// A missing text loads as empty, so an object without a later added field is still read. A text
// present with another type, such as a number or null, refuses the whole study.
std::optional<ExaminationStudy> ExaminationStudy::fromJson(const QJsonObject &json)
{
    ExaminationStudy study;
    for (const auto &[name, field] : kTextFields) {
        const QJsonValue value = json.value(QLatin1String(name));
        if (!value.isString() && !value.isUndefined())
            return std::nullopt;
        study.*field = value.toString();
    }
    // Missing or not a bool reads as false, the same as a typed number.
    study.fromWorklist = json.value(QStringLiteral("fromWorklist")).toBool();
    // The one text that must be there: a missing UID has become empty by now and fails here.
    if (!IsValidDicomUid(study.studyInstanceUid))
        return std::nullopt;
    return study;
}

ExaminationStudy StudyFromWorklistItem(const WorklistItem &item, const QDateTime &began)
{
    ExaminationStudy study;
    study.patientId = item.patientId;
    study.patientName = item.patientName;
    study.patientBirthDate = item.patientBirthDate;
    study.patientSex = item.patientSex;
    // A worklist that names no study leaves it to the modality.
    study.studyInstanceUid = IsValidDicomUid(item.studyInstanceUid) ? item.studyInstanceUid : NewDicomUid();
    SetBegan(study, began);
    study.accessionNumber = item.accessionNumber;
    study.referringPhysicianName = item.referringPhysicianName;
    study.requestedProcedureId = item.requestedProcedureId;
    study.requestedProcedureDescription = item.requestedProcedureDescription;
    study.scheduledProcedureStepId = item.scheduledProcedureStepId;
    study.scheduledProcedureStepDescription = item.scheduledProcedureStepDescription;
    study.fromWorklist = true;
    return study;
}

// Name, birth date, sex and request stay empty, and fromWorklist stays false, which lets
// beginForTypedNumber() recognise the study when the same number is typed again.
ExaminationStudy StudyForTypedNumber(const QString &patientNumber, const QDateTime &began)
{
    ExaminationStudy study;
    study.patientId = patientNumber;
    study.studyInstanceUid = NewDicomUid();
    SetBegan(study, began);
    return study;
}

} // namespace divari
