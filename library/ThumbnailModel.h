#pragma once

#include "library/FolderScan.h"
#include "library/ThumbnailCache.h"
#include "library/ThumbnailMark.h"

#include <QAbstractListModel>
#include <QImage>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace divari {

class ThumbnailLoader;

// Makes the thumbnail of a file (null when it cannot be decoded). Runs on a
// decoding thread.
using ThumbnailDecodeFn = std::function<QImage(const QString &path, ThumbTab tab)>;

struct ThumbnailModelOptions {
    // Decoding threads. Two at most on this machine's two cores: the camera
    // path keeps its share, and the threads run at a lower priority.
    int threads = 2;
    // 128 thumbnails of 246 x 139 RGB32 (133.6 KiB each): about 17 MiB.
    std::size_t cacheCapacity = 128;
    // Rows waiting to be decoded; beyond this the oldest request is dropped
    // (the view asks again when it paints the row again).
    std::size_t queueLimit = 32;
    ThumbnailDecodeFn decode; // empty: DecodeThumbnail
    // The decoding threads take only idle time (SCHED_IDLE). Tests that wait
    // for real decodes on a busy machine turn it off: there the threads keep
    // the normal class at a lower priority.
    bool idleClass = true;
};

// The rows of the thumbnail list: one per file name, no text, the thumbnail
// as decoration. A row's thumbnail is decoded on first request on a decoding
// thread, newest request first; until it arrives the row shows the white
// placeholder, and dataChanged() tells the view when it is there.
class ThumbnailModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ThumbnailModel(ThumbnailModelOptions options = {}, QObject *parent = nullptr);
    ~ThumbnailModel() override;

    // Replaces the rows: the names of `folder` listed under `tab`.
    void setFiles(const QString &folder, const QStringList &names, ThumbTab tab);

    const QString &folder() const { return folder_; }
    ThumbTab tab() const { return tab_; }
    // Empty for a row that does not exist.
    QString fileName(int row) const;
    QString filePath(int row) const;

    // Drops waiting requests for rows outside first..last (the rows on
    // screen), so that scrolling decodes only what is still to be seen.
    void keepRequestsWithin(int first, int last);

    // How a file's send stands, drawn into its thumbnail; none: no marks.
    // Asked with the row's path cleaned (QDir::cleanPath).
    using MarkLookup = std::function<ThumbnailMark(const QString &path)>;
    void setMarkLookup(MarkLookup lookup);
    // The mark of the file at `path` changed: its row is drawn again.
    void markChanged(const QString &path);
    // Every mark may have changed.
    void marksChanged();

    // Rows requested and not yet delivered.
    std::size_t pendingCount() const { return pending_.size(); }
    const ThumbnailCache &cache() const { return *cache_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    // A row's thumbnail has arrived (also emitted as dataChanged()).
    void thumbnailReady(int row);

private:
    void request(int row) const;
    void deliver(uint64_t generation, int row, const ThumbKey &key);

    QStringList names_;
    QString folder_;
    ThumbTab tab_ = ThumbTab::Picture;
    uint64_t generation_ = 0;
    std::unique_ptr<ThumbnailCache> cache_;
    // GUI thread only: rows asked for and not yet delivered, and the key each
    // delivered row's thumbnail is cached under.
    mutable std::unordered_set<int> pending_;
    std::unordered_map<int, ThumbKey> delivered_;
    std::unique_ptr<ThumbnailLoader> loader_;
    MarkLookup markOf_;
};

} // namespace divari
