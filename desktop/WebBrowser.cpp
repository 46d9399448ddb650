/*
 * Decides whether an address may go to a browser, and then starts the desktop's browser with it.
 * openable rejects control characters, reads the scheme, finds the authority the way a browser
 * would, splits off a port, and checks the host. For https it accepts a plain host name or IPv6
 * literal, and for http a loopback host only. open uses the MIME associations to find the https
 * handler, or else the http handler, and starts it detached with the address as its argument.
 */
#include "desktop/WebBrowser.h"

#include <optional>

#include "desktop/SchemeHandler.h"

namespace
{
bool digits(QStringView text)
{
    // An empty part is not digits, so "127..0.1" and a bare "host:" are rejected.
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// 127.a.b.c, four decimal parts without leading zeros (a browser reads "0177" as octal).
bool loopbackIpv4(QStringView host)
{
    const QList<QStringView> parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts)
        if (!digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == u'0') || part.toInt() > 255)
            return false;
    return parts[0] == u"127";
}

bool hostName(QStringView host)
{
    // Only ASCII letters and digits, '-' and '.' are allowed, so "user@host" fails on '@' and no
    // user part can slip through.
    if (host.isEmpty() || host.startsWith(u'.') || host.startsWith(u'-'))
        return false;
    for (QChar c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'.')
            return false;
    return true;
}

bool ipv6Literal(QStringView host)
{
    // "[::]" is the shortest accepted form. Inside the brackets only hex digits, ':' and '.' may
    // appear.
    if (host.size() < 4 || !host.startsWith(u'[') || !host.endsWith(u']'))
        return false;
    for (QChar c : host.mid(1, host.size() - 2))
        if (!QStringView(u"0123456789abcdefABCDEF:.").contains(c))
            return false;
    return true;
}
} // namespace

bool webbrowser::openable(const QString& url)
{
    for (QChar c : url)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    bool https = false;
    qsizetype at = 0;
    if (url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        https = true;
        at = 8;
    } else if (url.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        at = 7;
    } else {
        return false;
    }
    // The authority ends where a browser ends it; a backslash counts as a slash there.
    qsizetype end = at;
    // The authority ends at the first '/', '?', '#' or '\', the same characters a browser stops
    // at.
    while (end < url.size() && !QStringView(u"/?#\\").contains(url[end]))
        ++end;
    QStringView authority = QStringView(url).mid(at, end - at);
    QStringView host = authority;
    const qsizetype colon = authority.lastIndexOf(u':');
    // A colon followed by a ']' lies inside an IPv6 literal, not before a port. In "[::1]" the
    // last colon is followed by "1]", so there is no port. In "[::1]:8080" it is followed by
    // ":8080", so 8080 is the port.
    if (colon >= 0 && !authority.mid(colon).contains(u']')) {
        const QStringView port = authority.mid(colon + 1);
        // The port must be one to five digits and no more than 65535, so "host:65536" fails.
        if (!digits(port) || port.size() > 5 || port.toInt() > 65535)
            return false;
        host = authority.first(colon);
    }
    if (https)
        return hostName(host) || ipv6Literal(host);
    // Plain http is accepted only for this machine: "LocalHost" in any case, 127.x.x.x, or exactly
    // "[::1]".
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || loopbackIpv4(host) || host == u"[::1]";
}

bool webbrowser::open(const QString& url, QString* why)
{
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (!openable(url))
        return fail(QStringLiteral("Adressen åbnes ikke: kun https-adresser og http-adresser på denne "
                                   "maskine åbnes i webbrowseren."));
    const XdgFolders folders = XdgFolders::fromEnvironment();
    std::optional<LaunchCommand> browser =
        schemeHandler(QStringLiteral("x-scheme-handler/https"), folders, url);
    if (!browser)
        browser = schemeHandler(QStringLiteral("x-scheme-handler/http"), folders, url);
    if (!browser)
        return fail(QStringLiteral("Der er ingen webbrowser: skrivebordet har intet program, der åbner "
                                   "internetadresser."));
    // The message names the program that failed to start, so the user can see which browser was
    // tried.
    if (!startDetached(*browser))
        return fail(QStringLiteral("Webbrowseren kunne ikke startes: ") + browser->program);
    return true;
}
