#pragma once

#include "storage/FileSystemQuery.h"

#include <QString>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace divari {

// A drive of a given type and free space; remembers the paths asked about.
class FakeFileSystem final : public FileSystemQuery {
public:
    std::optional<DriveSpace> space(const QString &path) override
    {
        std::lock_guard lock(mutex_);
        asked.push_back(path);
        return DriveSpace{totalMB << 20, freeMB << 20, freeMB << 20};
    }
    std::optional<QString> fileSystemName(const QString &path) override
    {
        std::lock_guard lock(mutex_);
        asked.push_back(path);
        for (const auto &[folder, folderType] : typeUnder)
            if (path == folder || path.startsWith(folder + QLatin1Char('/')))
                return folderType;
        return type;
    }
    std::optional<int64_t> fileSize(const QString &) override { return fileBytes; }

    QString type = QStringLiteral("ext4");
    // Folders on drives of another type (a FAT32 stick), with what is in them.
    std::vector<std::pair<QString, QString>> typeUnder;
    uint64_t totalMB = 100000;
    uint64_t freeMB = 50000;
    std::optional<int64_t> fileBytes;
    std::vector<QString> asked;

private:
    std::mutex mutex_;
};

} // namespace divari
