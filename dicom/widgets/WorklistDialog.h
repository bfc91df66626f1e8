#pragma once

#include "dicom/DicomSettings.h"
#include "dicom/WorklistItem.h"

#include <QDate>
#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace divari {

class DicomNetwork;

// A worklist patient name for people: "FAMILY^GIVEN^MIDDLE" as
// "FAMILY GIVEN MIDDLE".
QString WorklistNameText(const QString &dicomName);
// "HHMMSS" or shorter as "HH:MM"; what is not a time stays as it came.
QString WorklistTimeText(const QString &dicomTime);

// Today's scheduled procedures from the hospital's worklist: modeless, asked
// again with "Refresh"; a double-click or "Select" chooses an item.
class CWorklistDialog : public QDialog {
    Q_OBJECT
public:
    CWorklistDialog(DicomNetwork &network, DicomSettings settings, std::function<QDate()> today,
                    QWidget *parent = nullptr);

    QTableWidget *table() const { return table_; }
    QLabel *statusLine() const { return status_; }
    QPushButton *refreshButton() const { return refresh_; }
    QPushButton *selectButton() const { return select_; }
    const std::vector<WorklistItem> &items() const { return items_; }

    // Asks the worklist again; nothing while a query runs.
    void Refresh();
    // Chooses the selected row.
    void OnSelect();

signals:
    void itemChosen(const WorklistItem &item);

private:
    void Fill();

    DicomNetwork &network_;
    DicomSettings settings_;
    std::function<QDate()> today_;
    QTableWidget *table_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QPushButton *select_ = nullptr;
    std::vector<WorklistItem> items_;
    bool querying_ = false;
};

} // namespace divari
