#include "platform/core/UserFolder.h"

#include <cstdlib>

namespace
{
// The XDG Base Directory rule, in one place for every base folder the program uses: the variable's
// value when it is an absolute path (a relative one is invalid and ignored), else $HOME followed by
// underHome when HOME is absolute.
std::string baseFolder(const char* variable, const char* underHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/" + underHome;
    return {};
}
} // namespace

std::string userConfigHome()
{
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::string userCacheHome()
{
    return baseFolder("XDG_CACHE_HOME", ".cache");
}

std::string userDataFolder()
{
    const std::string home = userConfigHome();
    return home.empty() ? std::string() : home + "/brevkig";
}
