/*
 * Turns a chosen patient into a study with fresh series, then stamps stored files with that
 * identity. Both public begin calls end in begin(), which replaces study and series together;
 * jobFor() reads them and advances one series' counter.
 */
#include "dicom/DicomExamination.h"

#include "dicom/DicomUid.h"

#include <utility>

namespace divari {
namespace {

constexpr std::size_t SeriesIndex(DicomObjectKind kind)
{
    return static_cast<std::size_t>(kind);
}

} // namespace

void DicomExamination::beginFromWorklist(const WorklistItem &item, const QDateTime &now)
{
    begin(StudyFromWorklistItem(item, now));
}

void DicomExamination::beginForTypedNumber(const QString &patientNumber, const QDateTime &now)
{
    // A worklist study with the same number does not match here: typing that number begins a study
    // of its own.
    if (study_ && !study_->fromWorklist && study_->patientId == patientNumber)
        return;
    begin(StudyForTypedNumber(patientNumber, now));
}

void DicomExamination::begin(ExaminationStudy study)
{
    study_ = std::move(study);
    // Series numbers follow the kinds: stills 1, reports 2, recordings 3.
    for (std::size_t i = 0; i < series_.size(); ++i)
        series_[i] = Series{NewDicomUid(), static_cast<int>(i) + 1, 1};
}

std::optional<OutboxJob> DicomExamination::jobFor(DicomObjectKind kind, const QString &sourcePath,
                                                  const QDateTime &now)
{
    if (!study_)
        return std::nullopt;
    // A reference, so that the increment of nextInstance below outlives the call.
    Series &series = series_[SeriesIndex(kind)];
    OutboxJob job;
    job.kind = kind;
    job.sourcePath = sourcePath;
    job.sopInstanceUid = NewDicomUid();
    job.seriesInstanceUid = series.uid;
    job.seriesNumber = series.number;
    job.instanceNumber = series.nextInstance++;
    job.study = *study_;
    job.queuedAt = now.toUTC();
    return job;
}

} // namespace divari
