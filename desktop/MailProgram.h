#pragma once

#include <optional>

#include "desktop/DesktopEntry.h"
#include "desktop/MimeApps.h"
#include "desktop/SchemeHandler.h"

// The user's mail program: the handler of mailto: addresses (see schemeHandler), started with nothing
// to open. nullopt when there is none.
std::optional<LaunchCommand> mailProgram(const XdgFolders& folders = XdgFolders::fromEnvironment());
