#include "platform/core/UserFolder.h"

#include <cstdlib>

std::string userConfigHome()
{
    // Relative values are invalid by the base directory rules and are ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.config";
    return {};
}

std::string userDataFolder()
{
    const std::string home = userConfigHome();
    return home.empty() ? std::string() : home + "/brevkig";
}
