#include "library/ThumbnailBrowser.h"

#include "capture/SharedState.h"
#include "library/ShownName.h"
#include "library/ThumbnailDecoder.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"
#include "storage/SaveFolder.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QUrl>

namespace divari {

namespace {

QString JoinPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

} // namespace

ThumbnailBrowser::ThumbnailBrowser(const ThumbnailWidgets &widgets, ThumbnailHooks hooks,
                                   SharedState &shared, MessageService &messages,
                                   ThumbnailModelOptions modelOptions,
                                   QObject *parent)
    : QObject(parent)
    , widgets_(widgets)
    , list_(widgets.list)
    , hooks_(std::move(hooks))
    , shared_(shared)
    , messages_(messages)
    , model_(std::make_unique<ThumbnailModel>(std::move(modelOptions)))
{
    // Filled in here so that OpenSaveFolderInExplorer can call it untested. The other hooks may
    // stay empty and are checked at each use.
    if (!hooks_.openFolder)
        hooks_.openFolder = [](const QString &folder) {
            if (!folder.isEmpty())
                QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };

    QListView *list = widgets_.list;
    list->setModel(model_.get());
    // Lets the view measure one row for all, which matters with lists of up to 65535 rows.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(kThumbAreaWidth, kThumbAreaHeight));
    // Mouse events of an item view go to its viewport, so a filter on the list itself would miss
    // the double clicks.
    list->viewport()->installEventFilter(this);
    connect(list, &QListView::clicked, this,
            [this](const QModelIndex &index) { OnRowClicked(index.row()); });
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ThumbnailBrowser::KeepVisibleRequests);

    connect(widgets_.tabs, &QTabWidget::currentChanged, this, &ThumbnailBrowser::OnTabChanged);
    connect(widgets_.deleteButton, &QPushButton::clicked, this, &ThumbnailBrowser::OnDelete);
    connect(widgets_.hideButton, &QPushButton::clicked, this, &ThumbnailBrowser::OnThumbNailHide);
    widgets_.saveFolder->installEventFilter(this);
    widgets_.deleteButton->setEnabled(false);
}

// The model is destroyed with the browser but the view is not, so the view has to let go of it
// first. If the view went earlier, list_ is already null.
ThumbnailBrowser::~ThumbnailBrowser()
{
    if (list_)
        list_->setModel(nullptr);
}

void ThumbnailBrowser::RefreshThumbnails()
{
    // exchange returns the old value: the first caller finds false and posts, later callers find
    // true and rely on the call already queued.
    if (rebuildPosted_.exchange(true))
        return;
    PostQueued(this, [this] {
        // Cleared before the scan, not after it: a file that appears during the scan can then post
        // another rebuild instead of being missed.
        rebuildPosted_ = false;
        Rebuild();
    });
}

QString ThumbnailBrowser::ListedFolder() const
{
    const QString folder = hooks_.currentFolder ? hooks_.currentFolder() : QString();
    return folder.isEmpty() ? DefaultSaveDir() : folder;
}

void ThumbnailBrowser::Rebuild()
{
    // A rebuild runs to its end before the next begins; one asked for in
    // between runs after it.
    if (rebuilding_) {
        RefreshThumbnails();
        return;
    }
    rebuilding_ = true;
    const ThumbTab tab = m_nThumbTab == 1 ? ThumbTab::Record : ThumbTab::Picture;
    const QString recording = hooks_.recordName ? hooks_.recordName() : QString();
    const QString folder = ListedFolder();
    model_->setFiles(folder, ScanFolder(folder, tab, recording), tab);
    ++rebuildCount_;
    rebuilding_ = false;
    // Sent last, when the count is raised and rebuilding_ is down, so a slot sees the finished
    // state and may ask for the next rebuild.
    emit rebuilt(model_->rowCount());
}

// Callers rule out an empty name first, because it would equal the hook's empty answer when
// nothing is recording.
bool ThumbnailBrowser::Unfinished(const QString &name)
{
    if (!hooks_.recordName || hooks_.recordName() != name)
        return false;
    RefreshThumbnails();
    return true;
}

void ThumbnailBrowser::KeepVisibleRequests()
{
    QListView *list = widgets_.list;
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    const QModelIndex top = list->indexAt(QPoint(0, 0));
    const QModelIndex bottom = list->indexAt(QPoint(0, list->viewport()->height() - 1));
    // A point that hits no row falls back to the end of the list. With 3 rows in a tall panel the
    // bottom point hits nothing, so the range is 0 to 2.
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : rows - 1;
    model_->keepRequestsWithin(first, last);
}

void ThumbnailBrowser::OnTabChanged(int index)
{
    m_nThumbTab = index == 1 ? 1 : 0;
    RefreshThumbnails();
    // The coming rebuild replaces the rows, so deleting waits until a row of the new list is
    // clicked.
    widgets_.deleteButton->setEnabled(false);
}

void ThumbnailBrowser::OnRowClicked(int row)
{
    const QString name = model_->fileName(row);
    if (name.isEmpty())
        return;
    widgets_.fileName->setText(ShownFileName(name));
    widgets_.deleteButton->setEnabled(true);
}

void ThumbnailBrowser::OnRowDoubleClicked(int row)
{
    const QString name = model_->fileName(row);
    if (name.isEmpty())
        return;
    if (!name.endsWith(QLatin1String("jpg")) && !name.endsWith(QLatin1String("avi")))
        return;
    if (Unfinished(name))
        return;
    const QString path = JoinPath(ListedFolder(), name);
    if (hooks_.playerOpen && hooks_.playerOpen())
        return;
    if (hooks_.openPlayback)
        hooks_.openPlayback(path);
}

QString ThumbnailBrowser::selectedPath()
{
    const QModelIndexList selected = widgets_.list->selectionModel()
                                         ? widgets_.list->selectionModel()->selectedIndexes()
                                         : QModelIndexList();
    if (selected.isEmpty())
        return {};
    const QString name = model_->fileName(selected.first().row());
    if (name.isEmpty() || Unfinished(name))
        return {};
    return JoinPath(ListedFolder(), name);
}

void ThumbnailBrowser::OnDelete()
{
    const QString path = selectedPath();
    if (path.isEmpty())
        return;
    const QString note = hooks_.deleteNote ? hooks_.deleteNote(path) : QString();
    if (!messages_.askYesNo(QStringLiteral("Warning"),
                            QStringLiteral("Are you sure you want to delete this file? \n ") + path +
                                (note.isEmpty() ? QString() : QStringLiteral("\n") + note),
                            MessageIcon::Warning))
        return;
    if (QFile::remove(path)) {
        if (hooks_.deleted)
            hooks_.deleted(path);
        RefreshThumbnails();
    } else
        messages_.showMessage(path + QStringLiteral(" cannot be deleted"), MessageIcon::None);
}

void ThumbnailBrowser::OnThumbNailHide()
{
    // The caption names what the next click does: going from 0 to 1 hides the delete button and
    // offers "ThumbNail Show". The state is switched before the hooks run, as both receive the new
    // value.
    if (m_bThumbNailHide != 0) {
        widgets_.hideButton->setText(QStringLiteral("ThumbNail Hide"));
        m_bThumbNailHide = 0;
        widgets_.deleteButton->show();
    } else {
        widgets_.hideButton->setText(QStringLiteral("ThumbNail Show"));
        m_bThumbNailHide = 1;
        widgets_.deleteButton->hide();
    }
    if (hooks_.relayout)
        hooks_.relayout(m_bThumbNailHide);
    if (hooks_.storeThumbNailHide)
        hooks_.storeThumbNailHide(m_bThumbNailHide);
}

void ThumbnailBrowser::OpenSaveFolderInExplorer()
{
    // Always the save folder itself, also when auto-date is on.
    hooks_.openFolder(shared_.saveDir());
}

bool ThumbnailBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return QObject::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (watched == widgets_.saveFolder) {
        if (mouse->button() == Qt::LeftButton)
            OpenSaveFolderInExplorer();
        // False passes the event on to the label, whichever button was used.
        return false;
    }
    if (watched == widgets_.list->viewport()) {
        // The event's position is relative to the viewport, which is what indexAt expects.
        const QModelIndex index = widgets_.list->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton) {
            if (index.isValid())
                OnRowDoubleClicked(index.row());
            return false;
        }
        if (mouse->button() == Qt::RightButton) {
            // On a row: that row is selected and deleted after the question.
            // Elsewhere: nothing, whatever row is selected.
            if (index.isValid()) {
                // OnDelete works from the selection, so the row under the pointer has to be
                // selected before the call.
                widgets_.list->setCurrentIndex(index);
                OnDelete();
            }
            // True ends the event here, so the list does not handle the right double click as
            // well.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace divari
