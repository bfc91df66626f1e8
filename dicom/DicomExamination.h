#pragma once

#include "dicom/ExaminationStudy.h"
#include "dicom/OutboxJob.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

namespace divari {

// The examination now under way, as the PACS sees it: its study, one series
// per kind of object, and the next instance number of each. A new patient
// (a worklist item chosen, another number typed) begins a new examination.
class DicomExamination {
public:
    void beginFromWorklist(const WorklistItem &item, const QDateTime &now);
    // Keeps the examination when the number is the one already under way.
    void beginForTypedNumber(const QString &patientNumber, const QDateTime &now);
    void end() { study_.reset(); }

    const std::optional<ExaminationStudy> &study() const { return study_; }

    // A job for a file just stored, with its UIDs made now; none while no
    // examination is under way.
    std::optional<OutboxJob> jobFor(DicomObjectKind kind, const QString &sourcePath, const QDateTime &now);

private:
    struct Series {
        QString uid;
        int number = 0;
        int nextInstance = 1;
    };
    void begin(ExaminationStudy study);

    std::optional<ExaminationStudy> study_;
    std::array<Series, 3> series_;
};

} // namespace divari
