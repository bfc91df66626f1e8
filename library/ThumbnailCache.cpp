/*
 * Keeps thumbnails in a list ordered by last use, with a hash map from key to list position, so
 * that finding one and moving it to the front need no search through the list. Both containers
 * change together under one mutex, and each map entry points to a live list entry.
 */
#include "library/ThumbnailCache.h"

#include <QFile>
#include <QHash>

#include <set>

#include <sys/stat.h>

namespace divari {

ThumbKey CurrentThumbKey(const QString &path)
{
    ThumbKey key{path, -1, -1};
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) == 0) {
        key.size = static_cast<int64_t>(info.st_size);
        // Whole nanoseconds: 2 s and 5 ns give 2000000005, so two writes within one second can
        // still get different keys.
        key.mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000
                      + static_cast<int64_t>(info.st_mtim.tv_nsec);
    }
    return key;
}

std::size_t ThumbnailCache::KeyHash::operator()(const ThumbKey &key) const
{
    std::size_t hash = qHash(key.path);
    hash ^= std::hash<int64_t>()(key.size) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    hash ^= std::hash<int64_t>()(key.mtimeNs) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

// A capacity of 0 becomes 1, otherwise insert would drop the entry it had just added.
ThumbnailCache::ThumbnailCache(std::size_t capacity)
    : capacity_(capacity > 0 ? capacity : 1)
{
}

bool ThumbnailCache::find(const ThumbKey &key, QImage *image)
{
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end())
        return false;
    // splice relinks the node without copying it, so the iterator stored in index_ stays valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    *image = it->second->image;
    return true;
}

void ThumbnailCache::insert(const ThumbKey &key, const QImage &image)
{
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
        it->second->image = image;
        entries_.splice(entries_.begin(), entries_, it->second);
        return;
    }
    entries_.push_front({key, image});
    index_.emplace(key, entries_.begin());
    while (entries_.size() > capacity_) {
        // The map entry goes first, because its key is read from the list entry that pop_back
        // destroys.
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

void ThumbnailCache::clear()
{
    std::lock_guard lock(mutex_);
    index_.clear();
    entries_.clear();
}

std::size_t ThumbnailCache::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ThumbnailCache::bytes() const
{
    std::lock_guard lock(mutex_);
    // Copies of a QImage that share pixels have the same cacheKey, so only the first of them adds
    // its size.
    std::set<qint64> counted;
    std::size_t total = 0;
    for (const Entry &entry : entries_)
        if (counted.insert(entry.image.cacheKey()).second)
            total += static_cast<std::size_t>(entry.image.sizeInBytes());
    return total;
}

} // namespace divari
