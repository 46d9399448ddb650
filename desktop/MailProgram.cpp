/*
 * Finds the user's mail program as the desktop's handler of mailto addresses, started with no
 * address.
 */
#include "desktop/MailProgram.h"

std::optional<LaunchCommand> mailProgram(const XdgFolders& folders)
{
    return schemeHandler(QStringLiteral("x-scheme-handler/mailto"), folders);
}
