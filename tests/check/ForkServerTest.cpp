// The helpers' fork server: it holds no account, each child it forks holds only its own, a crashed
// server fails the checks it had forked and the next helper gets a server of its own, and a program
// that is no fork server has its helpers spawned.
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "check/CheckProtocol.h"
#include "check/ForkServer.h"
#include "check/HelperCheck.h"
#include "check/HelperProcess.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ProcessMemory.h"
#include "tests/support/programs/HelperRun.h"

namespace
{
// The stand-in reads its order, then sends its Hello and waits for ever.
checkprotocol::AccountOrder hangingOrder(const std::string& password)
{
    checkprotocol::AccountOrder order;
    order.server = "127.0.0.1";
    order.user = "hang";
    order.password = password;
    return order;
}

// Sends the program's Hello and the order, and waits (bounded) for the helper's Hello: the order is in.
bool ordered(const HelperProcess& helper, const checkprotocol::AccountOrder& order)
{
    const std::string said =
        checkprotocol::encode(checkprotocol::ToHelper{checkprotocol::Hello{}}) + checkprotocol::encode(order);
    if (::send(helper.socket(), said.data(), said.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(said.size()))
        return false;
    pollfd wait{helper.socket(), POLLIN, 0};
    return ::poll(&wait, 1, 10000) == 1;
}

// A password of this run, made at run time, so that no program's file holds it.
std::string secret(const char* whose)
{
    return std::string("pw-") + whose + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(::getpid() * 7919);
}
} // namespace

TEST(ForkServer, HoldsNoAccountAndEachChildHoldsOnlyItsOwn)
{
    forkservers::endAll();
    const std::string first = secret("first");
    const std::string second = secret("second");
    const HelperProcess one(BREVKIG_CHECK_STANDIN);
    ASSERT_TRUE(ordered(one, hangingOrder(first)));
    // Forked after the first helper has its password.
    const HelperProcess two(BREVKIG_CHECK_STANDIN);
    ASSERT_TRUE(ordered(two, hangingOrder(second)));
    ASSERT_TRUE(one.forked() && two.forked());
    const std::vector<pid_t> servers = forkServers(::getpid());
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(parentOf(one.pid()), servers.front());
    EXPECT_EQ(parentOf(two.pid()), servers.front());

    struct Look
    {
        const char* process;
        pid_t pid;
        bool first;
        bool second;
    };
    for (const Look& look : {Look{"the fork server", servers.front(), false, false},
                             Look{"the first helper", one.pid(), true, false},
                             Look{"the second helper", two.pid(), false, true}}) {
        SCOPED_TRACE(look.process);
        EXPECT_EQ(memoryHolds(look.pid, first), look.first);
        EXPECT_EQ(memoryHolds(look.pid, second), look.second);
    }
}

TEST(ForkServer, ACrashedServerFailsTheChecksInFlightAndTheNextHelperGetsANewServer)
{
    forkservers::endAll();
    std::vector<std::unique_ptr<HelperCheck>> checks;
    int ended = 0;
    for (int i = 0; i < 2; ++i) {
        HelperCheck::Events events;
        events.ended = [&ended] { ++ended; };
        checks.push_back(std::make_unique<HelperCheck>(BREVKIG_CHECK_STANDIN, hangingOrder(secret("crash")),
                                                       "127.0.0.1:110", std::chrono::hours(1), events));
    }
    std::vector<pid_t> servers = forkServers(::getpid());
    ASSERT_EQ(servers.size(), 1u);
    const pid_t crashed = servers.front();
    ASSERT_TRUE(eventually([&] { return childProcesses(::getpid()).size() == 2; }));
    ASSERT_EQ(::kill(crashed, SIGKILL), 0);

    ASSERT_TRUE(eventually([&] { return ended == 2; }, 10000)) << "the checks did not end with their server";
    for (const std::unique_ptr<HelperCheck>& check : checks) {
        ASSERT_TRUE(check->done());
        const auto* failed = std::get_if<checkprotocol::Failed>(&check->outcome());
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, kEndedUnexpectedly);
    }
    checks.clear();

    const HelperProcess next(BREVKIG_CHECK_STANDIN);
    EXPECT_TRUE(next.forked());
    servers = forkServers(::getpid());
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_NE(servers.front(), crashed);
    EXPECT_EQ(parentOf(next.pid()), servers.front());
}

TEST(ForkServer, AProgramThatIsNoForkServerHasItsHelpersSpawned)
{
    // The shell's true says nothing and ends: no fork server, so each helper is the program's own child.
    for (int i = 0; i < 2; ++i) {
        HelperProcess helper("/bin/true");
        EXPECT_FALSE(helper.forked());
        // Not yet reaped: ended() below does that.
        EXPECT_EQ(parentOf(helper.pid()), ::getpid());
        EXPECT_TRUE(eventually([&] { return helper.ended(); }));
    }
}
