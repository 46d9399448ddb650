#pragma once

#include <optional>

#include "desktop/DesktopEntry.h"
#include "desktop/MimeApps.h"

// The user's mail program: the first application registered for mailto: addresses whose desktop entry
// can be started with nothing to open (see associatedApplications and launchCommand). An id whose file
// in the most important folder is unusable (Hidden, say) is not looked for further down: that file
// stands for the id. nullopt when there is none.
std::optional<LaunchCommand> mailProgram(const XdgFolders& folders = XdgFolders::fromEnvironment());

// Starts the command as a process of its own, directly (no shell), and returns at once; whether it
// could be started.
bool startDetached(const LaunchCommand& command);
