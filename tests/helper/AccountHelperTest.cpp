// The helper's check keeps the deadlines of its order: a server that never accepts fails the account
// after the order's connect deadline, not the client's default one.
#include <gtest/gtest.h>

#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/programs/HelperRun.h"

TEST(AccountHelper, TheOrdersConnectDeadlineHolds)
{
    const StalledListener never;
    checkprotocol::AccountOrder order;
    order.server = "127.0.0.1:" + std::to_string(never.port());
    order.user = "ole";
    order.password = "pw";
    order.mostListed = 10;
    order.readLnTimeOut = 600000;
    // A deadline that has passed as soon as the connect waits; the default is 30 s, past the bound.
    order.connectTimeOut = 1;
    const HelperRun run = runHelper(BREVKIG_CHECK_STANDIN, order, 10000);
    ASSERT_TRUE(run.outcome) << "the connect deadline of the order was not kept";
    EXPECT_EQ(run.failure(), "Connection Timed out");
}
