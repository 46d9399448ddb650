#include "desktop/DesktopExec.h"

namespace
{
bool separator(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool reserved(QChar c)
{
    return QStringView(u"\n\"'\\><~|&;$*?#()`").contains(c);
}

// A quoted argument from just after its opening quote; `at` ends past its closing quote.
std::optional<QString> quoted(const QString& exec, qsizetype& at)
{
    QString arg;
    while (at < exec.size()) {
        const QChar c = exec[at++];
        if (c == u'"')
            return arg;
        if (c == u'\\') {
            if (at == exec.size())
                return std::nullopt;
            const QChar next = exec[at++];
            if (!QStringView(u"\"`$\\").contains(next))
                return std::nullopt;
            arg += next;
        } else if (c == u'`' || c == u'$') {
            return std::nullopt;
        } else if (c == u'%') {
            if (at == exec.size() || exec[at] != u'%')
                return std::nullopt;
            arg += u'%';
            ++at;
        } else {
            arg += c;
        }
    }
    return std::nullopt;
}

// A code that stands for files or addresses: the address where there is one.
bool addressCode(QChar code)
{
    return QStringView(u"fFuU").contains(code);
}

// An unquoted argument, with its field codes expanded, added to `args`; `addressUsed` is set where the
// address went in.
bool unquoted(const QString& word, const ExecFields& fields, QStringList& args, bool& addressUsed)
{
    // A code that stands for a list of files or addresses: alone, it leaves no argument behind.
    static const QStringView dropped = u"fFuUdDnNvm";
    if (word.size() == 2 && word[0] == u'%') {
        if (addressCode(word[1]) && !fields.url.isEmpty()) {
            // The address is one argument, however many codes the line has.
            if (!addressUsed)
                args << fields.url;
            addressUsed = true;
            return true;
        }
        if (dropped.contains(word[1]))
            return true;
        if (word[1] == u'i') {
            if (!fields.icon.isEmpty())
                args << QStringLiteral("--icon") << fields.icon;
            return true;
        }
    }
    QString arg;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (reserved(c))
            return false;
        if (c != u'%') {
            arg += c;
            continue;
        }
        if (++i == word.size())
            return false;
        const QChar code = word[i];
        if (code == u'%')
            arg += u'%';
        else if (code == u'c')
            arg += fields.name;
        else if (code == u'k')
            arg += fields.location;
        else if (addressCode(code) && !fields.url.isEmpty()) {
            if (!addressUsed)
                arg += fields.url;
            addressUsed = true;
        } else if (!dropped.contains(code))
            return false; // %i inside a word, or no code at all
    }
    args << arg;
    return true;
}
} // namespace

std::optional<QStringList> execArguments(const QString& exec, const ExecFields& fields)
{
    QStringList args;
    bool addressUsed = false;
    qsizetype at = 0;
    while (at < exec.size()) {
        if (separator(exec[at])) {
            ++at;
            continue;
        }
        if (exec[at] == u'"') {
            ++at;
            const std::optional<QString> arg = quoted(exec, at);
            // The quotes enclose the whole argument.
            if (!arg || (at < exec.size() && !separator(exec[at])))
                return std::nullopt;
            args << *arg;
            continue;
        }
        const qsizetype start = at;
        while (at < exec.size() && !separator(exec[at]))
            ++at;
        if (!unquoted(exec.mid(start, at - start), fields, args, addressUsed))
            return std::nullopt;
    }
    if (args.isEmpty() || args.front().isEmpty())
        return std::nullopt;
    if (!fields.url.isEmpty() && !addressUsed)
        args << fields.url;
    return args;
}
