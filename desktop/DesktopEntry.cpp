/*
 * Turns a desktop entry into the command that starts its program. It first checks the [Desktop
 * Entry] group and its Hidden, Terminal and TryExec keys. It then expands Exec through
 * execArguments with the translated name, the icon, the entry's path and the address, resolves the
 * program to an executable file, and picks the folder to run in. Values are unescaped before use.
 * The path overload reads the file first, so a missing file has no group and gives nullopt.
 */
#include "desktop/DesktopEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include "desktop/DesktopExec.h"
#include "desktop/DesktopKeyFile.h"

namespace
{
const QString kGroup = QStringLiteral("Desktop Entry");

bool isTrue(const QString& raw)
{
    // Only these two spellings count as true, so "True", "yes" or a missing key count as false.
    return raw == QStringLiteral("true") || raw == QStringLiteral("1");
}

// The value for the user's language: key[ll_CC], then key[ll], then key.
QString localized(const DesktopKeyFile& entry, const QString& key)
{
    // For a locale of "da_DK", Name[da_DK] is tried, then Name[da], then plain Name.
    const QString locale = QLocale::system().name();
    for (const QString& tag : {locale, locale.section(u'_', 0, 0)}) {
        const QString value = entry.raw(kGroup, key + u'[' + tag + u']');
        // An empty tag would look up "key[]", so it is skipped. A translation that is present but
        // empty is not null, so it still wins over the plain key.
        if (!tag.isEmpty() && !value.isNull())
            return unescapeValue(value);
    }
    return unescapeValue(entry.raw(kGroup, key));
}

QString executable(const QString& name)
{
    // A name with a slash must be an absolute path to an executable regular file; a relative path
    // such as "bin/x" gives an empty string.
    if (name.contains(u'/')) {
        const QFileInfo file(name);
        return file.isAbsolute() && file.isFile() && file.isExecutable() ? name : QString();
    }
    // A bare name is looked up in PATH.
    return QStandardPaths::findExecutable(name);
}
} // namespace

std::optional<LaunchCommand> launchCommand(const DesktopKeyFile& entry, const QString& path,
                                           const QString& url)
{
    if (!entry.hasGroup(kGroup) || isTrue(entry.raw(kGroup, QStringLiteral("Hidden"))) ||
        isTrue(entry.raw(kGroup, QStringLiteral("Terminal"))))
        return std::nullopt;
    const QString tryExec = unescapeValue(entry.raw(kGroup, QStringLiteral("TryExec")));
    // An empty TryExec means there is nothing to check.
    if (!tryExec.isEmpty() && executable(tryExec).isEmpty())
        return std::nullopt;
    // The entry's own file path fills %k.
    const ExecFields fields{localized(entry, QStringLiteral("Name")),
                            unescapeValue(entry.raw(kGroup, QStringLiteral("Icon"))), path, url};
    const std::optional<QStringList> args =
        execArguments(unescapeValue(entry.raw(kGroup, QStringLiteral("Exec"))), fields);
    if (!args)
        return std::nullopt;
    LaunchCommand command;
    // front() exists and is non-empty, because execArguments returns nullopt otherwise.
    command.program = executable(args->front());
    if (command.program.isEmpty())
        return std::nullopt;
    command.arguments = args->mid(1);
    command.folder = unescapeValue(entry.raw(kGroup, QStringLiteral("Path")));
    // An entry without a Path key runs in the home folder.
    if (command.folder.isEmpty())
        command.folder = QDir::homePath();
    return command;
}

std::optional<LaunchCommand> launchCommand(const QString& path, const QString& url)
{
    return launchCommand(DesktopKeyFile::read(path), path, url);
}
