#pragma once

#include <optional>

#include "desktop/DesktopEntry.h"
#include "desktop/MimeApps.h"

// The program that the desktop opens a MIME type's things with (x-scheme-handler/mailto, say): the
// first associated application (see associatedApplications) whose desktop entry can be started (see
// launchCommand), with the url to open where one is given. An id whose file in the most important
// folder is unusable (Hidden, say) is not looked for further down: that file stands for the id. nullopt
// when there is none.
std::optional<LaunchCommand> schemeHandler(const QString& mimeType, const XdgFolders& folders,
                                           const QString& url = {});

// Starts the command as a process of its own, directly (no shell), in a session of its own, and
// returns at once; whether it could be started.
bool startDetached(const LaunchCommand& command);
