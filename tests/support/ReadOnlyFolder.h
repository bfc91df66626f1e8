// Makes a folder, or a single file, unwritable for the life of the object, for
// root as well as for a user. Root ignores file modes, so as root the path gets
// a read-only bind mount of itself inside the process's private mount namespace
// (writes fail with EROFS); a user loses its write bits (EACCES). A file in
// the folder may be kept writable. When the path cannot be made read-only, or
// still takes a write, the test fails: it never goes on quietly with a
// writable path.
#pragma once

#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace divari::test {

class ReadOnlyFolder {
public:
    // `keepWritable`: a file inside the folder that still takes writes.
    explicit ReadOnlyFolder(const QString &path, const QString &keepWritable = QString())
        : path_(QFile::encodeName(path)), keep_(QFile::encodeName(keepWritable))
    {
        ok_ = (geteuid() == 0 ? mountReadOnly() : dropWriteBits()) && checkWrites();
    }
    ~ReadOnlyFolder()
    {
        if (mounted_ && umount2(path_.constData(), MNT_DETACH) != 0)
            fail("unmount", path_);
        if (keepMounted_ && umount2(keep_.constData(), MNT_DETACH) != 0)
            fail("unmount", keep_);
        if (modeChanged_ && chmod(path_.constData(), mode_) != 0)
            fail("chmod back", path_);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // False when the test has already been failed for it.
    bool ok() const { return ok_; }
    // What a write under the path fails with: EROFS as root, EACCES for a user.
    int writeError() const { return writeError_; }

private:
    bool mountReadOnly()
    {
        if (!InPrivateMountNamespace()) {
            ADD_FAILURE() << "as root only a mount makes " << path_.constData()
                          << " read-only, and this process has no private mount namespace";
            return false;
        }
        // The kept file gets a writable mount of its own, which the folder's
        // recursive bind takes along.
        if (!keep_.isEmpty()) {
            if (mount(keep_.constData(), keep_.constData(), nullptr, MS_BIND, nullptr) != 0)
                return fail("bind mount", keep_);
            keepMounted_ = true;
        }
        if (mount(path_.constData(), path_.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return fail("bind mount", path_);
        mounted_ = true;
        // The remount sets all of the bind's flags: keep those it came with.
        unsigned long kept = 0;
        struct statvfs fs {};
        if (statvfs(path_.constData(), &fs) == 0) {
            const std::pair<unsigned long, unsigned long> flags[] = {
                {ST_NOSUID, MS_NOSUID},     {ST_NODEV, MS_NODEV},
                {ST_NOEXEC, MS_NOEXEC},     {ST_NOATIME, MS_NOATIME},
                {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
            for (const auto &[st, ms] : flags)
                if (fs.f_flag & st)
                    kept |= ms;
        }
        if (mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept,
                  nullptr) != 0)
            return fail("read-only remount", path_);
        writeError_ = EROFS;
        return true;
    }

    bool dropWriteBits()
    {
        struct stat st {};
        if (stat(path_.constData(), &st) != 0)
            return fail("stat", path_);
        mode_ = st.st_mode & 07777;
        if (chmod(path_.constData(), mode_ & ~mode_t(0222)) != 0)
            return fail("chmod", path_);
        modeChanged_ = true;
        writeError_ = EACCES;
        return true;
    }

    // The writes the tests count on failing: a new file in the folder, or
    // the file opened for writing; and the kept file still opens for writing.
    bool checkWrites()
    {
        if (!keep_.isEmpty()) {
            const int fd = open(keep_.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return fail("opening for writing", keep_);
            close(fd);
        }
        struct stat st {};
        if (stat(path_.constData(), &st) != 0)
            return fail("stat", path_);
        const bool folder = S_ISDIR(st.st_mode);
        const QByteArray probe = folder ? path_ + "/.read-only-probe" : path_;
        const int fd = open(probe.constData(),
                            folder ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC : O_WRONLY | O_CLOEXEC,
                            0600);
        if (fd >= 0) {
            close(fd);
            if (folder)
                unlink(probe.constData());
            ADD_FAILURE() << path_.constData() << " still takes writes";
            return false;
        }
        if (errno != writeError_) {
            ADD_FAILURE() << "a write under " << path_.constData() << " fails with "
                          << std::strerror(errno) << ", not " << std::strerror(writeError_);
            return false;
        }
        return true;
    }

    static bool fail(const char *what, const QByteArray &path)
    {
        const int error = errno;
        ADD_FAILURE() << what << " " << path.constData() << ": " << std::strerror(error);
        return false;
    }

    QByteArray path_;
    QByteArray keep_;
    bool ok_ = false;
    bool mounted_ = false;
    bool keepMounted_ = false;
    bool modeChanged_ = false;
    mode_t mode_ = 0;
    int writeError_ = 0;
};

} // namespace divari::test
