/*
 * Reads folder names and follows links with plain POSIX calls, turning a folder or path that
 * cannot be opened or resolved into an empty result.
 */
#include "platform/SysfsFolders.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>

namespace divari {

std::vector<std::string> ListFolder(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        // readdir gives no fixed order, so a caller that needs one must sort.
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::string ResolvePath(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace divari
