/*
 * Tells POP3 from IMAP accounts by the parsed scheme of the Server cell, names the server as
 * "host:port", and hands an IMAP client the POP3 client's deadlines and certificate handling.
 */
#include "check/MailProtocol.h"

#include "imap/ImapClient.h"
#include "net/ServerCell.h"
#include "platform/core/Conversions.h"
#include "pop3/NMpop3.h"

bool speaksImap(const std::string& cell)
{
    ServerCell parsed;
    return parseServerCell(cell, parsed) && isImapScheme(parsed.scheme);
}

std::string accountServerName(const std::string& cell, std::int32_t pop3Port)
{
    ServerCell parsed;
    if (!parseServerCell(cell, parsed))
        return {};
    // A POP3 cell keeps the POP3 client's own naming rule, which takes the whole cell and pop3Port
    // rather than the parsed parts.
    if (!isImapScheme(parsed.scheme))
        return TNMPOP3::ServerNameOf(cell, pop3Port);
    const std::int32_t port = parsed.port != 0                       ? parsed.port
                              : parsed.scheme == ServerScheme::Imaps ? 993
                                                                     : 143;
    return parsed.host + ":" + IntToStr(port);
}

void takeSettings(ImapClient& client, const TNMPOP3& settings)
{
    client.TimeOut = settings.TimeOut;
    client.ConnectTimeOut = settings.ConnectTimeOut;
    client.ReadLnTimeOut = settings.ReadLnTimeOut;
    client.UnaskedCertificateFailure = settings.UnaskedCertificateFailure;
    // The callback itself is copied, so both clients ask their certificate question through the
    // same handler.
    client.OnCertificateQuestion = settings.OnCertificateQuestion;
}
