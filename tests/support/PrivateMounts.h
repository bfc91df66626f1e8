// A test process run as root takes a mount namespace of its own with every
// mount private (TestMain), so whatever a test mounts never shows outside the
// process. TestMain leaves the namespace's id in an environment variable;
// helpers compare it with their own before they mount anything.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace divari::test {

inline constexpr const char *kPrivateMountsVariable = "DIVARI_TEST_PRIVATE_MOUNTS";

// Such as "mnt:[4026531832]"; empty when it cannot be read.
inline std::string MountNamespaceId()
{
    char link[64] = {};
    const ssize_t length = readlink("/proc/self/ns/mnt", link, sizeof link - 1);
    return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
}

// Whether this process is in the private namespace TestMain made (a child
// process inherits it with the variable).
inline bool InPrivateMountNamespace()
{
    const char *made = std::getenv(kPrivateMountsVariable);
    const std::string id = MountNamespaceId();
    return made != nullptr && !id.empty() && id == made;
}

} // namespace divari::test
