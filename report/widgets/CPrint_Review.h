#pragma once

#include "report/ReportPage.h"
#include "report/ReportScroll.h"
#include "report/widgets/ReportPagePainter.h"
#include "report/widgets/ReportPageView.h"
#include "report/widgets/ReportServices.h"

#include <opencv2/core/mat.hpp>

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QImage>

#include <array>
#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTimer;
class QWheelEvent;

namespace divari {

class MessageService;
class ReportSlotView;

// What a report takes from the main window when it opens.
struct ReportOpening {
    // The display mode at opening (the layout) and its frozen pictures (g_nCaptureSlot).
    int layout = kReportLayoutNone;
    int shown = 0;
    // Copies of the pictures the page draws; the others stay empty.
    std::array<cv::Mat, kReportSlotCount> pictures;
    bool sdPicture = false;
    QString doctorName;
    QString hospitalId;
    QString reportLine;
    QString templateFile;
    QDateTime openedAt;
    QString saveDir;
    // The patient's fields of the page, when the patient is known (from the
    // hospital's worklist); empty fields stay for the user to fill.
    QString patient;
    QString patientSex;
    QString patientAge;
};

// The report dialog: one page with one, two or four pictures, printed or
// saved as the user composed it. Modeless, one per opening, never reused.
class CPrint_Review : public QDialog {
    Q_OBJECT
public:
    CPrint_Review(ReportOpening opening, MessageService &messages, ReportServices services, QWidget *owner);
    ~CPrint_Review() override;

    // Controls of the page by id (its own numbering).
    QWidget *control(int id) const { return controls_.value(id); }
    ReportPageView *page() const { return page_; }
    QScrollBar *scrollBar() const { return scrollBar_; }

    int layout() const { return m_nLayout; }
    int shown() const { return m_nShown; }
    bool scrollMode() const { return m_bScrollMode; }
    const ReportScrollSteps &scrollSteps() const { return steps_; }
    const cv::Mat &slotImage(int slot) const { return m_Slot[static_cast<std::size_t>(slot)]; }
    // Whether slot 0..3 shows its picture now.
    bool slotDrawn(int slot) const;

    // The page as it stands on the screen, every part of it, also what is
    // scrolled away; no field framed by the focus or showing a selection.
    QImage CapturePage();
    // The page as a document, for a printer or a PDF.
    ReportPageContent PageContent() const;

    // "Print" (1059) and "Save Jpg File" (1060): output after the delay.
    void OnReportPrintPage();
    void OnReportSaveJpg();
    // A click on slot 0..3: fills it from a picture file.
    void OnSlotClicked(int slot);
    // The layout combo's choice.
    void OnLayoutSelected(int index);
    bool printTimerActive() const;
    bool saveTimerActive() const;

    // Called after a layout change; the main window stores the report settings again.
    std::function<void()> onLayoutChanged;
    // Called with the path of each page saved.
    std::function<void(const QString &path)> onPageSaved;
    // Where a copy of each printed page is saved as PDF; none or empty: no copy.
    std::function<QString()> printedCopyPath;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildPage();
    void LoadReportTemplate();
    void LayoutReportSlots();
    void ComposeReport();
    void PrintReportPage();
    void SaveReportPage();
    void FollowScrollBar(int position);
    // Scrolls the page for a wheel turn; false when the page does not scroll.
    bool ScrollByWheel(QWheelEvent &event);
    void StopTimers();

    ReportOpening opening_;
    MessageService &messages_;
    ReportServices services_;
    std::array<cv::Mat, kReportSlotCount> m_Slot;
    int m_nLayout = kReportLayoutNone;
    int m_nShown = 0;
    int m_nScreenH = 0;
    bool m_bScrollMode = false;
    ReportScrollSteps steps_;
    QHash<int, QWidget *> controls_;
    ReportPageView *page_ = nullptr;
    std::array<ReportSlotView *, kReportSlotCount> slotViews_{};
    QComboBox *m_Layout = nullptr;
    QScrollBar *scrollBar_ = nullptr;
    QTimer *printTimer_ = nullptr; // timer 1
    QTimer *saveTimer_ = nullptr;  // timer 2
};

} // namespace divari
