#include "bench/ClientCheck.h"

#include <chrono>
#include <vector>

#include "pop3/NMpop3.h"
#include "tests/support/CpuTime.h"

namespace
{
void readUidlListing(TNMPOP3& pop)
{
    std::string reply;
    pop.Transaction("UIDL", reply);
    if (!Pop3ReplyAccepted(reply))
        return;
    for (;;) {
        std::string line;
        pop.ReadLn(line);
        if (line == ".\r\n" || line == ".\n")
            return;
    }
}
} // namespace

CheckRun runClientCheck(const BenchAccount& account)
{
    TNMPOP3 pop;
    pop.Host = account.cell();
    pop.Port = account.port;
    pop.UserID = account.user;
    pop.Password = account.password;
    std::vector<std::string> lines;
    pop.OnConnect = [&](TComponent*) {
        readUidlListing(pop);
        for (std::int32_t n = 1; n <= pop.MailCount(); ++n) {
            pop.GetSummary(n);
            lines.push_back(pop.Summary.From + "  " + pop.Summary.Subject);
        }
    };
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    pop.Connect();
    pop.Disconnect();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), static_cast<int>(lines.size()), cpuSeconds(RUSAGE_THREAD) - cpuBefore};
}
