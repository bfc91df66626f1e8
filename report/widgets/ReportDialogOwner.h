#pragma once

#include <QPointer>

namespace divari {

class CPrint_Review;

// Holds the open report of a window and closes it when the window goes,
// before the window's members that the report's closing reaches.
class ReportDialogOwner {
public:
    ReportDialogOwner() = default;
    ~ReportDialogOwner();
    ReportDialogOwner(const ReportDialogOwner &) = delete;
    ReportDialogOwner &operator=(const ReportDialogOwner &) = delete;

    void set(CPrint_Review *dialog);
    CPrint_Review *get() const;

private:
    QPointer<CPrint_Review> dialog_;
};

} // namespace divari
