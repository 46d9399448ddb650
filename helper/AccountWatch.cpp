#include "helper/AccountWatch.h"

#include <chrono>

#include "check/ImapWatch.h"
#include "helper/AccountHelper.h"
#include "helper/HelperChannel.h"

namespace accountwatch
{
int watch(HelperChannel& channel, const checkprotocol::WatchOrder& order)
{
    const checkprotocol::AccountOrder& given = order.account;
    accounthelper::takeWordOnServer(given, channel);
    TNMPOP3 settings;
    settings.TimeOut = given.timeOut;
    settings.ConnectTimeOut = given.connectTimeOut;
    settings.ReadLnTimeOut = given.readLnTimeOut;
    settings.UnaskedCertificateFailure = given.unaskedCertificateFailure;
    const AccountToCheck account = accounthelper::accountOf(given);
    ImapWatch::Times times;
    times.idle = std::chrono::milliseconds{order.idleMs};
    times.retryFirst = std::chrono::milliseconds{order.retryFirstMs};
    times.retryMost = std::chrono::milliseconds{order.retryMostMs};
    ImapWatch::Events events;
    // What cannot go out raises std::system_error: the program is gone, and so is the watch.
    events.listed = [&channel](const std::vector<checkprotocol::Line>& lines, std::int32_t count) {
        for (const checkprotocol::Line& line : lines)
            channel.queue(line);
        channel.send(checkprotocol::Listed{count, {}});
    };
    events.failed = [&channel](const AccountFailure& failure) {
        channel.send(checkprotocol::Failed{failure.message, failure.urgency, failure.tokenRefused});
    };
    ImapWatch watch(account, given.earlier, given.mostListed,
                    given.listingBudget > 0 ? static_cast<std::size_t>(given.listingBudget) : 0, settings,
                    times, std::move(events));
    if (!watch.run())
        channel.send(checkprotocol::NoIdle{});
    return 0;
}
} // namespace accountwatch
