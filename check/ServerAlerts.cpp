/*
 * Turns server alerts into display lines; m_told remembers each text told, across calls and
 * accounts, so a repeat yields nothing.
 */
#include "check/ServerAlerts.h"

#include "check/ShortText.h"
#include "platform/core/TextCodec.h"

std::string plainAlert(const std::string& utf8)
{
    std::string text = toAnsi(QString::fromUtf8(shortenedText(utf8)));
    // Control bytes and DEL become blanks, so an alert stays on one line.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            c = ' ';
    return text;
}

std::vector<std::string> ServerAlerts::fresh(const std::vector<AccountResult>& results)
{
    std::vector<std::string> lines;
    for (const AccountResult& result : results)
        for (const std::string& alert : result.alerts)
            if (m_told.insert(alert).second)
                lines.push_back("Besked fra serveren \xAB" + result.name + "\xBB: " + alert);
    return lines;
}
