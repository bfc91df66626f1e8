#pragma once

#include "library/FolderScan.h"
#include "library/ThumbnailModel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QTabWidget;

namespace divari {

class MessageService;
struct SharedState;

// The window's controls the browser works with; they stay the window's.
struct ThumbnailWidgets {
    QLabel *fileName = nullptr;       // 1022
    QTabWidget *tabs = nullptr;       // 1016, "Picture" and "Record"
    QListView *list = nullptr;        // 1005
    QPushButton *hideButton = nullptr; // 1023
    QPushButton *deleteButton = nullptr; // 1028
    QLabel *saveFolder = nullptr;     // 1019
};

// What the browser asks of the rest of the program.
struct ThumbnailHooks {
    // The folder listed, opened from and deleted from: the save folder, or
    // today's date folder when auto-date is on.
    std::function<QString()> currentFolder;
    // The name of the recording whose file is being written or, after its
    // stop, closed (m_RecordName); empty when none. Until its index is
    // written it is not listed, opened or deleted.
    std::function<QString()> recordName;
    // m_bPlayerOpen: a recording plays in the playback window.
    std::function<bool()> playerOpen;
    // Opens a still or a recording in the playback window.
    std::function<void(const QString &path)> openPlayback;
    // The panel was hidden or shown (the new m_bThumbNailHide): the window
    // measures its client area and lays itself out again.
    std::function<void(int32_t thumbNailHide)> relayout;
    // Keeps the new panel state for the next start ("ThumbNail_Hide"),
    // quietly: the panel has already changed.
    std::function<void(int32_t thumbNailHide)> storeThumbNailHide;
    // Shows a folder in the desktop's file manager. Empty: QDesktopServices.
    std::function<void(const QString &folder)> openFolder;
    // A line added to the question before a file is deleted (why it should
    // be kept, say); empty: the plain question.
    std::function<QString(const QString &path)> deleteNote;
    // The file at `path` was deleted.
    std::function<void(const QString &path)> deleted;
};

// The behaviour of the thumbnail panel: the file list of the current folder,
// the tabs, opening and deleting files, hiding the panel and opening the save
// folder. Lives on the GUI thread; only RefreshThumbnails() may be called from
// any thread.
class ThumbnailBrowser final : public QObject {
    Q_OBJECT
public:
    ThumbnailBrowser(const ThumbnailWidgets &widgets, ThumbnailHooks hooks, SharedState &shared,
                     MessageService &messages,
                     ThumbnailModelOptions modelOptions = {}, QObject *parent = nullptr);
    ~ThumbnailBrowser() override;

    // Rebuilds the list on the GUI thread. Any number of calls before the
    // rebuild runs make one rebuild.
    void RefreshThumbnails();

    // The panel state loaded at start ("ThumbNail_Hide").
    void setThumbNailHide(int32_t hide) { m_bThumbNailHide = hide; }
    int32_t thumbNailHide() const { return m_bThumbNailHide; }
    int32_t thumbTab() const { return m_nThumbTab; }

    ThumbnailModel &model() { return *model_; }
    // Rebuilds done so far.
    int rebuildCount() const { return rebuildCount_; }

    // The path of the selected row; empty when none is selected or its
    // recording is not closed yet.
    QString selectedPath();

    // The handlers of the panel's controls, also reachable directly.
    void OnTabChanged(int index);
    void OnRowClicked(int row);
    void OnRowDoubleClicked(int row);
    void OnDelete();
    void OnThumbNailHide();
    void OpenSaveFolderInExplorer();

signals:
    // After every rebuild, with the number of rows.
    void rebuilt(int rows);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Rebuild();
    QString ListedFolder() const;
    // The row's file is a recording not yet closed: the list is rebuilt
    // without it instead.
    bool Unfinished(const QString &name);
    void KeepVisibleRequests();

    ThumbnailWidgets widgets_;
    QPointer<QListView> list_; // may go before the browser
    ThumbnailHooks hooks_;
    SharedState &shared_;
    MessageService &messages_;
    std::unique_ptr<ThumbnailModel> model_;

    int32_t m_bThumbNailHide = 0;
    int32_t m_nThumbTab = 0;
    std::atomic<bool> rebuildPosted_{false};
    bool rebuilding_ = false;
    int rebuildCount_ = 0;
};

} // namespace divari
