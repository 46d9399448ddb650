/*
 * Finds the program that opens a MIME type by walking the associated desktop ids in order of
 * preference. An id with no file is skipped, and the first launchable entry wins. startDetached
 * then runs such a command as its own process without waiting for it.
 */
#include "desktop/SchemeHandler.h"

#include <QProcess>

std::optional<LaunchCommand> schemeHandler(const QString& mimeType, const XdgFolders& folders,
                                           const QString& url)
{
    for (const QString& id : associatedApplications(mimeType, folders)) {
        const QString path = desktopFilePath(id, folders);
        if (path.isEmpty())
            continue;
        // An id whose file cannot be launched is not searched for in lower folders. The next id is
        // tried instead.
        if (std::optional<LaunchCommand> command = launchCommand(path, url))
            return command;
    }
    return std::nullopt;
}

bool startDetached(const LaunchCommand& command)
{
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(command.folder);
    // Standard input comes from the null device, so the started program never reads this program's
    // input.
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}
