#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <functional>

namespace divari {

// Stand-ins for the desktop's folder chooser and file manager: a window test
// never opens them, and one that reaches them without setting its own fails.
inline std::function<QString()> UnexpectedFolderChooser()
{
    return [] {
        ADD_FAILURE() << "the folder chooser opened; the test set none";
        return QString();
    };
}

inline std::function<void(const QString &)> UnexpectedFolderOpener()
{
    return [](const QString &folder) {
        ADD_FAILURE() << "the file manager was asked to show " << folder.toStdString()
                      << "; the test set no folder opener";
    };
}

} // namespace divari
