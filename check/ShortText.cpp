#include "check/ShortText.h"

#include <QString>
#include <QTextBoundaryFinder>

std::string shortenedText(const std::string& utf8, int most)
{
    const QString text = QString::fromUtf8(utf8);
    // The end (in UTF-16 units) of the first most - 1 code points, and whether there are more than most.
    qsizetype end = -1;
    int points = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate())
            continue;
        if (points == most - 1)
            end = i;
        if (++points > most)
            break;
    }
    if (points <= most)
        return utf8;
    // Back to the start of the character that the cut would split. Only the text up to the cut matters
    // for that, and the rest may be megabytes long.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text.left(end + 2));
    characters.setPosition(end);
    if (!characters.isAtBoundary()) {
        const qsizetype start = characters.toPreviousBoundary();
        // One character longer than the whole allowance (a letter with a thousand accents) is cut
        // between its code points rather than not shown at all.
        if (start > 0)
            end = start;
    }
    return (text.left(end) + QChar(0x2026)).toStdString();
}

std::string shortenedAnsiText(const std::string& ansi, int most)
{
    const auto allowed = static_cast<std::size_t>(most);
    if (ansi.size() <= allowed)
        return ansi;
    return ansi.substr(0, allowed - 1) + '\x85';
}
