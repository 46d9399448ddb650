#pragma once

#include <map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The freedesktop key files (desktop entries, mimeapps.list, mimeinfo.cache): "[Group]" headers and
// "Key=Value" lines, "#" comments. Read from bytes as UTF-8; a line that is neither is skipped, as the
// readers of these files do, so that one odd line does not lose the rest of a user's file.
class DesktopKeyFile
{
public:
    using Entries = std::vector<std::pair<QString, QString>>;

    static DesktopKeyFile parse(const QByteArray& bytes);
    // Reads the file; an unreadable or missing file reads as empty.
    static DesktopKeyFile read(const QString& path);

    bool hasGroup(const QString& group) const { return m_groups.count(group) > 0; }
    // The group's keys in file order (a key given twice in a group keeps its first value).
    const Entries& group(const QString& group) const;
    // The value as written (no escapes undone), or a null string.
    QString raw(const QString& group, const QString& key) const;

private:
    std::map<QString, Entries> m_groups;
};

// A string value with its escapes undone: \s, \n, \t, \r and \\. A backslash before anything else is
// kept as it is.
QString unescapeValue(const QString& raw);

// A list value ("a;b;c;", with "\;" for a semicolon inside an item) as its items; empty items dropped.
QStringList listValue(const QString& raw);
