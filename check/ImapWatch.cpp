#include "check/ImapWatch.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <QTimer>

#include "check/WatchRetry.h"
#include "imap/ImapClient.h"
#include "net/Psock.h"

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

// Thrown past the connection's own failures: what an event raised ends the watch.
struct EventFailed
{
    std::exception_ptr failure;
};
} // namespace

ImapWatch::ImapWatch(AccountToCheck account, std::shared_ptr<const AccountListing> earlier,
                     std::int32_t mostListed, std::size_t listingBudget, const TNMPOP3& settings, Times times,
                     Events events)
    : m_account(std::move(account)), m_earlier(std::move(earlier)), m_mostListed(mostListed),
      m_listingBudget(listingBudget), m_settings(settings), m_times(times), m_events(std::move(events))
{
}

bool ImapWatch::run()
{
    // One state's lines and listing, told once the state is whole and has changed.
    std::vector<checkprotocol::Line> lines;
    AccountListing listing;
    AccountCheck check(
        m_account, m_earlier.get(), m_mostListed, [] { return AccountCheck::Clock::now(); },
        [&lines](const ShownLine& shown) {
            lines.push_back(checkprotocol::Line{shown.text.toStdString(), std::nullopt});
        });
    check.setMessageSink([&lines, &listing](const ShownLine& shown, const ListedMessage& message) {
        lines.push_back(checkprotocol::Line{shown.text.toStdString(), message});
        listing.add(message);
    });
    check.keepInResult(false);
    check.showFailureLine(false);
    if (m_listingBudget > 0)
        check.setListingBudget(m_listingBudget);

    std::optional<std::int32_t> toldCount;
    std::optional<std::string> toldFailure;
    const auto tell = [](const auto& event) {
        try {
            event();
        } catch (...) {
            throw EventFailed{std::current_exception()};
        }
    };
    const auto listAgain = [&](ImapClient& client, const MailboxState& box) {
        lines.clear();
        listing = AccountListing();
        const AccountCheckResult done = check.listExamined(client, box, m_settings);
        const std::int32_t count = done.result.count;
        // A server that has only renewed its IDLE, or changed a flag of a message not listed, wakes no one.
        if (toldFailure || toldCount != count || !m_earlier || !sameListing(*m_earlier, listing)) {
            tell([&] { m_events.listed(lines, count); });
            toldCount = count;
            toldFailure.reset();
        }
        m_earlier = std::make_shared<const AccountListing>(std::move(listing));
        check.setEarlier(m_earlier.get());
    };

    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    WatchRetry retry(m_times.retryFirst, m_times.retryMost, [&] { return unit(random); });
    const std::chrono::milliseconds idle =
        std::clamp(m_times.idle, std::chrono::milliseconds{1}, kLongestIdle);
    try {
        while (!Closing()) {
            ImapClient client;
            try {
                check.prepareImap(client, m_settings);
                client.Connect();
                if (!client.HasCapability("IDLE")) {
                    try {
                        client.Disconnect();
                    } catch (const std::exception&) {
                    }
                    return false;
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
            } catch (const std::exception& e) {
                if (Closing())
                    return true;
                const AccountFailure failure = check.imapFailureOf(e, client);
                client.Abort();
                // The same failure again is no news; the program keeps showing it.
                if (toldFailure != failure.message) {
                    tell([&] { m_events.failed(failure); });
                    toldFailure = failure.message;
                }
            }
            pause(retry.next());
        }
    } catch (const EventFailed& failed) {
        std::rethrow_exception(failed.failure);
    }
    return true;
}
