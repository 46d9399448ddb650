#include "helper/AccountWatch.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QTimer>

#include "check/AccountCheck.h"
#include "helper/AccountHelper.h"
#include "helper/HelperChannel.h"
#include "helper/WatchRetry.h"
#include "imap/ImapClient.h"
#include "net/Psock.h"
#include "pop3/NMpop3.h"

namespace accountwatch
{
namespace
{
// RFC 2177: a client leaves IDLE at least every 29 minutes, before the server's own 30 end it.
constexpr std::chrono::milliseconds kLongestIdle = std::chrono::minutes{29};

// Waits in the event loop until the time has passed or the process closes.
void pause(std::chrono::milliseconds wait)
{
    bool over = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&over] { over = true; });
    timer.start(wait);
    while (!over && !Closing())
        WaitStep();
}

bool sameListing(const AccountListing& a, const AccountListing& b)
{
    return std::equal(a.messages().begin(), a.messages().end(), b.messages().begin(), b.messages().end(),
                      [](const ListedMessage& x, const ListedMessage& y) {
                          return x.identity.uid == y.identity.uid && x.fromText == y.fromText &&
                                 x.subjectText == y.subjectText;
                      });
}
} // namespace

int watch(HelperChannel& channel, const checkprotocol::WatchOrder& order)
{
    const checkprotocol::AccountOrder& given = order.account;
    accounthelper::takeWordOnServer(given, channel);
    TNMPOP3 settings;
    settings.TimeOut = given.timeOut;
    settings.ConnectTimeOut = given.connectTimeOut;
    settings.ReadLnTimeOut = given.readLnTimeOut;
    settings.UnaskedCertificateFailure = given.unaskedCertificateFailure;

    AccountToCheck account;
    account.server = given.server;
    account.user = given.user;
    account.password = given.password;
    std::shared_ptr<const AccountListing> earlier = given.earlier;
    // One state's lines and listing, sent once the state is whole and has changed.
    std::vector<checkprotocol::Line> lines;
    AccountListing listing;
    AccountCheck check(
        account, earlier.get(), given.mostListed, [] { return AccountCheck::Clock::now(); },
        [&lines](const ShownLine& shown) {
            lines.push_back(checkprotocol::Line{shown.text.toStdString(), std::nullopt});
        });
    check.setMessageSink([&lines, &listing](const ShownLine& shown, const ListedMessage& message) {
        lines.push_back(checkprotocol::Line{shown.text.toStdString(), message});
        listing.add(message);
    });
    check.keepInResult(false);
    check.showFailureLine(false);
    if (given.listingBudget > 0)
        check.setListingBudget(static_cast<std::size_t>(given.listingBudget));

    std::optional<std::int32_t> toldCount;
    std::optional<std::string> toldFailure;
    const auto listAgain = [&](ImapClient& client, const MailboxState& box) {
        lines.clear();
        listing = AccountListing();
        const AccountCheckResult done = check.listExamined(client, box, settings);
        const std::int32_t count = done.result.count;
        // A server that has only renewed its IDLE, or changed a flag of a message not listed, wakes no one.
        if (toldFailure || toldCount != count || !earlier || !sameListing(*earlier, listing)) {
            for (const checkprotocol::Line& line : lines)
                channel.queue(line);
            channel.send(checkprotocol::Listed{count});
            toldCount = count;
            toldFailure.reset();
        }
        earlier = std::make_shared<const AccountListing>(std::move(listing));
        check.setEarlier(earlier.get());
    };

    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    WatchRetry retry(std::chrono::milliseconds{order.retryFirstMs},
                     std::chrono::milliseconds{order.retryMostMs}, [&] { return unit(random); });
    const std::chrono::milliseconds idle =
        std::clamp(std::chrono::milliseconds{order.idleMs}, std::chrono::milliseconds{1}, kLongestIdle);
    while (!Closing()) {
        ImapClient client;
        try {
            check.prepareImap(client, settings);
            client.Connect();
            if (!client.HasCapability("IDLE")) {
                try {
                    client.Disconnect();
                } catch (const std::exception&) {
                }
                channel.send(checkprotocol::NoIdle{});
                return 0;
            }
            // Read-only: the watch changes nothing on the server, not even \Recent.
            const MailboxState box = client.Examine();
            toldCount.reset();
            listAgain(client, box);
            retry.reset();
            for (;;) {
                client.Idle(idle);
                listAgain(client, box);
            }
        } catch (const std::system_error&) {
            throw; // the program is gone
        } catch (const std::exception& e) {
            if (Closing())
                return 0;
            const AccountFailure failure = check.imapFailureOf(e, client);
            client.Abort();
            // The same failure again is no news; the program keeps showing it.
            if (toldFailure != failure.message) {
                channel.send(checkprotocol::Failed{failure.message, failure.urgency});
                toldFailure = failure.message;
            }
        }
        pause(retry.next());
    }
    return 0;
}
} // namespace accountwatch
