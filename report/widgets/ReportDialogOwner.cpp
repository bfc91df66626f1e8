/*
 * Deletes the held report on destruction; if the report already deleted itself, the QPointer is
 * null and nothing happens.
 */
#include "report/widgets/ReportDialogOwner.h"

#include "report/widgets/CPrint_Review.h"

namespace divari {

ReportDialogOwner::~ReportDialogOwner()
{
    delete dialog_.data();
}

void ReportDialogOwner::set(CPrint_Review *dialog)
{
    dialog_ = dialog;
}

CPrint_Review *ReportDialogOwner::get() const
{
    return dialog_.data();
}

} // namespace divari
