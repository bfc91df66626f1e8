#include "library/ThumbnailModel.h"

#include "library/ThumbnailDecoder.h"
#include "platform/QueuedCall.h"

#include <QDir>
#include <QMetaObject>
#include <QSize>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace divari {

namespace {

// The decoding threads yield to the camera and the window.
constexpr int kDecoderNice = 5;

} // namespace

// The decoding threads and their queue of requests, newest first.
class ThumbnailLoader {
public:
    struct Job {
        uint64_t generation;
        int row;
        QString path;
        ThumbTab tab;
    };
    // Called on a decoding thread with the job's key once its thumbnail is in
    // the cache.
    using Done = std::function<void(const Job &, const ThumbKey &)>;

    ThumbnailLoader(int threads, std::size_t queueLimit, bool idleClass, ThumbnailCache &cache,
                    ThumbnailDecodeFn decode, Done done)
        : queueLimit_(queueLimit > 0 ? queueLimit : 1)
        , idleClass_(idleClass)
        , cache_(cache)
        , decode_(std::move(decode))
        , done_(std::move(done))
    {
        for (int i = 0; i < std::max(1, threads); ++i)
            threads_.emplace_back([this] { run(); });
    }

    ~ThumbnailLoader()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }

    // Returns the rows of requests dropped to make room.
    std::vector<int> push(Job job)
    {
        std::vector<int> dropped;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
            while (queue_.size() > queueLimit_) {
                dropped.push_back(queue_.front().row);
                queue_.pop_front();
            }
        }
        wake_.notify_one();
        return dropped;
    }

    // Drops waiting jobs for which `drop` holds; returns their rows.
    std::vector<int> dropIf(const std::function<bool(const Job &)> &drop)
    {
        std::vector<int> dropped;
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (drop(*it)) {
                dropped.push_back(it->row);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        return dropped;
    }

private:
    void run()
    {
        // Thumbnails take only time nobody else wants: the GUI thread and
        // the camera path must never wait for them on two cores. Per thread
        // on Linux; a lower nice value where the idle class is refused.
        sched_param idle{};
        if (!idleClass_ || pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kDecoderNice);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_)
                    return;
                job = std::move(queue_.back());
                queue_.pop_back();
            }
            const ThumbKey key = CurrentThumbKey(job.path);
            QImage image;
            if (!cache_.find(key, &image)) {
                try {
                    image = decode_(job.path, job.tab);
                } catch (...) {
                    // Whatever a decoding library throws, a file never ends
                    // the program: it shows as unreadable.
                    image = QImage();
                }
                cache_.insert(key, image.isNull() ? PlaceholderThumbnail() : image);
            }
            done_(job, key);
        }
    }

    const std::size_t queueLimit_;
    const bool idleClass_;
    ThumbnailCache &cache_;
    const ThumbnailDecodeFn decode_;
    const Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_; // newest at the back
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

ThumbnailModel::ThumbnailModel(ThumbnailModelOptions options, QObject *parent)
    : QAbstractListModel(parent)
    , cache_(std::make_unique<ThumbnailCache>(options.cacheCapacity))
{
    ThumbnailDecodeFn decode = options.decode ? std::move(options.decode) : DecodeThumbnail;
    loader_ = std::make_unique<ThumbnailLoader>(
        options.threads, options.queueLimit, options.idleClass, *cache_, std::move(decode),
        [this](const ThumbnailLoader::Job &job, const ThumbKey &key) {
            // The loader is joined before this object goes, so `this` is
            // alive here; the queued call is dropped if it goes first.
            PostQueued(this, [this, generation = job.generation, row = job.row, key] {
                deliver(generation, row, key);
            });
        });
}

ThumbnailModel::~ThumbnailModel()
{
    loader_.reset();
}

void ThumbnailModel::setFiles(const QString &folder, const QStringList &names, ThumbTab tab)
{
    beginResetModel();
    ++generation_;
    loader_->dropIf([](const ThumbnailLoader::Job &) { return true; });
    pending_.clear();
    delivered_.clear();
    folder_ = folder;
    names_ = names;
    tab_ = tab;
    endResetModel();
}

QString ThumbnailModel::fileName(int row) const
{
    if (row < 0 || row >= names_.size())
        return {};
    return names_.at(row);
}

QString ThumbnailModel::filePath(int row) const
{
    if (row < 0 || row >= names_.size())
        return {};
    return folder_ + QLatin1Char('/') + names_.at(row);
}

void ThumbnailModel::setMarkLookup(MarkLookup lookup)
{
    markOf_ = std::move(lookup);
    marksChanged();
}

void ThumbnailModel::marksChanged()
{
    if (!names_.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(names_.size()) - 1), {Qt::DecorationRole});
}

void ThumbnailModel::markChanged(const QString &path)
{
    for (int row = 0; row < names_.size(); ++row) {
        if (QDir::cleanPath(filePath(row)) != QDir::cleanPath(path))
            continue;
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed, {Qt::DecorationRole});
    }
}

void ThumbnailModel::keepRequestsWithin(int first, int last)
{
    const uint64_t generation = generation_;
    for (int row : loader_->dropIf([&](const ThumbnailLoader::Job &job) {
             return job.generation != generation || job.row < first || job.row > last;
         }))
        pending_.erase(row);
}

int ThumbnailModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant ThumbnailModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= names_.size())
        return {};
    switch (role) {
    case Qt::SizeHintRole:
        return QSize(kThumbAreaWidth, kThumbAreaHeight);
    case Qt::DecorationRole: {
        const int row = index.row();
        auto it = delivered_.find(row);
        QImage image;
        const ThumbnailMark mark = markOf_ ? markOf_(QDir::cleanPath(filePath(row))) : ThumbnailMark::None;
        if (it != delivered_.end() && cache_->find(it->second, &image))
            return WithThumbnailMark(image, mark);
        request(row);
        return WithThumbnailMark(PlaceholderThumbnail(), mark);
    }
    default:
        return {};
    }
}

void ThumbnailModel::request(int row) const
{
    if (!pending_.insert(row).second)
        return;
    for (int dropped :
         loader_->push({generation_, row, filePath(row), tab_}))
        pending_.erase(dropped);
}

void ThumbnailModel::deliver(uint64_t generation, int row, const ThumbKey &key)
{
    if (generation != generation_ || row >= names_.size())
        return;
    pending_.erase(row);
    delivered_[row] = key;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole});
    emit thumbnailReady(row);
}

} // namespace divari
