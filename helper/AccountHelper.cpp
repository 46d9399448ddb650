#include "helper/AccountHelper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <variant>

#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "check/AccountCheck.h"
#include "check/ListingMatch.h"
#include "check/LogInSlot.h"
#include "check/MailProtocol.h"
#include "helper/AccountWatch.h"
#include "helper/HelperChannel.h"
#include "net/CertificateTrust.h"
#include "net/StlsServers.h"
#include "platform/core/TextCodec.h"
#include "pop3/NMpop3.h"

namespace accounthelper
{
namespace
{
// How often a helper that waits on its server says it is alive: well inside the program's patience,
// which is the line deadline and a margin.
std::chrono::milliseconds aliveInterval(std::int32_t readLnTimeOut)
{
    const std::chrono::milliseconds quarter{std::max<std::int32_t>(readLnTimeOut, 0) / 4};
    return std::clamp(quarter, std::chrono::milliseconds{50}, std::chrono::milliseconds{5000});
}

// For what runs inside a handler of the event loop, where nothing may be raised: a program that can no
// longer be told anything has gone, and so has the reason to go on.
void tell(HelperChannel& channel, const checkprotocol::FromHelper& message, bool now = true) noexcept
{
    try {
        if (now)
            channel.send(message);
        else
            channel.queue(message);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig-check: %s\n", e.what());
        std::_Exit(3);
    }
}

} // namespace

void takeWordOnServer(const checkprotocol::AccountOrder& order, HelperChannel& channel)
{
    certtrust::keepInMemory(true);
    const std::string server = accountServerName(order.server, TNMPOP3().Port);
    for (const checkprotocol::CertificateWord& word : order.certificates) {
        tls::CertificateFacts facts;
        facts.sha256 = word.sha256;
        if (word.trusted)
            certtrust::trust(server, facts);
        else
            certtrust::refuse(server, facts);
    }
    stlsservers::keepInMemory([](const std::string&) {});
    if (order.stlsRemembered && !server.empty())
        stlsservers::remember(server);
    stlsservers::keepInMemory(
        [&channel](const std::string& offered) { tell(channel, checkprotocol::StlsOffered{offered}); });
}

namespace
{

// The client's question goes to the program, and the helper waits for the user's answer: the socket's
// deadlines stand still meanwhile, as they do for a box. The client is the one that asks (the POP3
// client, or the IMAP account's own).
bool askProgram(HelperChannel& channel, const TPowersock& client, const std::string& text)
{
    channel.send(checkprotocol::Question{text, client.AskedServer, client.AskedFingerprint});
    const checkprotocol::ToHelper reply = channel.receive();
    const auto* answer = std::get_if<checkprotocol::Answer>(&reply);
    if (!answer)
        throw checkprotocol::ProtocolError("an answer was expected");
    return answer->trust;
}

int check(HelperChannel& channel, const checkprotocol::AccountOrder& order)
{
    takeWordOnServer(order, channel);
    TNMPOP3 client;
    client.TimeOut = order.timeOut;
    client.ConnectTimeOut = order.connectTimeOut;
    client.ReadLnTimeOut = order.readLnTimeOut;
    client.UnaskedCertificateFailure = order.unaskedCertificateFailure;
    LogInSlot atLogIn;
    client.OnConnect = [&atLogIn](TComponent*) { atLogIn.fire(); };
    client.OnCertificateQuestion = [&](TComponent* sender, const std::string& text, bool& trust) {
        const auto* asking = dynamic_cast<const TPowersock*>(sender);
        trust = askProgram(channel, asking ? *asking : client, text);
    };

    // The lines that a round of the event loop lists go out together once the round is over.
    QTimer flushLines;
    flushLines.setSingleShot(true);
    flushLines.setInterval(0);
    QObject::connect(&flushLines, &QTimer::timeout, [&channel] {
        try {
            channel.flush();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "brevkig-check: %s\n", e.what());
            std::_Exit(3);
        }
    });
    const auto line = [&channel, &flushLines](checkprotocol::Line message) {
        tell(channel, message, false);
        if (!flushLines.isActive())
            flushLines.start();
    };

    QTimer alive;
    QObject::connect(&alive, &QTimer::timeout, [&channel] { tell(channel, checkprotocol::Alive{}); });
    alive.start(aliveInterval(order.readLnTimeOut));

    const AccountToCheck account = accountOf(order);
    const AccountListing* earlier = order.earlier.get();
    AccountCheck accountCheck(
        account, earlier, order.mostListed, [] { return AccountCheck::Clock::now(); },
        [&line](const ShownLine& shown) {
            line(checkprotocol::Line{shown.text.toStdString(), std::nullopt});
        });
    // The helper finds the news against the listing it was given, so that the window's process, which
    // gave it, need not compare the listings again.
    std::optional<ListingMatch> news;
    if (earlier)
        news.emplace(*earlier);
    accountCheck.setMessageSink([&line, &news](const ShownLine& shown, const ListedMessage& message) {
        const bool arrived = news && news->arrived(message.identity);
        line(checkprotocol::Line{shown.text.toStdString(), message, arrived});
    });
    accountCheck.setEarlierStored(order.earlierStored);
    // Each line, and with it the listing's next message, has gone to the program as it came.
    accountCheck.keepInResult(false);
    if (order.listingBudget > 0)
        accountCheck.setListingBudget(static_cast<std::size_t>(order.listingBudget));
    // The program names the account in its failure line, once for every row that names the mailbox.
    accountCheck.showFailureLine(false);
    accountCheck.renewRefusedToken(false);
    AccountCheckResult done = accountCheck.run(client, atLogIn);
    alive.stop();
    flushLines.stop();

#if defined(__SANITIZE_ADDRESS__)
    // In the sanitizer build a leak fails the account before its result goes out: the program's tests
    // see it, where a report at the helper's exit, after the result, would pass unseen.
    if (__lsan_do_recoverable_leak_check() != 0)
        return 5;
#endif
    if (done.loggedIn)
        channel.send(checkprotocol::LoggedIn{done.loggedIn->delaySeconds, done.loggedIn->afterLogIn,
                                             done.loggedIn->refused});
    if (done.result.failure)
        channel.send(checkprotocol::Failed{done.result.failure->message, done.result.failure->urgency,
                                           done.result.failure->tokenRefused});
    else {
        checkprotocol::Listed listed{done.result.count, {}};
        for (const std::string& alert : done.result.alerts)
            listed.alerts.push_back(fromAnsi(alert).toStdString());
        channel.send(listed);
    }
    return 0;
}

int serveWith(HelperChannel& channel, const checkprotocol::AccountOrder& order)
{
    try {
        channel.send(checkprotocol::Hello{});
        return check(channel, order);
    } catch (const std::exception& e) {
        // The program sees the channel end without a result: the account's check ended unexpectedly.
        std::fprintf(stderr, "brevkig-check: %s\n", e.what());
        return 3;
    }
}
} // namespace

int serve(int fd)
{
    HelperChannel channel(fd);
    try {
        const checkprotocol::ToHelper hello = channel.receive();
        const auto* version = std::get_if<checkprotocol::Hello>(&hello);
        if (!version || version->version != checkprotocol::kVersion) {
            // Still say which version this helper speaks, so the program can tell why.
            channel.send(checkprotocol::Hello{});
            return 2;
        }
        const checkprotocol::ToHelper order = channel.receive();
        if (const auto* watched = std::get_if<checkprotocol::WatchOrder>(&order)) {
            try {
                channel.send(checkprotocol::Hello{});
                return accountwatch::watch(channel, *watched);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "brevkig-check: %s\n", e.what());
                return 3;
            }
        }
        const auto* account = std::get_if<checkprotocol::AccountOrder>(&order);
        if (!account)
            return 2;
        return serveWith(channel, *account);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig-check: %s\n", e.what());
        return 2;
    }
}

AccountToCheck accountOf(const checkprotocol::AccountOrder& order)
{
    AccountToCheck account;
    account.server = order.server;
    account.user = order.user;
    account.password = order.password;
    if (!order.accessToken.empty())
        account.fetchToken = [token = order.accessToken](bool) {
            return std::optional<TokenLogIn>(TokenLogIn{token, {}});
        };
    return account;
}

int serveOrder(int fd, const checkprotocol::AccountOrder& order)
{
    HelperChannel channel(fd);
    return serveWith(channel, order);
}
} // namespace accounthelper
