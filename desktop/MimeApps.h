#pragma once

#include <QString>
#include <QStringList>

// The folders that the freedesktop base-directory rules give, and the desktops the session names.
struct XdgFolders
{
    QString configHome;
    QStringList configDirs;
    QString dataHome;
    QStringList dataDirs;
    // XDG_CURRENT_DESKTOP's names, lower-cased, in order.
    QStringList desktops;

    // From XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME, XDG_DATA_DIRS and XDG_CURRENT_DESKTOP, with
    // the XDG Base Directory defaults for those unset or empty.
    static XdgFolders fromEnvironment();
};

// The desktop file ids of the applications for a MIME type (x-scheme-handler/mailto, say), the most
// wanted first, by the MIME applications associations rules: the "Default Applications" of the
// mimeapps.list files (each folder's desktop-specific file before its plain one; the folders in the
// order config home, config dirs, data home/applications, data dirs/applications), then their "Added
// Associations" in the same order, then the applications' own claims in each data folder's
// mimeinfo.cache. An id that a more important file lists under "Removed Associations" is left out of
// the later two. Each id comes once; whether it is installed is not looked at here.
QStringList associatedApplications(const QString& mimeType, const XdgFolders& folders);

// The file of a desktop file id: in the first of data home and data dirs whose applications/ holds it
// (a "-" in the id may stand for a subfolder: "kde4-kmail.desktop" is also kde4/kmail.desktop). Empty when
// none has it.
QString desktopFilePath(const QString& id, const XdgFolders& folders);
