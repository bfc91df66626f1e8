/*
 * Runs the report dialog, from filling in the page to printing or saving it. The constructor
 * builds the controls, fits the window to the screen, loads the template, fills the fields and
 * then places and draws the slots. Layout choices and picture clicks later change m_nLayout,
 * m_nShown and m_Slot and redraw through ComposeReport. Print and Save start a delay timer; when
 * it fires, the page's contents are taken before a printer or path is asked for. Controls are
 * looked up by id in controls_, so BuildPage has to come first.
 */
#include "report/widgets/CPrint_Review.h"

#include "platform/MessageService.h"
#include "report/ReportSaveFormat.h"
#include "report/ReportSlots.h"
#include "report/ReportTexts.h"
#include "report/widgets/ReportFileDialogs.h"
#include "report/widgets/ReportOutput.h"
#include "report/widgets/ReportPicture.h"
#include "report/widgets/ReportSlotView.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

namespace divari {

CPrint_Review::CPrint_Review(ReportOpening opening, MessageService &messages, ReportServices services,
                             QWidget *owner)
    : QDialog(owner), opening_(std::move(opening)), messages_(messages), services_(std::move(services))
{
    setObjectName(QStringLiteral("CPrint_Review"));
    setWindowTitle(QStringLiteral("Print"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setSizeGripEnabled(false);
    // Every way of closing ends the dialog for good.
    connect(this, &QDialog::finished, this, [this] {
        StopTimers();
        // The signal comes from the dialog's own code, which still has to return, so deletion
        // waits for the event loop. Qt::WA_DeleteOnClose may ask for it too; a second request has
        // no further effect.
        deleteLater();
    });

    printTimer_ = new QTimer(this);
    printTimer_->setSingleShot(true);
    connect(printTimer_, &QTimer::timeout, this, &CPrint_Review::PrintReportPage);
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    connect(saveTimer_, &QTimer::timeout, this, &CPrint_Review::SaveReportPage);

    page_ = new ReportPageView(this);
    page_->setFont(ReportFont());
    page_->setGeometry(0, 0, kReportPageWidth, kReportPageHeight);
    // A click on the paper leaves the fields; the page takes the focus
    // while it is captured.
    page_->setFocusPolicy(Qt::ClickFocus);
    // Comes after the font is set, since the header fields are measured in page_->font().
    BuildPage();

    // The window fits the screen it opens on; a low screen scrolls the page.
    m_nScreenH = services_.screenHeight ? services_.screenHeight(this)
                                        : (screen() ? screen()->availableGeometry().height() : 1080);
    // A height above 890 shows the whole page, and so does the 1080 used when there is no screen.
    // A screen of 600 gives 600 - 50 = 550, which is raised to the limit of 591.
    steps_ = ReportScrollFor(m_nScreenH);
    m_bScrollMode = steps_.scroll;
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    const int barWidth = scrollBar_->sizeHint().width();
    if (m_bScrollMode) {
        scrollBar_->setRange(0, steps_.max);
        scrollBar_->setSingleStep(steps_.line);
        scrollBar_->setPageStep(steps_.page);
        scrollBar_->setValue(0);
        connect(scrollBar_, &QScrollBar::valueChanged, this, &CPrint_Review::FollowScrollBar);
        setMinimumSize(kReportPageWidth + barWidth, kReportMinWindowHeight);
        setMaximumSize(kReportPageWidth + barWidth, kReportPageHeight);
        resize(kReportPageWidth + barWidth, steps_.viewHeight);
    } else {
        scrollBar_->hide();
        setFixedSize(kReportPageWidth, kReportPageHeight);
    }

    // A wheel turn anywhere over the page scrolls it on a low screen, also
    // over the layout combo (which would change the layout instead); only
    // the comment scrolls its own text.
    QWidget *comment = controls_.value(kIdReportComment);
    page_->installEventFilter(this);
    // The search is recursive and also finds the comment's inner widgets, such as its viewport,
    // which isAncestorOf keeps out. Widgets added to the page later would get no filter.
    for (QWidget *child : page_->findChildren<QWidget *>())
        if (child != comment && !comment->isAncestorOf(child))
            child->installEventFilter(this);

    LoadReportTemplate();
    // The cast relies on the id belonging to a QLineEdit made in BuildPage. Cursor position 0
    // makes a text longer than its field show its beginning.
    auto setField = [this](int id, const QString &text) {
        auto *edit = static_cast<QLineEdit *>(controls_.value(id));
        edit->setText(text);
        edit->setCursorPosition(0);
    };
    setField(kIdReportDoctorEdit, opening_.doctorName);
    setField(kIdReportHospitalEdit, opening_.hospitalId);
    setField(kIdReportLineEdit, opening_.reportLine);
    setField(kIdReportDateEdit, ReportDateText(opening_.openedAt));
    setField(kIdReportPatientEdit, opening_.patient);
    setField(kIdReportSexEdit, opening_.patientSex);
    setField(kIdReportAgeEdit, opening_.patientAge);

    m_nLayout = opening_.layout;
    m_Slot = opening_.pictures;
    // cv::Mat copies share their pixels. Emptying this array keeps a picture that is replaced
    // later from staying in memory through opening_.
    opening_.pictures = {};
    m_nShown = opening_.shown;
    LayoutReportSlots();
    // A layout outside the three choices selects no entry. Setting the index from code does not
    // emit activated, so OnLayoutSelected does not run here and m_nShown keeps its value from the
    // opening.
    m_Layout->setCurrentIndex(m_nLayout >= kReportLayoutOne && m_nLayout <= kReportLayoutFour ? m_nLayout
                                                                                              : -1);
    ComposeReport();
}

CPrint_Review::~CPrint_Review()
{
    StopTimers();
}

void CPrint_Review::BuildPage()
{
    const QFontMetrics metrics(page_->font());
    const auto fields = ReportHeaderFieldsFor(
        [&metrics](const char *text) { return metrics.horizontalAdvance(QString::fromLatin1(text)); });
    for (const ReportHeaderField &field : fields) {
        QWidget *widget = nullptr;
        if (field.label) {
            auto *label = new QLabel(QString::fromLatin1(field.text), page_);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            widget = label;
        } else {
            widget = new QLineEdit(page_);
        }
        widget->setGeometry(field.rect);
        controls_.insert(field.id, widget);
    }

    for (int k = 0; k < kReportSlotCount; ++k) {
        auto *slot = new ReportSlotView(page_);
        slot->hide();
        connect(slot, &ReportSlotView::clicked, this, [this, k] { OnSlotClicked(k); });
        slotViews_[static_cast<std::size_t>(k)] = slot;
        controls_.insert(kReportSlotIds[static_cast<std::size_t>(k)], slot);
    }
    controls_.insert(kIdReportLineEdit, new QLineEdit(page_));

    m_Layout = new QComboBox(page_);
    m_Layout->addItems(
        {QStringLiteral("1 Capture"), QStringLiteral("2 Capture"), QStringLiteral("4 Capture")});
    connect(m_Layout, &QComboBox::activated, this, &CPrint_Review::OnLayoutSelected);
    controls_.insert(kIdReportLayoutCombo, m_Layout);

    auto *comment = new QPlainTextEdit(page_);
    // The template shows through the comment, as through the labels.
    comment->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; border: 1px solid #808080; }"));
    comment->viewport()->setAutoFillBackground(false);
    comment->setTabChangesFocus(true);
    controls_.insert(kIdReportComment, comment);

    auto *print = new QPushButton(QStringLiteral("Print"), page_);
    auto *save = new QPushButton(QStringLiteral("Save Jpg File"), page_);
    // Enter never presses them: it would print or save by accident.
    for (QPushButton *button : {print, save}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(print, &QPushButton::clicked, this, &CPrint_Review::OnReportPrintPage);
    connect(save, &QPushButton::clicked, this, &CPrint_Review::OnReportSaveJpg);
    controls_.insert(kIdReportPrintButton, print);
    controls_.insert(kIdReportSaveButton, save);
}

// An empty path means the built-in template and no message; an unreadable file leads to the same
// template after a warning. The flag given to setTemplate comes back in PageContent as
// builtInTemplate.
void CPrint_Review::LoadReportTemplate()
{
    QImage background;
    const QString &path = opening_.templateFile;
    if (!path.isEmpty()) {
        QString reason;
        background = ReadReportTemplate(path, &reason);
        if (background.isNull())
            messages_.showMessage(ReportTemplateUnreadableText(path, reason), MessageIcon::Warning);
    }
    if (background.isNull())
        page_->setTemplate(BuiltInReportTemplate(), true);
    else
        page_->setTemplate(background, false);
}

// A slot without a rectangle in this layout is hidden but keeps its picture in m_Slot, so it can
// appear again after another switch. Callers run ComposeReport afterwards, because the drawn
// images were fitted to the old slot sizes.
void CPrint_Review::LayoutReportSlots()
{
    const ReportPageLayout layout = LayoutReportPage(m_nLayout, opening_.sdPicture);
    for (int k = 0; k < kReportSlotCount; ++k) {
        ReportSlotView *slot = slotViews_[static_cast<std::size_t>(k)];
        const auto &rect = layout.slotRects[static_cast<std::size_t>(k)];
        slot->setVisible(rect.has_value());
        if (rect)
            slot->setGeometry(*rect);
    }
    controls_.value(kIdReportLineEdit)->setGeometry(layout.reportLine);
    m_Layout->setGeometry(layout.layoutCombo);
    controls_.value(kIdReportComment)->setGeometry(layout.comment);
    controls_.value(kIdReportPrintButton)->setGeometry(layout.printButton);
    controls_.value(kIdReportSaveButton)->setGeometry(layout.saveButton);
}

void CPrint_Review::ComposeReport()
{
    const int drawn = ReportSlotsDrawn(m_nLayout, m_nShown);
    for (int k = 0; k < kReportSlotCount; ++k) {
        ReportSlotView *slot = slotViews_[static_cast<std::size_t>(k)];
        const cv::Mat &image = m_Slot[static_cast<std::size_t>(k)];
        // isVisibleTo asks whether the slot would show if the page were shown. isVisible would be
        // false while the constructor runs, and no picture would be drawn at opening.
        if (k < drawn && slot->isVisibleTo(page_) && !image.empty())
            slot->setPicture(ReportSlotImage(image, slot->size()));
        else
            slot->setPicture({});
    }
}

bool CPrint_Review::slotDrawn(int slot) const
{
    return slotViews_[static_cast<std::size_t>(slot)]->drawn();
}

void CPrint_Review::OnLayoutSelected(int index)
{
    if (index < 0)
        return;
    m_nLayout = index;
    LayoutReportSlots();
    // Raises the count to its maximum, so the number of pictures frozen at opening no longer
    // limits the new layout. Slots without a picture stay blank in ComposeReport.
    m_nShown = kReportSlotCount;
    ComposeReport();
    if (onLayoutChanged)
        onLayoutChanged();
}

void CPrint_Review::OnSlotClicked(int slot)
{
    const QString path = services_.openPicture ? services_.openPicture(this, opening_.saveDir)
                                               : ChosenFile(*PictureFileDialog(this, opening_.saveDir));
    if (path.isEmpty())
        return;
    QString reason;
    cv::Mat picture = ReadReportPicture(path, &reason);
    if (picture.empty()) {
        messages_.showMessage(ReportPictureUnreadableText(path, reason), MessageIcon::Warning);
        return;
    }
    // Slots 0 and 1 take the middle half here: a picture 640 wide keeps its 320 middle columns.
    // clone() copies them out, since the cropped cv::Mat would otherwise keep the whole picture's
    // memory alive. A picture too small to crop goes in whole.
    if (slot < 2 && m_nLayout == kReportLayoutTwo) {
        if (const auto crop = HalfSlotCrop(picture.cols, picture.rows))
            picture = picture(cv::Rect(crop->x(), crop->y(), crop->width(), crop->height())).clone();
    }
    m_Slot[static_cast<std::size_t>(slot)] = picture;
    // A picture put in by hand is drawn, and stays drawn on the next repaint.
    m_nShown = std::max(m_nShown, slot);
    // With four pictures one slot more than m_nShown is drawn, so the zero-based slot number is
    // enough: a click on slot 2 raises m_nShown to at least 2, which covers slots 0 to 2.
    ComposeReport();
}

QImage CPrint_Review::CapturePage()
{
    // A focused field draws its frame and cursor, and a field may hold a
    // selection: the page is taken with the focus on the paper and no
    // selection, and both are given back afterwards.
    const QPointer<QWidget> focused = focusWidget();
    struct LineSelection {
        QPointer<QLineEdit> edit;
        int cursor;
        int start;
        int length;
    };
    std::vector<LineSelection> lines;
    for (QLineEdit *edit : page_->findChildren<QLineEdit *>()) {
        if (edit->hasSelectedText())
            lines.push_back({edit, edit->cursorPosition(), edit->selectionStart(),
                             static_cast<int>(edit->selectedText().size())});
    }
    struct TextSelection {
        QPointer<QPlainTextEdit> edit;
        QTextCursor cursor;
    };
    std::vector<TextSelection> texts;
    for (QPlainTextEdit *edit : page_->findChildren<QPlainTextEdit *>()) {
        QTextCursor cursor = edit->textCursor();
        if (!cursor.hasSelection())
            continue;
        texts.push_back({edit, cursor});
        cursor.clearSelection();
        edit->setTextCursor(cursor);
    }
    // The selections have to be recorded by now, because a line edit that loses the focus this way
    // drops its own.
    page_->setFocus(Qt::OtherFocusReason);
    for (const LineSelection &line : lines)
        line.edit->deselect();

    const QImage image = page_->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // setSelection leaves the cursor at the end of the range it is given. A selection from 2 to 5
    // with the cursor at 2 needs setSelection(5, -3); with the cursor at 5 it needs
    // setSelection(2, 3).
    for (const LineSelection &line : lines) {
        if (!line.edit)
            continue;
        // The cursor stays at whichever end of the selection it was.
        if (line.cursor == line.start)
            line.edit->setSelection(line.start + line.length, -line.length);
        else
            line.edit->setSelection(line.start, line.length);
    }
    for (const TextSelection &text : texts)
        if (text.edit)
            text.edit->setTextCursor(text.cursor);
    // The reason matters: a line edit entered with Qt::TabFocusReason selects all its text, which
    // would replace the selection just restored.
    if (focused)
        focused->setFocus(Qt::OtherFocusReason);
    return image;
}

ReportPageContent CPrint_Review::PageContent() const
{
    ReportPageContent content;
    content.templateImage = page_->templateImage();
    content.builtInTemplate = page_->builtInTemplate();
    // The size in page pixels that the screen shows.
    content.font = page_->font();
    content.font.setPixelSize(QFontInfo(page_->font()).pixelSize());
    for (const ReportHeaderField &field : ReportHeaderFields()) {
        const QWidget *widget = controls_.value(field.id);
        const QString text = field.label ? static_cast<const QLabel *>(widget)->text()
                                         : static_cast<const QLineEdit *>(widget)->text();
        content.texts.push_back({widget->geometry(), text, !field.label});
    }
    const auto *line = static_cast<const QLineEdit *>(controls_.value(kIdReportLineEdit));
    content.texts.push_back({line->geometry(), line->text(), true});
    for (int k = 0; k < kReportSlotCount; ++k) {
        const ReportSlotView *slot = slotViews_[static_cast<std::size_t>(k)];
        if (!slot->isVisibleTo(page_))
            continue;
        ReportPageContent::Picture picture{slot->geometry(), {}};
        const cv::Mat &image = m_Slot[static_cast<std::size_t>(k)];
        // The picture comes from m_Slot and not from the view, whose image was fitted to the
        // slot's size on the screen.
        if (slot->drawn() && !image.empty())
            picture.image = ReportPictureImage(image);
        content.pictures.push_back(std::move(picture));
    }
    const auto *comment = static_cast<const QPlainTextEdit *>(controls_.value(kIdReportComment));
    content.commentRect = comment->geometry();
    content.comment = comment->toPlainText();
    return content;
}

// Starting a running timer sets it back, so a second press within the delay leads to one print and
// not two. Saving works the same way.
void CPrint_Review::OnReportPrintPage()
{
    printTimer_->start(services_.outputDelay);
}

void CPrint_Review::OnReportSaveJpg()
{
    saveTimer_->start(services_.outputDelay);
}

bool CPrint_Review::printTimerActive() const
{
    return printTimer_->isActive();
}

bool CPrint_Review::saveTimerActive() const
{
    return saveTimer_->isActive();
}

void CPrint_Review::PrintReportPage()
{
    printTimer_->stop();
    // The page is drawn for the printer from what it holds: the combo box,
    // the buttons and the focus are not part of it.
    const ReportPageContent content = PageContent();
    // The print dialog runs its own event loop: the report may be closed
    // meanwhile, with its owner.
    QPointer<CPrint_Review> self(this);
    ReportPrintTarget target =
        services_.choosePrinter ? services_.choosePrinter(this) : ChooseSystemPrinter(this);
    // Neither a device nor a refusal counts as cancelled and ends without a message. A refused
    // printer goes on to divari::PrintReportPage, and the reason that returns is shown.
    if (!self || (!target.device && target.refused.isEmpty()))
        return;
    const QString why = divari::PrintReportPage(target, content);
    if (!why.isEmpty()) {
        messages_.showMessage(ReportNotPrintedText(target.name, why), MessageIcon::Error);
        return;
    }
    // The copy follows a print that succeeded and is made from the same content. A missing
    // callback or an empty path ends the work here.
    const QString copy = printedCopyPath ? printedCopyPath() : QString();
    if (copy.isEmpty())
        return;
    if (!divari::SaveReportPage(content, QImage(), copy)) {
        messages_.showMessage(ReportNotSavedText(copy), MessageIcon::Error);
        return;
    }
    if (onPageSaved)
        onPageSaved(copy);
}

void CPrint_Review::SaveReportPage()
{
    saveTimer_->stop();
    // Both forms of the page are taken before the dialog opens: the path and its suffix are known
    // later, and the report may be closed by then.
    const QImage page = CapturePage();
    const ReportPageContent content = PageContent();
    QPointer<CPrint_Review> self(this);
    QString path = services_.savePage ? services_.savePage(this, opening_.saveDir)
                                      : ChosenFile(*PageSaveDialog(this, opening_.saveDir));
    if (!self || path.isEmpty())
        return;
    // Done before saving, so the file written, the path given to onPageSaved and the path in the
    // message agree.
    path = WithDefaultReportSuffix(path);
    const bool saved = divari::SaveReportPage(content, page, path);
    // Told before the message, which waits for the user: a saved page goes to
    // the PACS at once, not once the box is closed.
    if (saved && onPageSaved)
        onPageSaved(path);
    messages_.showMessage(saved ? ReportSavedText(path) : ReportNotSavedText(path),
                          saved ? MessageIcon::Information : MessageIcon::Error);
}

void CPrint_Review::FollowScrollBar(int position)
{
    page_->move(0, -position);
}

// Runs on closing and on destruction, so an output whose delay is still running is dropped and
// does not start on a report that is going away.
void CPrint_Review::StopTimers()
{
    if (printTimer_)
        printTimer_->stop();
    if (saveTimer_)
        saveTimer_->stop();
}

void CPrint_Review::keyPressEvent(QKeyEvent *event)
{
    // Enter in a single-line field would close the dialog and lose what was
    // typed; it does nothing there. The comment takes its own Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CPrint_Review::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (!scrollBar_ || !m_bScrollMode)
        return;
    const int barWidth = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - barWidth, 0, barWidth, height());
    // One maximum for the bar and its steps: the part of the page below the view.
    const int max = std::max(0, kReportPageHeight - height());
    steps_.viewHeight = height();
    // ScrollByWheel clamps to this value, so it has to follow the bar's range. A maximum of 250
    // gives steps of 2 and 25; a maximum of 60 gives 0 for the arrow step, raised to 1.
    steps_.max = max;
    steps_.line = std::max(1, max / 100);
    steps_.page = std::max(1, max / 10);
    // A smaller range can pull the value down: at the bottom with 250, a window 50 pixels taller
    // leaves 200. FollowScrollBar runs below even if the value did not change.
    scrollBar_->setRange(0, max);
    scrollBar_->setSingleStep(steps_.line);
    scrollBar_->setPageStep(steps_.page);
    FollowScrollBar(scrollBar_->value());
}

void CPrint_Review::wheelEvent(QWheelEvent *event)
{
    if (!ScrollByWheel(*event))
        QDialog::wheelEvent(event);
}

bool CPrint_Review::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && ScrollByWheel(*static_cast<QWheelEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool CPrint_Review::ScrollByWheel(QWheelEvent &event)
{
    if (!m_bScrollMode)
        return false;
    // One notch up (120) at three lines a notch moves 120 * 3 * 20 / 120 = 60 pixels, so position
    // 200 becomes 140. A touchpad's pixel delta replaces this sum when it is not zero.
    const int position = ReportWheelPosition(steps_, scrollBar_->value(), event.angleDelta().y(),
                                             event.pixelDelta().y(), QApplication::wheelScrollLines());
    scrollBar_->setValue(position);
    event.accept();
    return true;
}

void CPrint_Review::closeEvent(QCloseEvent *event)
{
    StopTimers();
    QDialog::closeEvent(event);
}

} // namespace divari
