// GNOME Online Accounts as a token source: a stand-in service with one Google account on a private
// session bus (StandInOnlineAccounts.py), the account found for its user and server only, its token,
// and the Danish failures: the account needs attention, is gone, is refused, or the service hangs. A
// second run has no session bus at all.
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <string>

#include "desktop/OnlineAccounts.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/StandInProcess.h"

namespace
{
using namespace std::chrono_literals;

// The identity the service process is started with (see goa below) and a host that the "google"
// provider serves.
const QString kUser = QStringLiteral("bruger@gmail.com");
const QString kGmail = QStringLiteral("imap.gmail.com");
// Exact messages the tests compare with what() of the thrown error, for an account that is gone
// and for a service that did not answer in time.
const std::string kGone = "Kontoen findes ikke længere i skrivebordets Onlinekonti.";
const std::string kNoAnswer = "Skrivebordets Onlinekonti svarede ikke i tide.";

// What the call raised; empty when it raised nothing.
std::string failure(const std::function<void()>& call)
{
    // Only std::runtime_error is caught; any other exception leaves the call and fails the test,
    // and a normal return gives an empty string.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

class OnlineAccounts : public ::testing::Test
{
protected:
    // Every fixture test needs the service running on the private bus, so a failed start stops the
    // test here.
    void SetUp() override { ASSERT_TRUE(goa.started()); }

    // The stand-in's account, found as a check finds it.
    onlineaccounts::Served account()
    {
        // ADD_FAILURE instead of an ASSERT, so the helper can still return; value_or then hands
        // back a default Served and the test goes on with it.
        const std::optional<onlineaccounts::Served> found = onlineaccounts::find(kUser, kGmail);
        if (!found)
            ADD_FAILURE() << "the account is not found";
        return found.value_or(onlineaccounts::Served{});
    }

    // Sends a line to the service and waits for "done" plus the line's first word, e.g. "token
    // ya29.x" waits for "done token", so the change is in effect before the test continues.
    void command(const std::string& line)
    {
        goa.send(line);
        ASSERT_TRUE(goa.waitFor("done " + line.substr(0, line.find(' '))));
    }

    // Started with the script name and kUser as its argument; as a member it exists before SetUp
    // and ends with the fixture.
    StandInProcess goa{"StandInOnlineAccounts.py", {kUser}};
};

struct NotServedCase
{
    const char* name;
    const char* user;
    const char* server;

    friend void PrintTo(const NotServedCase& c, std::ostream* os) { *os << c.name; }
};

class NotServed : public OnlineAccounts, public ::testing::WithParamInterface<NotServedCase>
{
};
} // namespace

// find returns the account's object path, identity and provider, and the service's "asked" count
// shows that each accessToken call asks it once.
TEST_F(OnlineAccounts, TheMatchingAccountGivesItsToken)
{
    command("token ya29.stand-in-token");
    const std::optional<onlineaccounts::Served> found = onlineaccounts::find(kUser, kGmail);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->objectPath, QStringLiteral("/org/gnome/OnlineAccounts/Accounts/account_1700000000_0"));
    EXPECT_EQ(found->identity, kUser);
    EXPECT_EQ(found->provider, QStringLiteral("google"));
    // Addresses and host names compare in any case; Google serves POP3 too.
    EXPECT_EQ(onlineaccounts::find(QStringLiteral("Bruger@GMAIL.com"), QStringLiteral("POP.gmail.com")),
              found);

    EXPECT_EQ(onlineaccounts::accessToken(*found), "ya29.stand-in-token");
    EXPECT_EQ(goa.count("asked"), 1);
    command("token ya29.renewed");
    EXPECT_EQ(onlineaccounts::accessToken(*found), "ya29.renewed") << "asked anew each time";
}

TEST_P(NotServed, NoAccount)
{
    EXPECT_EQ(onlineaccounts::find(QString::fromUtf8(GetParam().user), QString::fromUtf8(GetParam().server)),
              std::nullopt);
}

// Only an exact identity matches, so a shortened address, an empty user, another user, or a host
// the provider does not serve all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    OnlineAccounts, NotServed,
    ::testing::Values(NotServedCase{"AnotherUser", "anden@gmail.com", "imap.gmail.com"},
                      NotServedCase{"UserAsAPrefix", "bruger@gmail.co", "imap.gmail.com"},
                      NotServedCase{"AnotherServer", "bruger@gmail.com", "imap.example.com"},
                      NotServedCase{"AMicrosoftServer", "bruger@gmail.com", "outlook.office365.com"},
                      NotServedCase{"NoUser", "", "imap.gmail.com"}),
    CaseName());

// The "asked" count stays at zero, so the attention state is checked before any token is
// requested.
TEST_F(OnlineAccounts, AnAccountThatNeedsAttentionGivesNoToken)
{
    command("token ya29.stand-in-token");
    const onlineaccounts::Served found = account();
    command("attention on");
    EXPECT_EQ(failure([&] { onlineaccounts::accessToken(found); }),
              "Kontoen skal logges ind igen i skrivebordets Onlinekonti: åbn Onlinekonti i Indstillinger.");
    EXPECT_EQ(goa.count("asked"), 0);
}

// The service's refusal text follows a colon; a 300-character text is cut to its first 200
// characters plus an ellipsis, and an empty token gives the message with no colon and no text.
TEST_F(OnlineAccounts, ARefusalShowsTheServicesWordsCut)
{
    const onlineaccounts::Served found = account();
    command("refuse Failed to refresh the token: invalid_grant");
    EXPECT_EQ(
        failure([&] { onlineaccounts::accessToken(found); }),
        "Skrivebordets Onlinekonti gav ingen adgang til kontoen: Failed to refresh the token: invalid_grant");

    command("refuse " + std::string(300, 'x'));
    EXPECT_EQ(failure([&] { onlineaccounts::accessToken(found); }),
              "Skrivebordets Onlinekonti gav ingen adgang til kontoen: " + std::string(200, 'x') + "…");

    command("token ");
    EXPECT_EQ(failure([&] { onlineaccounts::accessToken(found); }),
              "Skrivebordets Onlinekonti gav ingen adgang til kontoen.")
        << "an empty token is none";
}

// After removal, asking for a token throws kGone and find no longer returns the account.
TEST_F(OnlineAccounts, AnAccountThatWentIsGone)
{
    const onlineaccounts::Served found = account();
    command("remove");
    EXPECT_EQ(failure([&] { onlineaccounts::accessToken(found); }), kGone);
    EXPECT_EQ(onlineaccounts::find(kUser, kGmail), std::nullopt);
}

// Both calls take an upper bound on the wait, 50 ms here, and throw kNoAnswer instead of waiting
// longer.
TEST_F(OnlineAccounts, AServiceThatNeverAnswersIsWaitedForWithinTheBound)
{
    const onlineaccounts::Served found = account();
    command("silent");
    EXPECT_EQ(failure([&] { onlineaccounts::accessToken(found, 50ms); }), kNoAnswer);
    EXPECT_EQ(failure([&] { onlineaccounts::find(kUser, kGmail, 50ms); }), kNoAnswer);
}

// Runs outside the fixture, so no service is on the bus: find gives nullopt rather than throwing.
TEST(NoOnlineAccounts, ABusWithoutTheServiceServesNothing)
{
    EXPECT_EQ(onlineaccounts::find(kUser, kGmail), std::nullopt);
}

// With no session bus, find gives nullopt and accessToken on a hand-built Served throws kGone, the
// same message as for a removed account.
TEST(NoSessionBus, NothingIsServed)
{
    EXPECT_EQ(onlineaccounts::find(kUser, kGmail), std::nullopt);
    EXPECT_EQ(failure([] {
                  onlineaccounts::accessToken({QStringLiteral("/org/gnome/OnlineAccounts/Accounts/account_1"),
                                               kUser, QStringLiteral("google")});
              }),
              kGone);
}

// Only "google" answers true in these checks, and only for its own mail hosts in any letter case;
// the other providers give false even for a mail host.
TEST(ProviderServes, GoogleOnItsOwnHostsOnly)
{
    EXPECT_TRUE(onlineaccounts::providerServes(QStringLiteral("google"), QStringLiteral("pop.gmail.com")));
    EXPECT_TRUE(onlineaccounts::providerServes(QStringLiteral("google"), QStringLiteral("IMAP.Gmail.com")));
    EXPECT_FALSE(
        onlineaccounts::providerServes(QStringLiteral("google"), QStringLiteral("outlook.office365.com")));
    EXPECT_FALSE(
        onlineaccounts::providerServes(QStringLiteral("ms_graph"), QStringLiteral("outlook.office365.com")));
    EXPECT_FALSE(
        onlineaccounts::providerServes(QStringLiteral("imap_smtp"), QStringLiteral("imap.gmail.com")));
}
