#pragma once

#include <QString>

namespace divari {

// Checks the drive that holds the save folder and warns the user.
class SaveDriveChecker {
public:
    virtual ~SaveDriveChecker() = default;
    virtual void CheckSaveDrive(const QString &saveDir) = 0;
};

// The JPEG writer thread's save step: writes the held frame.
class StillWriter {
public:
    virtual ~StillWriter() = default;
    // Saves the held frame and clears the request.
    virtual void SaveHeldFrame() = 0;
};


} // namespace divari
