/*
 * Times one check of an account by the project's POP3 client alone. A client set to the account's
 * host, port and credentials lists the mailbox and fetches every message's summary inside its
 * connect handler, and each summary adds one From/Subject line. The wall time and thread CPU time
 * around Connect and Disconnect are returned with the count of those lines.
 */
#include "bench/ClientCheck.h"

#include <chrono>
#include <vector>

#include "pop3/MailboxListing.h"
#include "pop3/NMpop3.h"
#include "tests/support/common/CpuTime.h"

TimedCheck runClientCheck(const BenchAccount& account)
{
    TNMPOP3 pop;
    pop.Host = account.cell();
    pop.Port = account.port;
    pop.UserID = account.user;
    pop.Password = account.password;
    std::vector<std::string> lines;
    pop.OnConnect = [&](TComponent*) {
        // The window's exchanges for a first check: the ids and sizes at once, then every header,
        // pipelined where the server allows.
        const MailboxListing listing = ListMailbox(pop, true);
        std::vector<std::int32_t> numbers;
        for (std::int32_t n = 1; n <= pop.MailCount(); ++n)
            numbers.push_back(n);
        pop.GetSummaries(numbers, [&](std::int32_t n) {
            // The size comes from the listing's LIST reply, so no further exchange is spent on it.
            pop.Summary.Bytes = ListedSize(*listing.sizes, n);
            lines.push_back(pop.Summary.From + "  " + pop.Summary.Subject);
        });
    };
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    pop.Connect();
    pop.Disconnect();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), static_cast<int>(lines.size()), cpuSeconds(RUSAGE_THREAD) - cpuBefore};
}
