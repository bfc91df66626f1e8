/*
 * Shows the day's worklist in a table and hands the chosen item on through a signal. The
 * constructor starts the first query through Refresh(); the answer comes through a callback, which
 * replaces items_ and has Fill() rebuild the table. Row i of the table stands for items_[i], and
 * OnSelect() relies on that, so the table must not be sorted, nor items_ changed without a refill.
 */
#include "dicom/widgets/WorklistDialog.h"

#include "dicom/DicomNetwork.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace divari {
namespace {

// The order here must match the header labels in the constructor and the texts in Fill().
// kColumnCount comes last, so it equals the number of columns, 5.
enum Column { kTime, kName, kId, kAccession, kProcedure, kColumnCount };

QString ProcedureText(const WorklistItem &item)
{
    return item.scheduledProcedureStepDescription.isEmpty() ? item.requestedProcedureDescription
                                                            : item.scheduledProcedureStepDescription;
}

} // namespace

QString WorklistNameText(const QString &dicomName)
{
    // Empty parts are dropped so that they leave no gaps: "FAMILY^^MIDDLE^" splits into four
    // parts, two of them empty, and gives "FAMILY MIDDLE".
    QStringList parts = dicomName.split(u'^');
    parts.removeAll(QString());
    return parts.join(u' ').simplified();
}

QString WorklistTimeText(const QString &dicomTime)
{
    if (dicomTime.size() < 4)
        return dicomTime;
    // Just the first four characters are looked at: "093015" gives "09:30", while "9:30" has a
    // colon among them and stays as it is.
    for (int i = 0; i < 4; ++i)
        if (!dicomTime.at(i).isDigit())
            return dicomTime;
    return dicomTime.left(2) + u':' + dicomTime.mid(2, 2);
}

CWorklistDialog::CWorklistDialog(DicomNetwork &network, DicomSettings settings, std::function<QDate()> today,
                                 QWidget *parent)
    : QDialog(parent), network_(network), settings_(std::move(settings)), today_(std::move(today))
{
    setObjectName(QStringLiteral("CWorklistDialog"));
    setWindowTitle(QStringLiteral("Worklist"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Patient Name"),
                                       QStringLiteral("Patient ID"), QStringLiteral("Accession Number"),
                                       QStringLiteral("Procedure")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { OnSelect(); });
    // select_ is created further down and is null until then; the table has no rows yet, so no
    // selection can change before it exists.
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { select_->setEnabled(!table_->selectedItems().isEmpty()); });

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setWordWrap(true);
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    select_ = new QPushButton(QStringLiteral("Select"), this);
    select_->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    connect(refresh_, &QPushButton::clicked, this, &CWorklistDialog::Refresh);
    connect(select_, &QPushButton::clicked, this, &CWorklistDialog::OnSelect);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(refresh_);
    buttons->addStretch(1);
    buttons->addWidget(select_);
    buttons->addWidget(close);
    auto *column = new QVBoxLayout(this);
    column->addWidget(table_);
    column->addWidget(status_);
    column->addLayout(buttons);
    resize(760, 420);

    Refresh();
}

void CWorklistDialog::Refresh()
{
    if (querying_)
        return;
    querying_ = true;
    refresh_->setEnabled(false);
    status_->setText(QStringLiteral("Asking the worklist..."));
    // today_() is asked on each query, so a dialog left open past midnight gets the new day on the
    // next Refresh.
    network_.queryWorklist(settings_, today_(), this, [this](WorklistAnswer answer) {
        querying_ = false;
        refresh_->setEnabled(true);
        status_->setText(answer.text);
        // A failed query keeps the list as it was: the clinician may still
        // choose from it.
        if (!answer.ok)
            return;
        items_ = std::move(answer.items);
        Fill();
    });
}

void CWorklistDialog::Fill()
{
    table_->clearContents();
    table_->setRowCount(static_cast<int>(items_.size()));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const WorklistItem &item = items_[i];
        const int row = static_cast<int>(i);
        const QString texts[kColumnCount] = {WorklistTimeText(item.scheduledStartTime),
                                             WorklistNameText(item.patientName), item.patientId,
                                             item.accessionNumber, ProcedureText(item)};
        // Each cell gets an item, even for an empty text, so a selected row always shows up in
        // selectedItems().
        for (int c = 0; c < kColumnCount; ++c)
            table_->setItem(row, c, new QTableWidgetItem(texts[c]));
    }
    table_->resizeColumnsToContents();
    select_->setEnabled(false);
}

void CWorklistDialog::OnSelect()
{
    const int row = table_->currentRow();
    // A row can be current without being selected, so both are tested.
    if (row < 0 || row >= static_cast<int>(items_.size()) || table_->selectedItems().isEmpty())
        return;
    // The reference points into items_, which the next good answer replaces; a receiver that needs
    // the item longer has to copy it. The dialog stays open.
    emit itemChosen(items_[static_cast<std::size_t>(row)]);
}

} // namespace divari
