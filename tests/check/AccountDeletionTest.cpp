// The deletion without a window: the scripted peer plays the server as the mailbox is now, and the
// transcript shows what the deletion looked at and what it deleted.
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/AccountDeletion.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TwoMessageMailbox.h"

using namespace std::chrono_literals;

namespace
{
// Every transcript begins with these four commands, so each case states only what the client sent
// after STAT, and the expected transcript is this text with that tail appended.
constexpr char kLogIn[] = "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\n";

// Message 2 of the two-message mailbox as a check listed it: by its unique id, or, where the server had
// none, by its headers.
MessageIdentity second(const ScriptedPeer& peer, bool withUid)
{
    MessageIdentity m;
    // The host carries the peer's port after a colon; the key expected later compares against this
    // host string as it is, with 110 and the user.
    m.account = std::make_shared<const MailAccount>(
        MailAccount{peer.address() + ":" + std::to_string(peer.port()), "ole", "pw"});
    // The number the check listed it under; the cases show the deletion still looks the message up
    // now, so message 2 may be deleted as DELE 1.
    m.number = 2;
    // Left without a uid, the identity can match only by Message-ID, size and header digest, which
    // makes the deletion read every message's headers.
    if (withUid)
        m.uid = "u2";
    // The header fields as the server sent them.
    m.messageId = messageIdDigest("<2@x>\r\n");
    m.headers = headerDigest(" b@x", " To");
    // The size the by-headers cases compare with each LIST n reply; the STAT replies in the cases
    // give 300 as well.
    m.bytes = 300;
    return m;
}
} // namespace

TEST(AccountDeletionTest, DeletesTheListedMessageByItsNumberNowOrNothing)
{
    // A TOP reply that gives message 1 the same From, Subject and Message-ID as message 2, so
    // without unique ids both fit the identity and the deletion refuses to pick one.
    const std::string twoSame = "+OK\r\nFrom: b@x\r\nSubject: To\r\nMessage-ID: <2@x>\r\n\r\n.\r\n";
    struct Case
    {
        const char* name;
        PeerScript server;
        bool byUid;
        bool deleted;
        // Empty means nothing at all followed STAT, not even QUIT.
        std::string afterStat; // what the client sent after STAT
    };
    // In every case where nothing is deleted, the expected tail ends without QUIT, so a POP3
    // server never commits a deletion; when UIDL is refused the client falls back to LIST and then
    // TOP n 0 and LIST n for each message.
    const std::vector<Case> cases = {
        {"by unique id: no header is read", mailbox(), true, true, "UIDL\r\nDELE 2\r\nQUIT\r\n"},
        {"by unique id, the message now first",
         mailbox({{"UIDL", "+OK\r\n1 u2\r\n.\r\n"}, {"STAT", "+OK 1 300\r\n"}}), true, true,
         "UIDL\r\nDELE 1\r\nQUIT\r\n"},
        {"by unique id, gone: nothing found",
         mailbox({{"UIDL", "+OK\r\n1 u1\r\n.\r\n"}, {"STAT", "+OK 1 300\r\n"}}), true, false, "UIDL\r\n"},
        {"by headers: every header is read", mailbox({{"UIDL", "-ERR no ids\r\n"}}), false, true,
         "UIDL\r\nLIST\r\nTOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nLIST 2\r\nDELE 2\r\nQUIT\r\n"},
        {"by headers, two alike: nothing is told apart",
         mailbox({{"UIDL", "-ERR no ids\r\n"}, {"TOP 1 0", twoSame}}), false, false,
         "UIDL\r\nLIST\r\nTOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nLIST 2\r\n"},
        {"an empty mailbox: nothing found", mailbox({{"STAT", "+OK 0 0\r\n"}}), true, false, ""},
        {"a refused DELE: no QUIT expunges anything", mailbox({{"DELE", "-ERR locked\r\n"}}), true, false,
         "UIDL\r\nDELE 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.server);
        TNMPOP3 client;
        client.ReadLnTimeOut = 10000;
        LogInSlot atLogIn;
        // run() is handed the slot that the client's connect fires.
        client.OnConnect = [&](TComponent*) { atLogIn.fire(); };
        // A fixed time point, 7 s after the clock's epoch, so the log-in time reported at the next
        // check can be compared exactly.
        const std::chrono::system_clock::time_point at{7s};
        AccountDeletion deletion(second(peer, c.byUid), kMostListedMessages, [&] { return at; });
        const DeletionResult done = deletion.run(client, atLogIn);
        EXPECT_EQ(done.deleted, c.deleted);
        // Asserted in every case, including those that delete nothing, because a log-in that went
        // through is reported all the same.
        ASSERT_TRUE(done.loggedIn) << "a deletion's log-in counts for the server's pace";
        EXPECT_EQ(done.loggedIn->at, at);
        EXPECT_EQ(done.loggedIn->key, (AccountKey{second(peer, true).account->host, 110, "ole"}));
        // Expected even in the cases that send no QUIT: the client is left disconnected either
        // way.
        EXPECT_FALSE(client.Connected);
        // Waiting first lets the peer take in every byte before its transcript is read.
        ASSERT_TRUE(peer.waitFinished());
        EXPECT_EQ(peer.transcript(), kLogIn + c.afterStat);
        EXPECT_TRUE(peer.mismatches().empty());
    }
}

// Without unique ids a message is known by its Message-ID, its size and the digest of its sender and
// subject: two subjects of a megabyte that differ in their last byte only, far past what the list shows,
// are told apart.
TEST(AccountDeletionTest, AMessageKnownByTheDigestOfItsHeadersIsTheOneDeleted)
{
    // Builds a TOP reply whose subject is "To", a million 'o' and one last byte, so the two
    // messages' headers differ only at their very end.
    const auto top = [](char last) {
        return "+OK\r\nFrom: b@x\r\nSubject: To" + std::string(1000000, 'o') + last +
               "\r\nMessage-ID: <2@x>\r\n\r\n.\r\n";
    };
    for (const char wanted : {'1', '2'}) {
        SCOPED_TRACE(wanted);
        ScriptedPeer peer(
            mailbox({{"UIDL", "-ERR no ids\r\n"}, {"TOP 1 0", top('1')}, {"TOP 2 0", top('2')}}));
        TNMPOP3 client;
        client.ReadLnTimeOut = 10000;
        LogInSlot atLogIn;
        client.OnConnect = [&](TComponent*) { atLogIn.fire(); };
        MessageIdentity target = second(peer, false);
        // Only the message whose subject ends in the wanted byte matches this digest, so the
        // expected DELE number is that byte: '1' gives DELE 1, '2' gives DELE 2.
        target.headers = headerDigest(" b@x", " To" + std::string(1000000, 'o') + wanted);
        AccountDeletion deletion(target, kMostListedMessages,
                                 [] { return std::chrono::system_clock::now(); });
        EXPECT_TRUE(deletion.run(client, atLogIn).deleted);
        ASSERT_TRUE(peer.waitFinished());
        EXPECT_EQ(peer.transcript(), kLogIn +
                                         std::string("UIDL\r\nLIST\r\nTOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nLIST "
                                                     "2\r\nDELE ") +
                                         wanted + "\r\nQUIT\r\n");
    }
}

TEST(AccountDeletionTest, ARefusedLogInDeletesNothingAndCountsNoLogIn)
{
    ScriptedPeer peer(mailbox({{"PASS", "-ERR no\r\n"}}));
    TNMPOP3 client;
    client.ReadLnTimeOut = 10000;
    LogInSlot atLogIn;
    client.OnConnect = [&](TComponent*) { atLogIn.fire(); };
    AccountDeletion deletion(second(peer, true), kMostListedMessages,
                             [] { return std::chrono::system_clock::now(); });
    const DeletionResult done = deletion.run(client, atLogIn);
    EXPECT_FALSE(done.deleted);
    // A refused PASS yields no log-in record, so it does not count toward the server's pace.
    EXPECT_FALSE(done.loggedIn);
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript().find("DELE"), std::string::npos);
}

TEST(AccountDeletionTest, AStoredLineWithoutAPasswordLogsInWithTheOneItsSourceGives)
{
    struct Case
    {
        const char* name;
        std::string linePassword;
        bool sourceRaises;
        bool deleted;
        // How many times the password source was called: once when the stored line's password is
        // empty, never when it has one.
        int asked;
        // Connections the peer saw; a source that raises leaves this at 0, since the failure comes
        // before connecting.
        int connections;
    };
    const std::vector<Case> cases = {
        {"the source's password logs in", "", false, true, 1, 1},
        {"a line's own password is used as it is", "pw", false, true, 0, 1},
        {"a source that raises fails the deletion before any connection", "", true, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(mailbox());
        TNMPOP3 client;
        client.ReadLnTimeOut = 10000;
        LogInSlot atLogIn;
        client.OnConnect = [&](TComponent*) { atLogIn.fire(); };
        MessageIdentity target = second(peer, true);
        // The identity holds its account through a pointer to const, so a copy with the case's
        // password replaces it.
        MailAccount withPassword = *target.account;
        withPassword.password = c.linePassword;
        target.account = std::make_shared<const MailAccount>(withPassword);
        AccountDeletion deletion(target, kMostListedMessages,
                                 [] { return std::chrono::system_clock::time_point{}; });
        int asked = 0;
        deletion.setPasswordSource([&]() -> std::string {
            ++asked;
            if (c.sourceRaises)
                throw std::runtime_error("no keyring");
            return "pw";
        });
        EXPECT_EQ(deletion.run(client, atLogIn).deleted, c.deleted);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(peer.connections(), c.connections);
        // The transcript is checked only when a connection was made and the deletion went through.
        if (c.deleted) {
            ASSERT_TRUE(peer.waitFinished());
            EXPECT_EQ(peer.transcript(), kLogIn + std::string("UIDL\r\nDELE 2\r\nQUIT\r\n"));
        }
    }
}
