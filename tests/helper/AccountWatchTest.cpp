// A watch in the build tree's helper, seen as the program sees it through HelperCheck, against scripted
// IMAP peers (imaps://, a test CA) with its durations shortened in the order: a server that drops the
// connection is connected to again after the back-off; one silent in IDLE past the longest IDLE gets
// DONE, a search and IDLE again, and nobody is woken for nothing; news in IDLE fetches only the header
// not held; one that never answers DONE is dropped and connected to again; an EXISTS flood is cut
// short; a server without IDLE is left to the timer. The back-off's own figures are
// in WatchRetryTest.cpp.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "check/CheckHelper.h"
#include "check/HelperCheck.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"

using namespace std::chrono_literals;

namespace
{
constexpr char kPeer[] = "127.0.0.191";

struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server peer = made.server("peer", kPeer);
};

const Certificates& certs()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

std::string header(const std::string& subject)
{
    return "From: a@x\r\nSubject: " + subject + "\r\n\r\n";
}

std::string fetched(int uid, const std::string& subject)
{
    const std::string h = header(subject);
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " RFC822.SIZE 300 BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {" + std::to_string(h.size()) +
           "}\r\n" + h + ")\r\n";
}

std::string fetchCommand(const std::string& tag, int uid)
{
    return tag + " UID FETCH " + std::to_string(uid) +
           " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";
}

// Log-in, EXAMINE and a search that finds UID 1 ("Et"), as far as the IDLE that the server takes (tag
// A5, or A4 on a connection made again: the header is held by then, and not fetched).
PeerScript untilIdle(bool again = false)
{
    PeerScript script = PeerScript()
                            .tls(certs().peer.certFile, certs().peer.keyFile)
                            .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
                            .expect("A1 AUTHENTICATE PLAIN AGFubgBwdw==")
                            .send("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n")
                            .expect("A2 EXAMINE \"INBOX\"")
                            .send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA2 OK done\r\n")
                            .expect("A3 UID SEARCH UNSEEN")
                            .send("* SEARCH 1\r\nA3 OK done\r\n");
    if (again)
        return script.expect("A4 IDLE").send("+ idling\r\n");
    return script.expect(fetchCommand("A4", 1))
        .send(fetched(1, "Et") + "A4 OK done\r\n")
        .expect("A5 IDLE")
        .send("+ idling\r\n");
}

// What the program hears of one watch: each state's lines, and how it ended.
struct State
{
    std::vector<std::string> lines;
    HelperCheck::Outcome outcome;

    std::string failure() const
    {
        const auto* failed = std::get_if<checkprotocol::Failed>(&outcome);
        return failed ? failed->message : std::string();
    }
};

class AccountWatch : public ::testing::Test
{
protected:
    void SetUp() override { certs(); }

    // Starts the watch of ann's mailbox on the peer.
    void watch(std::int32_t idleMs, std::int32_t readLnTimeOut = 60000)
    {
        checkprotocol::WatchOrder order;
        order.account.server = std::string("imaps://") + kPeer;
        order.account.user = "ann";
        order.account.password = "pw";
        order.account.mostListed = 100;
        order.account.connectTimeOut = 10000;
        order.account.readLnTimeOut = readLnTimeOut;
        order.account.unaskedCertificateFailure = "nobody asked";
        order.idleMs = idleMs;
        order.retryFirstMs = 1;
        order.retryMostMs = 1;
        HelperCheck::Events events;
        events.line = [this](const checkprotocol::Line& line) { m_lines.push_back(line.text); };
        events.state = [this](const HelperCheck::Outcome& outcome) {
            states.push_back(State{std::exchange(m_lines, {}), outcome});
        };
        m_watch = std::make_unique<HelperCheck>(checkhelper::program(), order, std::string(kPeer) + ":993",
                                                std::move(events));
    }

    bool statesCome(std::size_t count)
    {
        return eventually([&] { return states.size() >= count; }, 20000);
    }

    void TearDown() override { m_watch.reset(); }

    std::vector<State> states;
    std::unique_ptr<HelperCheck> m_watch;

private:
    std::vector<std::string> m_lines;
};
} // namespace

TEST_F(AccountWatch, ADroppedConnectionIsMadeAgainAfterTheBackOffAndTheAccountsStateToldAgain)
{
    ScriptedPeer peer({untilIdle().close(), untilIdle(true).silence()}, kPeer, 993);
    watch(600000);
    ASSERT_TRUE(statesCome(3));
    EXPECT_EQ(states[0].lines, std::vector<std::string>{"a@x  Et"});
    EXPECT_EQ(states[1].failure(), "Connection closed");
    EXPECT_EQ(states[2].lines, std::vector<std::string>{"a@x  Et"});
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
}

TEST_F(AccountWatch, ASilentServerGetsDoneASearchAndIdleAgainAndNobodyIsWokenForNothing)
{
    ScriptedPeer peer(untilIdle()
                          .expect("DONE")
                          .send("A5 OK done\r\n")
                          .expect("A6 UID SEARCH UNSEEN")
                          .send("* SEARCH 1\r\nA6 OK done\r\n")
                          .expect("A7 IDLE")
                          .send("+ idling\r\n")
                          .silence(),
                      kPeer, 993);
    watch(50);
    ASSERT_TRUE(statesCome(1));
    ASSERT_TRUE(
        eventually([&] { return peer.transcript().find("A7 IDLE\r\n") != std::string::npos; }, 20000));
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
    // The header held is not fetched again, and the same state is not told again.
    EXPECT_EQ(peer.transcript().find("A6 UID FETCH"), std::string::npos);
    EXPECT_EQ(states.size(), 1u);
}

TEST_F(AccountWatch, NewsInIdleFetchesOnlyTheHeaderNotHeldAndTellsTheNewState)
{
    ScriptedPeer peer(untilIdle()
                          .send("* 2 EXISTS\r\n")
                          .expect("DONE")
                          .send("A5 OK done\r\n")
                          .expect("A6 UID SEARCH UNSEEN")
                          .send("* SEARCH 1 2\r\nA6 OK done\r\n")
                          .expect(fetchCommand("A7", 2))
                          .send(fetched(2, "To") + "A7 OK done\r\n")
                          .expect("A8 IDLE")
                          .send("+ idling\r\n* 1 FETCH (FLAGS (\\Seen))\r\n")
                          .expect("DONE")
                          .send("A8 OK done\r\n")
                          .expect("A9 UID SEARCH UNSEEN")
                          .send("* SEARCH 2\r\nA9 OK done\r\n")
                          .expect("A10 IDLE")
                          .send("+ idling\r\n")
                          .silence(),
                      kPeer, 993);
    watch(600000);
    ASSERT_TRUE(statesCome(3));
    EXPECT_EQ(states[1].lines, (std::vector<std::string>{"a@x  Et", "a@x  To"}));
    EXPECT_EQ(std::get<checkprotocol::Listed>(states[1].outcome).count, 2);
    EXPECT_EQ(states[2].lines, std::vector<std::string>{"a@x  To"});
    EXPECT_EQ(std::get<checkprotocol::Listed>(states[2].outcome).count, 1);
    ASSERT_TRUE(
        eventually([&] { return peer.transcript().find("A10 IDLE\r\n") != std::string::npos; }, 20000));
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
}

TEST_F(AccountWatch, OneThatNeverAnswersDoneIsDroppedAndConnectedToAgain)
{
    ScriptedPeer peer({untilIdle().expect("DONE").silence(), untilIdle(true).expect("DONE").silence()}, kPeer,
                      993);
    watch(50, 200);
    ASSERT_TRUE(statesCome(3));
    EXPECT_EQ(states[1].failure(), "Read timed out");
    EXPECT_EQ(states[2].lines, std::vector<std::string>{"a@x  Et"});
    EXPECT_GE(peer.connections(), 2);
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
}

TEST_F(AccountWatch, AnExistsFloodIsCutShortAndTheWatchConnectsAgain)
{
    constexpr std::size_t kFlood = 64u << 20;
    ScriptedPeer peer({untilIdle().flood("* 3 EXISTS\r\n", kFlood), untilIdle(true).silence()}, kPeer, 993);
    watch(600000);
    ASSERT_TRUE(statesCome(3));
    EXPECT_EQ(states[1].failure(), "Too many IMAP responses");
    EXPECT_EQ(states[2].lines, std::vector<std::string>{"a@x  Et"});
    EXPECT_LT(peer.sent(), kFlood / 4) << "the watch read the flood to its end";
}

TEST_F(AccountWatch, AServerWithoutIdleIsLeftToTheTimer)
{
    ScriptedPeer peer(PeerScript()
                          .tls(certs().peer.certFile, certs().peer.keyFile)
                          .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
                          .expect("A1 AUTHENTICATE PLAIN AGFubgBwdw==")
                          .send("A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
                          .expect("A2 LOGOUT")
                          .send("* BYE\r\nA2 OK bye\r\n"),
                      kPeer, 993);
    watch(600000);
    ASSERT_TRUE(eventually([&] { return m_watch->done(); }, 20000));
    EXPECT_TRUE(m_watch->noIdle());
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
}
