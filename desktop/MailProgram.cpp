#include "desktop/MailProgram.h"

#include <QProcess>

std::optional<LaunchCommand> mailProgram(const XdgFolders& folders)
{
    for (const QString& id : associatedApplications(QStringLiteral("x-scheme-handler/mailto"), folders)) {
        const QString path = desktopFilePath(id, folders);
        if (path.isEmpty())
            continue;
        if (std::optional<LaunchCommand> command = launchCommand(path))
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
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}
