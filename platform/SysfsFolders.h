#pragma once

#include <string>
#include <vector>

namespace divari {

// The names in a folder, "." and ".." left out; empty when it cannot be read.
// Device lookups walk sysfs with these through their operations tables.
std::vector<std::string> ListFolder(const std::string &folder);

// The path with every link followed; empty when it does not exist.
std::string ResolvePath(const std::string &path);

} // namespace divari
