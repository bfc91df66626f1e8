#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

namespace divari {

// A file as it was when its thumbnail was made: a file replaced under the
// same name gets a new key.
struct ThumbKey {
    QString path;
    int64_t size = -1;
    int64_t mtimeNs = -1;

    bool operator==(const ThumbKey &) const = default;
};

// The key of a file now; size and time stay -1 when it cannot be read.
ThumbKey CurrentThumbKey(const QString &path);

// Thumbnails by key, the least recently used dropped beyond `capacity`
// entries. Shared by the decoding threads and the GUI thread.
class ThumbnailCache {
public:
    explicit ThumbnailCache(std::size_t capacity);

    bool find(const ThumbKey &key, QImage *image);
    void insert(const ThumbKey &key, const QImage &image);
    void clear();

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const;
    // Pixel memory held; images shared between entries (the placeholder)
    // count once.
    std::size_t bytes() const;

private:
    struct KeyHash {
        std::size_t operator()(const ThumbKey &key) const;
    };
    struct Entry {
        ThumbKey key;
        QImage image;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<ThumbKey, std::list<Entry>::iterator, KeyHash> index_;
};

} // namespace divari
