#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class DesktopKeyFile;

// How a desktop entry starts its program, with nothing to open or with one address: the program's full
// path, its arguments, and the folder to run it in.
struct LaunchCommand
{
    QString program;
    QStringList arguments;
    QString folder;

    bool operator==(const LaunchCommand&) const = default;
};

// The command of the desktop entry in the file at `path` (read by launchCommand(path)), or nullopt when
// the entry cannot be started that way: it has no [Desktop Entry] group, is Hidden, runs in a terminal
// (Terminal=true; there is no terminal to give it), its TryExec names no executable found, its Exec
// does not parse (see execArguments), or the program of its Exec is not found. A program named
// without a path is looked up in PATH; the folder is the entry's Path, else the home folder. A
// non-empty url is the address to open (ExecFields::url).
std::optional<LaunchCommand> launchCommand(const DesktopKeyFile& entry, const QString& path,
                                           const QString& url = {});
std::optional<LaunchCommand> launchCommand(const QString& path, const QString& url = {});
