/*
 * Builds the body of the new-mail notification from listed messages. Each line is escaped, so
 * notification servers that read markup show the text as it is.
 */
#include "check/NewMail.h"

#include <QStringList>

QString notificationEscaped(const QString& text)
{
    QString out;
    // The reserve is only the unescaped length: each escaped character grows the string past it.
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

QString newMailBody(const std::vector<const ListedMessage*>& messages)
{
    QStringList lines;
    const int count = static_cast<int>(messages.size());
    // With 7 messages, lines name the first 5, then "og 2 flere" follows.
    for (int i = 0; i < count && i < kNewMailNamed; ++i) {
        const ListedMessage& m = *messages[static_cast<std::size_t>(i)];
        const QString from = QString::fromUtf8(m.fromText).trimmed();
        const QString subject = QString::fromUtf8(m.subjectText).trimmed();
        lines << notificationEscaped(from + QStringLiteral(": ") + subject);
    }
    if (count > kNewMailNamed)
        lines << QStringLiteral("og %1 flere").arg(count - kNewMailNamed);
    // Joined by newlines with none after the last; an empty vector gives an empty body.
    return lines.join(u'\n');
}
