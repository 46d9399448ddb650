/*
 * Builds the folder set from the XDG environment variables, then answers two questions from it:
 * which desktop file ids handle a MIME type, and where an id's file lies. associatedApplications
 * reads every mimeapps.list that listFiles names, in order of importance, and then each data
 * folder's mimeinfo.cache. It merges the lists, keeping only the first time each id appears.
 * desktopFilePath searches the same data folders' applications/ subfolders, and findIn lets a dash
 * in an id stand for a subfolder. Nothing is cached, so each call reads the files again.
 */
#include "desktop/MimeApps.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "desktop/DesktopKeyFile.h"

namespace
{
QString variable(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    // A variable that is set but empty counts as unset, so XDG_CONFIG_HOME="" gives home +
    // "/.config".
    return value.isEmpty() ? fallback : value;
}

QStringList folderList(const char* name, const QString& fallback)
{
    // "/a::/b:" gives ["/a", "/b"]. If every entry is relative, the result is an empty list and
    // the fallback is not used.
    QStringList folders = variable(name, fallback).split(u':', Qt::SkipEmptyParts);
    // Relative paths are invalid in these variables and are ignored.
    folders.removeIf([](const QString& folder) { return QDir::isRelativePath(folder); });
    return folders;
}

// The mimeapps.list files, the most important first.
QStringList listFiles(const XdgFolders& folders)
{
    // The folders go in the order config home, config dirs, data home/applications, data
    // dirs/applications. With desktops ["gnome"], the first two files are configHome +
    // "/gnome-mimeapps.list" and then configHome + "/mimeapps.list".
    QStringList bases{folders.configHome};
    bases += folders.configDirs;
    bases << folders.dataHome + QStringLiteral("/applications");
    for (const QString& dir : folders.dataDirs)
        bases << dir + QStringLiteral("/applications");
    QStringList files;
    for (const QString& base : bases) {
        for (const QString& desktop : folders.desktops)
            files << base + u'/' + desktop + QStringLiteral("-mimeapps.list");
        files << base + QStringLiteral("/mimeapps.list");
    }
    return files;
}

// The plain file name is tried first. After that, each dash from the left is tried as a subfolder
// boundary. For "a-b-c.desktop", the function looks in a/ for "b-c.desktop" (which may recurse
// into a/b/) and then in a-b/ for "c.desktop". The condition dash > 0 means a leading dash is
// never treated as a folder.
QString findIn(const QDir& dir, const QString& id)
{
    if (QFileInfo(dir.filePath(id)).isFile())
        return dir.filePath(id);
    for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
        QDir sub = dir;
        if (sub.cd(id.left(dash))) {
            const QString found = findIn(sub, id.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}
} // namespace

XdgFolders XdgFolders::fromEnvironment()
{
    const QString home = QDir::homePath();
    XdgFolders folders;
    folders.configHome = variable("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    folders.configDirs = folderList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders.dataHome = variable("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    folders.dataDirs = folderList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        folders.desktops << desktop.toLower();
    return folders;
}

QStringList associatedApplications(const QString& mimeType, const XdgFolders& folders)
{
    // Defaults are never filtered. A file's Removed Associations are added to the set only after
    // its Added Associations are read, so they exclude the added ids of less important files only.
    // The cache step below runs after every file has been read, so all removals apply to it.
    QStringList defaults;
    QStringList added;
    QSet<QString> removed;
    for (const QString& path : listFiles(folders)) {
        const DesktopKeyFile file = DesktopKeyFile::read(path);
        defaults += listValue(file.raw(QStringLiteral("Default Applications"), mimeType));
        for (const QString& id : listValue(file.raw(QStringLiteral("Added Associations"), mimeType)))
            if (!removed.contains(id))
                added << id;
        for (const QString& id : listValue(file.raw(QStringLiteral("Removed Associations"), mimeType)))
            removed.insert(id);
    }
    QStringList cached;
    QStringList dataDirs{folders.dataHome};
    dataDirs += folders.dataDirs;
    for (const QString& dir : dataDirs) {
        const DesktopKeyFile cache =
            DesktopKeyFile::read(dir + QStringLiteral("/applications/mimeinfo.cache"));
        for (const QString& id : listValue(cache.raw(QStringLiteral("MIME Cache"), mimeType)))
            if (!removed.contains(id))
                cached << id;
    }
    // The order is defaults, then added, then cached. removeDuplicates keeps the first occurrence,
    // so an id that is both a default and cached stays in its default position.
    QStringList all = defaults + added + cached;
    all.removeDuplicates();
    return all;
}

QString desktopFilePath(const QString& id, const XdgFolders& folders)
{
    // Only a bare ".desktop" name is accepted. A '/' would let the id reach outside applications/,
    // so such an id finds nothing.
    if (!id.endsWith(QStringLiteral(".desktop")) || id.contains(u'/'))
        return {};
    QStringList dataDirs{folders.dataHome};
    dataDirs += folders.dataDirs;
    // The first data folder that holds the id wins, starting with data home, even if a later
    // folder has a file of the same id.
    for (const QString& dir : dataDirs) {
        const QString found = findIn(QDir(dir + QStringLiteral("/applications")), id);
        if (!found.isEmpty())
            return found;
    }
    return {};
}
