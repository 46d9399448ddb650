/*
 * Parses freedesktop key files line by line into a map from each group name to its key/value pairs
 * in file order, and looks values up in that map. Values are kept exactly as written.
 * unescapeValue and listValue undo the escapes only when a value is read, and listValue also
 * splits lists at their semicolons.
 */
#include "desktop/DesktopKeyFile.h"

#include <QFile>
#include <QStringList>

DesktopKeyFile DesktopKeyFile::parse(const QByteArray& bytes)
{
    DesktopKeyFile file;
    // `current` stays null until the first well-formed header, so key lines before any group are
    // dropped.
    Entries* current = nullptr;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        // trimmed() also removes the '\r' that ends each line of a CRLF file.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // After a header without a closing bracket, key lines are dropped until the next good
            // header.
            if (!line.endsWith(u']')) {
                current = nullptr;
                continue;
            }
            // operator[] creates the group or reuses it, so a group header given twice adds to one
            // list. The pointer stays valid because inserting into a std::map never moves existing
            // values.
            current = &file.m_groups[line.mid(1, line.size() - 2)];
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // indexOf gives -1 when there is no '=' and 0 when the key is empty; both lines are
        // skipped.
        if (!current || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Existing keys are scanned so that a later duplicate key in the group is ignored.
        bool known = false;
        for (const auto& [k, v] : *current)
            known = known || k == key;
        if (!known)
            current->emplace_back(key, line.mid(equals + 1).trimmed());
    }
    return file;
}

DesktopKeyFile DesktopKeyFile::read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty object, for which hasGroup is false.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

const DesktopKeyFile::Entries& DesktopKeyFile::group(const QString& group) const
{
    // A static empty list lets a missing group return a reference that stays valid.
    static const Entries none;
    const auto it = m_groups.find(group);
    return it == m_groups.end() ? none : it->second;
}

QString DesktopKeyFile::raw(const QString& group, const QString& key) const
{
    for (const auto& [k, v] : this->group(group))
        if (k == key)
            return v;
    // A null string tells "key absent" apart from a key that is present with an empty value.
    return {};
}

QString unescapeValue(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else
            out += QString(c) + next;
    }
    return out;
}

QStringList listValue(const QString& raw)
{
    QStringList items;
    QString item;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // "\;" becomes a plain ';' before unescapeValue runs. "a\;b;c;" yields "a;b", "c" and a
        // trailing empty item.
        if (raw[i] == u'\\' && i + 1 < raw.size() && raw[i + 1] == u';') {
            item += u';';
            ++i;
        } else if (raw[i] == u';') {
            items << unescapeValue(item);
            item.clear();
        } else {
            item += raw[i];
        }
    }
    items << unescapeValue(item);
    // Qt treats null and empty strings as equal, so this drops every empty item, including the one
    // after a trailing ';'.
    items.removeAll(QString());
    return items;
}
