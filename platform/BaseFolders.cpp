/*
 * Returns the variable's value if it is absolute, else an absolute $HOME joined to underHome;
 * anything else yields empty.
 */
#include "platform/BaseFolders.h"

#include <cstdlib>

std::string baseFolder(const char* variable, const char* underHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/" + underHome;
    return {};
}
