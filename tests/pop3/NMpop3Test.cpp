// The POP3 client against the scripted peer: the paths a real server would not take, with the
// client's exact transcript where it shows the rule.
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "net/Psock.h"
#include "platform/core/Application.h"
#include "platform/core/Exception.h"
#include "pop3/ImapGreeting.h"
#include "pop3/MailboxListing.h"
#include "pop3/NMpop3.h"
#include "pop3/ResponseCode.h"
#include "pop3/UidlListing.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/common/Raised.h"
#include "tests/support/common/ScriptedPeer.h"

using namespace std::chrono_literals;

namespace
{
// Drives the POP3 client against a scripted peer on loopback to fix the paths a real server would
// seldom take: acceptance of replies and greetings, STAT and LIST parsing, credential checks and
// the single retry after a refusal, QUIT, abort and clean-up, header extraction, DELE, the
// capabilities PIPELINING, LOGIN-DELAY and RESP-CODES, and pipelined summaries and mailbox
// listings. Most tests build a script with server(), which answers the greeting, USER, PASS, STAT
// and QUIT, aim the fixture's client at it, and compare the client's bytes with an exact
// transcript. failureOf turns a raised exception into its text, or "(nothing raised)".
const std::string Greeting = "+OK ready\r\n";
// CAPA after the greeting: these servers refuse it, and the log-in goes on in plain text.
const std::string LogInTranscript = "CAPA\r\nUSER bob\r\nPASS pw\r\nSTAT\r\n";

// A QUIT answered with a farewell, after which the peer closes the connection.
PeerReply quitReply()
{
    return {"QUIT", "+OK bye\r\n", PeerReply::Close};
}

// A server that takes bob/pw and answers STAT with two messages, plus the given entries (an exact
// entry wins over these prefix ones).
PeerScript server(std::vector<PeerReply> extra = {}, const std::string& greeting = Greeting)
{
    // The caller's entries come ahead of these defaults; StatTest's own STAT entry is the one that
    // answers, so among entries for the same command the earlier one is used.
    extra.push_back({"USER", "+OK\r\n"});
    extra.push_back({"PASS", "+OK logged in\r\n"});
    extra.push_back({"STAT", "+OK 2 320\r\n"});
    extra.push_back(quitReply());
    return PeerScript().send(greeting).replies(std::move(extra));
}

// Holds one client per test; ScriptedPeer objects are created in each test and aimed at through
// aim.
class Pop3Client : public ::testing::Test
{
protected:
    // Takes the address and port from the peer, which listens on a loopback port of its own.
    void aim(const ScriptedPeer& peer)
    {
        client.Host = peer.address();
        client.Port = peer.port();
        client.UserID = "bob";
        client.Password = "pw";
        // A test that goes wrong fails in seconds, not in the two minutes of the real deadline.
        client.ReadLnTimeOut = 10000;
    }
    // The client's bytes once the peer has them all: compared exactly, nothing more may come.
    std::string transcriptOf(const ScriptedPeer& peer, const std::string& expected)
    {
        peer.waitReceived(expected.size(), 5s);
        return peer.transcript();
    }

    TNMPOP3 client;
};
} // namespace

// ---- Construction -----------------------------------------------------------------------------

TEST_F(Pop3Client, StartsClosedOnPort110WithItsOwnedObjectsAndTheCleanUpInstalled)
{
    EXPECT_EQ(client.Port, 110);
    EXPECT_EQ(client.ReportLevel, 0);
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(client.MailCount(), 0);
    EXPECT_FALSE(client.DeleteOnRead);
    EXPECT_TRUE(client.AttachFilePath.empty());
    EXPECT_TRUE(client.UserID.empty() && client.Password.empty());
    // TNMPOP3 has an OnConnect of its own next to the one in TPowersock; both must start unset.
    EXPECT_FALSE(client.OnConnect || client.TPowersock::OnConnect || client.OnAuthenticationNeeded ||
                 client.OnAuthenticationFailed || client.OnRetrieveStart || client.OnRetrieveEnd ||
                 client.OnSuccess || client.OnFailure || client.OnReset || client.OnList);
    // The abort clean-up is the only handler installed by the constructor; a later test calls it
    // directly as the socket's read pump would.
    EXPECT_TRUE(client.OnAbortCleanup);
    // The encoder/decoder is owned by the client and set to MIME, with none of its events set.
    EXPECT_EQ(client.UUProcessor.Owner(), &client);
    EXPECT_EQ(client.UUProcessor.Method, uuMime);
    EXPECT_FALSE(client.UUProcessor.OnBeginEncode || client.UUProcessor.OnEndEncode ||
                 client.UUProcessor.OnBeginDecode || client.UUProcessor.OnEndDecode);
    EXPECT_EQ(client.Summary.Bytes, 0);
    EXPECT_EQ(client.Summary.Header.Count(), 0);
    EXPECT_TRUE(client.Summary.Subject.empty() && client.Summary.From.empty() &&
                client.Summary.MessageId.empty());
}

// ---- The reply test ---------------------------------------------------------------------------

struct ReplyCase
{
    // A status line and whether Pop3ReplyAccepted takes it as a success.
    const char* name;
    std::string reply;
    bool accepted;
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase>
{
};

// The reply is split at blanks and only the first piece is searched, case sensitively, for "+OK".
TEST_P(ReplyTest, LooksForOkInTheFirstPieceOnly)
{
    EXPECT_EQ(Pop3ReplyAccepted(GetParam().reply), GetParam().accepted);
}

// "x+OKy" passes, so "+OK" may stand anywhere in the first piece; a leading blank makes the first
// piece empty, and "* +OK" has its "+OK" in the second piece.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest,
                         ::testing::Values(ReplyCase{"PlainOk", "+OK ready\r\n", true},
                                           ReplyCase{"OkWithFullStop", "+OK. hi\r\n", true},
                                           ReplyCase{"BareOkWithLineEnd", "+OK\r\n", true},
                                           ReplyCase{"OkInsideTheFirstPiece", "x+OKy hello\r\n", true},
                                           ReplyCase{"Err", "-ERR no\r\n", false},
                                           ReplyCase{"SmallLetters", "+ok ready\r\n", false},
                                           ReplyCase{"LeadingBlank", " +OK ready\r\n", false},
                                           ReplyCase{"OkInTheSecondPiece", "* +OK\r\n", false},
                                           ReplyCase{"Empty", "", false}),
                         CaseName());

struct GreetingCase
{
    const char* name;
    std::string greeting;
    bool accepted;
    std::string failure = {}; // empty: the greeting itself
};

class GreetingTest : public Pop3Client, public ::testing::WithParamInterface<GreetingCase>
{
};

// A refused greeting raises, fires no OnConnect and still sends a QUIT; an accepted one goes on to
// the full log-in.
TEST_P(GreetingTest, AcceptedGreetingLogsInRefusedOneRaisesItAndSendsQuit)
{
    ScriptedPeer peer(server({}, GetParam().greeting));
    aim(peer);
    int connects = 0;
    client.OnConnect = [&](TComponent*) { ++connects; };

    const std::string failure = failureOf([&] { client.Connect(); });
    if (GetParam().accepted) {
        EXPECT_EQ(failure, "(nothing raised)");
        EXPECT_TRUE(client.Connected);
        EXPECT_EQ(connects, 1);
        client.Disconnect();
        EXPECT_EQ(transcriptOf(peer, LogInTranscript + "QUIT\r\n"), LogInTranscript + "QUIT\r\n");
    } else {
        // For an IMAP greeting on a port other than 993 or 143 the message names both schemes with
        // the address and port, so the user can copy either into the Server cell.
        EXPECT_EQ(failure, GetParam().failure.empty()
                               ? GetParam().greeting
                               : GetParam().failure + std::to_string(peer.port()) + " eller imap://" +
                                     peer.address() + ":" + std::to_string(peer.port()) + " i feltet Server");
        EXPECT_FALSE(client.Connected);
        EXPECT_EQ(connects, 0);
        // Even after a refused greeting the client says QUIT before closing.
        EXPECT_EQ(transcriptOf(peer, "QUIT\r\n"), "QUIT\r\n");
    }
    EXPECT_FALSE(client.Busy);
}

// The check is case sensitive: "+ok" is refused. Both an IMAP "* OK" and an IMAP "* bye" are
// recognised and reported as an IMAP server.
INSTANTIATE_TEST_SUITE_P(Greetings, GreetingTest,
                         ::testing::Values(GreetingCase{"Ok", "+OK POP3 ready\r\n", true},
                                           GreetingCase{"OkWithFullStop", "+OK. ready\r\n", true},
                                           GreetingCase{"Err", "-ERR too busy\r\n", false},
                                           GreetingCase{"SmallLetters", "+ok ready\r\n", false},
                                           // An IMAP server: the text names the cells to write instead.
                                           GreetingCase{"Imap", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                                                        false,
                                                        "Serveren svarer som en IMAP-server; skriv "
                                                        "imaps://127.0.0.1:"},
                                           GreetingCase{"ImapBye", "* bye busy\r\n", false,
                                                        "Serveren svarer som en IMAP-server; skriv "
                                                        "imaps://127.0.0.1:"}),
                         CaseName());

TEST(ImapGreeting, NamesTheCellForThePortTheUserTyped)
{
    const ServerCell cell{ServerScheme::None, "mail.example.dk", 0};
    EXPECT_EQ(imapGreetingFailure(cell, 993),
              "Serveren svarer som en IMAP-server; skriv imaps://mail.example.dk "
              "i feltet Server");
    EXPECT_EQ(imapGreetingFailure(cell, 143),
              "Serveren svarer som en IMAP-server; skriv imap://mail.example.dk "
              "i feltet Server");
    // isImapGreeting needs "* " followed by a whole known word; a line end of LF alone is enough,
    // "OKAY" is no such word, and a line that does not start with "*" is not IMAP.
    EXPECT_TRUE(isImapGreeting("* PREAUTH hi\r\n"));
    EXPECT_TRUE(isImapGreeting("* OK\n"));
    EXPECT_FALSE(isImapGreeting("* OKAY\r\n"));
    EXPECT_FALSE(isImapGreeting("-ERR * OK\r\n"));
}

// ---- STAT and MailCount ------------------------------------------------------------------------

struct StatCase
{
    // A STAT reply and the MailCount it must leave.
    const char* name;
    std::string reply;
    std::int32_t mailCount;
};

class StatTest : public Pop3Client, public ::testing::WithParamInterface<StatCase>
{
};

// Connect sets MailCount from the second piece of the STAT reply, or zero when that piece is no
// number, and fires OnConnect once, after Busy has been cleared.
TEST_P(StatTest, SetsMailCountFromPieceTwoOrZeroAndFiresOnConnectOnceAfterBusyIsClear)
{
    // The first connection leaves a count of 7, so that a 0 is seen to be set.
    ScriptedPeer peer(
        std::vector<PeerScript>{server({{"STAT", "+OK 7 900\r\n"}}), server({{"STAT", GetParam().reply}})});
    aim(peer);
    client.Connect();
    client.Disconnect();
    ASSERT_EQ(client.MailCount(), 7);

    // What OnConnect sees, recorded so that the test can check the state at the moment the handler
    // runs.
    std::vector<std::pair<bool, std::int32_t>> seen; // Busy and MailCount inside OnConnect
    client.OnConnect = [&](TComponent* sender) {
        EXPECT_EQ(sender, &client);
        seen.emplace_back(client.Busy, client.MailCount());
    };
    client.Connect();
    EXPECT_EQ(client.MailCount(), GetParam().mailCount);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].first);
    EXPECT_EQ(seen[0].second, GetParam().mailCount);
    client.Disconnect();
}

// Pieces are split at single blanks: "+OK 3\r\n" has "3\r\n" as its second piece, which fails the
// conversion and gives 0; two blanks make an empty second piece. A negative count is taken as it
// stands.
INSTANTIATE_TEST_SUITE_P(StatReplies, StatTest,
                         ::testing::Values(StatCase{"CountAndSize", "+OK 3 4512\r\n", 3},
                                           StatCase{"CountWithoutSizeKeepsTheLineEnd", "+OK 3\r\n", 0},
                                           StatCase{"TwoBlanksMakeAnEmptyPiece", "+OK  3 4512\r\n", 0},
                                           StatCase{"NotANumber", "+OK three 4512\r\n", 0},
                                           StatCase{"OkWithFullStop", "+OK. 4 10\r\n", 4},
                                           StatCase{"NegativeCount", "+OK -1 0\r\n", -1}),
                         CaseName());

// A refused STAT closes the connection with a QUIT and raises the reply's text, yet OnConnect
// still fires; it sees the connection closed and the count left from the session before, 7.
TEST_F(Pop3Client, RefusedStatClosesRaisesTheReplyAndStillFiresOnConnectOnTheClosedConnection)
{
    ScriptedPeer peer(std::vector<PeerScript>{server({{"STAT", "+OK 7 900\r\n"}}),
                                              server({{"STAT", "-ERR mailbox locked\r\n"}})});
    aim(peer);
    client.Connect();
    client.Disconnect();

    std::vector<std::pair<bool, std::int32_t>> seen; // Connected and MailCount inside OnConnect
    client.OnConnect = [&](TComponent*) { seen.emplace_back(client.Connected, client.MailCount()); };
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "-ERR mailbox locked\r\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].first);
    EXPECT_EQ(seen[0].second, 7);
    EXPECT_FALSE(client.Busy);
    // Both connections must have ended before the second one's transcript is read.
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.transcript(1), LogInTranscript + "QUIT\r\n");
}

// An exception from OnConnect replaces the STAT refusal: GetSummary on the closed connection
// raises "Not Connected" and that is what Connect passes on.
TEST_F(Pop3Client, AfterARefusedStatAHandlersGetSummaryFailureIsTheOneTheCallerGets)
{
    ScriptedPeer peer(server({{"STAT", "-ERR mailbox locked\r\n"}}));
    aim(peer);
    client.OnConnect = [&](TComponent*) { client.GetSummary(1); };
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Not Connected");
}

// ---- Credentials and log-in -------------------------------------------------------------------

struct CredentialCase
{
    // Credentials, how the OnAuthenticationNeeded handler behaves, whether a TCP connection is
    // made at all, and the transcript when it is.
    const char* name;
    std::string user;
    std::string password;
    enum Needed
    {
        NoHandler,
        Declines,
        FillsPassword,
        LeavesItEmpty
    } needed;
    bool connects;
    std::string transcript; // when it connects
};

class CredentialTest : public Pop3Client, public ::testing::WithParamInterface<CredentialCase>
{
};

// Checks that credentials that are empty, or hold a CR or LF, stop Connect before it opens any
// connection, after asking the handler at most once.
TEST_P(CredentialTest, MissingOrMultiLineCredentialsFailBeforeAnyConnection)
{
    const CredentialCase& c = GetParam();
    // The PASS prefix entry refuses every password except "pw", which the exact entry accepts.
    ScriptedPeer peer(server({{"PASS", "-ERR [AUTH] Authentication failed.\r\n"}, {"PASS pw", "+OK\r\n"}}));
    aim(peer);
    client.UserID = c.user;
    client.Password = c.password;
    int asked = 0;
    if (c.needed != CredentialCase::NoHandler) {
        // The handler is entered with handled false; it may fill the fields and must set handled
        // to true for Connect to go on.
        client.OnAuthenticationNeeded = [&](bool& handled) {
            ++asked;
            EXPECT_FALSE(handled);
            if (c.needed == CredentialCase::FillsPassword)
                client.Password = "pw";
            handled = c.needed != CredentialCase::Declines;
        };
    }

    const std::string failure = failureOf([&] { client.Connect(); });
    EXPECT_EQ(asked, c.needed == CredentialCase::NoHandler ? 0 : 1);
    if (!c.connects) {
        EXPECT_EQ(failure, "Authentication failed");
        // A connection count of zero shows the check ran before any TCP connect.
        EXPECT_EQ(peer.connections(), 0);
        EXPECT_FALSE(client.Busy);
        return;
    }
    // HandlerLeavesThePasswordEmpty connects but ends refused and closed, so Disconnect is only
    // for the cases that logged in.
    if (client.Connected)
        client.Disconnect();
    EXPECT_EQ(transcriptOf(peer, c.transcript), c.transcript);
}

// With the handler's consent an empty password still goes out and is refused by the server.
// Letters above ASCII are sent as UTF-8, each becoming two or three bytes. A CR or LF in either
// field fails before connecting, so no second command can ride on the USER or PASS line.
INSTANTIATE_TEST_SUITE_P(
    Credentials, CredentialTest,
    ::testing::Values(
        CredentialCase{"EmptyPasswordWithoutHandler", "bob", "", CredentialCase::NoHandler, false, ""},
        CredentialCase{"EmptyUserHandlerDeclines", "", "pw", CredentialCase::Declines, false, ""},
        CredentialCase{"HandlerFillsThePassword", "bob", "", CredentialCase::FillsPassword, true,
                       LogInTranscript + "QUIT\r\n"},
        // The handler is asked once; the server then refuses the empty password.
        CredentialCase{"HandlerLeavesThePasswordEmpty", "bob", "", CredentialCase::LeavesItEmpty, true,
                       "CAPA\r\nUSER bob\r\nPASS \r\nQUIT\r\n"},
        // The cells are cp1252; servers compare UTF-8.
        CredentialCase{"DanishLettersAndTheEuroGoOutAsUtf8", "s\xF8ren", "p\xE6s\x80",
                       CredentialCase::NoHandler, true,
                       "CAPA\r\nUSER s\xC3\xB8ren\r\nPASS p\xC3\xA6s\xE2\x82\xAC\r\nQUIT\r\n"},
        CredentialCase{"LineBreakInThePassword", "bob", "pw\r\nDELE 1", CredentialCase::NoHandler, false, ""},
        CredentialCase{"LineFeedInTheUser", "bob\nDELE 1", "pw", CredentialCase::NoHandler, false, ""},
        CredentialCase{"CarriageReturnInTheUser", "bob\rx", "pw", CredentialCase::NoHandler, false, ""}),
    CaseName());

// The server's entries for the log-in, what the OnAuthenticationFailed handler does, whether the
// log-in ends accepted, and the full transcript.
struct LogInCase
{
    const char* name;
    std::vector<PeerReply> replies;
    enum Handler
    {
        NoHandler,
        Declines,
        NewPassword,
        NewUser,
        PasswordWithLineBreak
    } handler;
    bool loggedIn;
    std::string transcript;
};

class LogInTest : public Pop3Client, public ::testing::WithParamInterface<LogInCase>
{
};

// After a refused USER or PASS the handler is asked once, while the connection is still open; only
// with handled set true is a second USER and PASS sent, and a second refusal ends the attempt.
TEST_P(LogInTest, ARefusalGetsOneMoreAttemptOnlyWhenTheHandlerSaysSo)
{
    const LogInCase& c = GetParam();
    ScriptedPeer peer(server(c.replies));
    aim(peer);
    int asked = 0;
    int connects = 0;
    client.OnConnect = [&](TComponent*) { ++connects; };
    if (c.handler != LogInCase::NoHandler) {
        // The handler may change UserID or Password before the retry; setting handled false, or
        // leaving it so, ends the attempt with the refusal.
        client.OnAuthenticationFailed = [&](bool& handled) {
            ++asked;
            EXPECT_TRUE(client.Connected);
            if (c.handler == LogInCase::NewPassword)
                client.Password = "pw2";
            if (c.handler == LogInCase::NewUser)
                client.UserID = "bobby";
            if (c.handler == LogInCase::PasswordWithLineBreak)
                client.Password = "x\r\nDELE 1";
            handled = c.handler != LogInCase::Declines;
        };
    }

    const std::string failure = failureOf([&] { client.Connect(); });
    EXPECT_EQ(asked, c.handler == LogInCase::NoHandler ? 0 : 1);
    if (c.loggedIn) {
        EXPECT_EQ(failure, "(nothing raised)");
        EXPECT_EQ(connects, 1);
        client.Disconnect();
    } else {
        EXPECT_EQ(failure, "Authentication failed");
        EXPECT_EQ(connects, 0);
        EXPECT_FALSE(client.Connected);
    }
    EXPECT_FALSE(client.Busy);
    // Every case ends with a QUIT, whether the connection was refused or closed by the test's
    // Disconnect.
    EXPECT_EQ(transcriptOf(peer, c.transcript), c.transcript);
}

// A refusal carrying an AUTH code, which the refusal tests show is reported as a plain failed
// log-in.
const std::string Refused = "-ERR [AUTH] Authentication failed.\r\n";

// A retry always starts again at USER, even after a refused PASS; a refused USER goes straight to
// the retry without a PASS; a new password holding a line break is never sent and the attempt ends
// with a QUIT.
INSTANTIATE_TEST_SUITE_P(
    LogIns, LogInTest,
    ::testing::Values(LogInCase{"PasswordRefusedWithoutHandler",
                                {{"PASS", Refused}},
                                LogInCase::NoHandler,
                                false,
                                "CAPA\r\nUSER bob\r\nPASS pw\r\nQUIT\r\n"},
                      LogInCase{"PasswordRefusedHandlerDeclines",
                                {{"PASS", Refused}},
                                LogInCase::Declines,
                                false,
                                "CAPA\r\nUSER bob\r\nPASS pw\r\nQUIT\r\n"},
                      LogInCase{"NewPasswordAccepted",
                                {{"PASS pw", Refused}, {"PASS pw2", "+OK\r\n"}},
                                LogInCase::NewPassword,
                                true,
                                "CAPA\r\nUSER bob\r\nPASS pw\r\nUSER bob\r\nPASS pw2\r\nSTAT\r\nQUIT\r\n"},
                      LogInCase{"RefusedTwiceAsksOnce",
                                {{"PASS", Refused}},
                                LogInCase::NewPassword,
                                false,
                                "CAPA\r\nUSER bob\r\nPASS pw\r\nUSER bob\r\nPASS pw2\r\nQUIT\r\n"},
                      LogInCase{"UserRefusedThenNewUserAccepted",
                                {{"USER bob", "-ERR who\r\n"}, {"USER bobby", "+OK\r\n"}},
                                LogInCase::NewUser,
                                true,
                                "CAPA\r\nUSER bob\r\nUSER bobby\r\nPASS pw\r\nSTAT\r\nQUIT\r\n"},
                      LogInCase{"UserRefusedTwice",
                                {{"USER", "-ERR who\r\n"}},
                                LogInCase::NewUser,
                                false,
                                "CAPA\r\nUSER bob\r\nUSER bobby\r\nQUIT\r\n"},
                      // A password the handler supplies with a line break never reaches the wire.
                      LogInCase{"HandlerSuppliesALineBreak",
                                {{"PASS", Refused}},
                                LogInCase::PasswordWithLineBreak,
                                false,
                                "CAPA\r\nUSER bob\r\nPASS pw\r\nQUIT\r\n"}),
    CaseName());

// Servers that close (or reset) the connection right after refusing a log-in, to slow down password
// guessing: the clean-up's QUIT meets a connection that is gone, and the failure is still the refusal.
struct RefusedThenGoneCase
{
    // The entries that refuse and then close or reset, whether a second attempt is made, and the
    // commands that must lead the transcript.
    const char* name;
    std::vector<PeerReply> replies;
    bool newPassword; // an OnAuthenticationFailed handler supplies "pw2" for a second attempt
    std::string loggedInLines;
};

class RefusedThenGoneTest : public Pop3Client, public ::testing::WithParamInterface<RefusedThenGoneCase>
{
};

// However the QUIT meets a connection the server has already closed or reset, Connect raises the
// refusal and not a socket error.
TEST_P(RefusedThenGoneTest, TheFailureIsTheRefusalWhateverTheQuitMeets)
{
    const RefusedThenGoneCase& c = GetParam();
    ScriptedPeer peer(server(c.replies));
    aim(peer);
    int connects = 0;
    client.OnConnect = [&](TComponent*) { ++connects; };
    if (c.newPassword) {
        client.OnAuthenticationFailed = [&](bool& handled) {
            client.Password = "pw2";
            handled = true;
        };
    }

    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Authentication failed");
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.Busy);
    // The peer must have seen the connection end before its transcript is checked.
    ASSERT_TRUE(peer.waitFinished());
    // The QUIT goes out only when the close had not been seen yet; nothing else follows the log-in.
    const std::string said = peer.transcript();
    EXPECT_EQ(said.substr(0, c.loggedInLines.size()), c.loggedInLines);
    // Whether the QUIT goes out depends on whether the close reached the client first, so both
    // endings are accepted.
    EXPECT_THAT(said.substr(c.loggedInLines.size()), ::testing::AnyOf("", "QUIT\r\n"));
}

// The last case refuses twice: the retry is made on the same connection, and the close follows
// only the second refusal.
INSTANTIATE_TEST_SUITE_P(
    LogIns, RefusedThenGoneTest,
    ::testing::Values(RefusedThenGoneCase{"PasswordRefusedThenClosed",
                                          {{"PASS", Refused, PeerReply::Close}},
                                          false,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\n"},
                      RefusedThenGoneCase{"PasswordRefusedThenReset",
                                          {{"PASS", Refused, PeerReply::Reset}},
                                          false,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\n"},
                      RefusedThenGoneCase{"UserRefusedThenClosed",
                                          {{"USER", "-ERR who\r\n", PeerReply::Close}},
                                          false,
                                          "CAPA\r\nUSER bob\r\n"},
                      RefusedThenGoneCase{"SecondPasswordRefusedThenClosed",
                                          {{"PASS pw", Refused}, {"PASS pw2", Refused, PeerReply::Close}},
                                          true,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\nUSER bob\r\nPASS pw2\r\n"}),
    CaseName());

// A TCP connect that fails raises "Connection Failed", sends nothing, fires no OnConnect, and puts
// Busy back to the value it had before Connect, true or false.
TEST_F(Pop3Client, AFailedTcpConnectSendsNothingRestoresBusyAndFiresNoOnConnect)
{
    RefusingPort refusing;
    client.Host = "127.0.0.1";
    client.Port = refusing.port();
    client.UserID = "bob";
    client.Password = "pw";
    int connects = 0;
    client.OnConnect = [&](TComponent*) { ++connects; };
    for (const bool busyBefore : {false, true}) {
        SCOPED_TRACE(busyBefore ? "busy before" : "idle before");
        client.Busy = busyBefore;
        EXPECT_EQ(failureOf([&] { client.Connect(); }), "Connection Failed");
        EXPECT_EQ(client.Busy, busyBefore);
        EXPECT_FALSE(client.Connected);
    }
    EXPECT_EQ(connects, 0);
}

// ---- Connect around the open connection ------------------------------------------------------

TEST_F(Pop3Client, ConnectWhileConnectedRaisesAlreadyConnectedAndLeavesTheConnection)
{
    // A second Connect opens no second connection and sends no bytes of its own.
    ScriptedPeer peer(server());
    aim(peer);
    client.Connect();
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Already connected");
    EXPECT_TRUE(client.Connected);
    EXPECT_FALSE(client.Busy);
    client.Disconnect();
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.transcript(), LogInTranscript + "QUIT\r\n");
}

// An exception from OnConnect comes out of Connect and leaves the session logged in with no QUIT
// sent; a further Connect sees it as still connected.
TEST_F(Pop3Client, AFailingOnConnectHandlerLeavesTheConnectionOpenWithoutQuit)
{
    ScriptedPeer peer(server());
    aim(peer);
    client.OnConnect = [](TComponent*) { throw Exception("from the handler"); };
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "from the handler");
    EXPECT_TRUE(client.Connected);
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Already connected");
    EXPECT_EQ(transcriptOf(peer, LogInTranscript), LogInTranscript);
    client.OnConnect = nullptr;
    client.Disconnect();
}

// A Connect started while Busy is already set leaves it set, so the GetSummary from OnConnect
// returns at once and Summary keeps its old subject; no TOP is sent.
TEST_F(Pop3Client, ConnectEnteredWhileBusyStaysBusySoItsHandlersSummaryDoesNothing)
{
    ScriptedPeer peer(server());
    aim(peer);
    client.Summary.Subject = " earlier";
    client.Busy = true;
    client.OnConnect = [&](TComponent*) { client.GetSummary(1); };
    client.Connect();
    EXPECT_TRUE(client.Busy);
    EXPECT_EQ(client.Summary.Subject, " earlier");
    client.Disconnect();
    EXPECT_EQ(transcriptOf(peer, LogInTranscript + "QUIT\r\n"), LogInTranscript + "QUIT\r\n");
}

// ---- Disconnect --------------------------------------------------------------------------------

struct QuitCase
{
    // The peer's answer to QUIT, the failure Disconnect must give (empty: any failure), and the
    // number of OnDisconnect calls.
    const char* name;
    PeerReply quit;
    std::string failure;
    int disconnects; // the peer's close is reported too, before the client's own
};

class QuitTest : public Pop3Client, public ::testing::WithParamInterface<QuitCase>
{
};

// Disconnect always leaves the client closed, raising a refused QUIT's text afterwards; MailCount
// from STAT survives the close.
TEST_P(QuitTest, DisconnectClosesWhateverTheQuitExchangeGives)
{
    ScriptedPeer peer(server({GetParam().quit}));
    aim(peer);
    client.Connect();
    int disconnects = 0;
    client.OnDisconnect = [&](TComponent*) { ++disconnects; };
    const std::string failure = failureOf([&] { client.Disconnect(); });
    if (GetParam().failure.empty())
        EXPECT_NE(failure, "(nothing raised)");
    else
        EXPECT_EQ(failure, GetParam().failure);
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(disconnects, GetParam().disconnects);
    EXPECT_EQ(client.MailCount(), 2);
}

// When the peer closes instead of answering, its close is reported through OnDisconnect before the
// client's own close, giving two calls.
INSTANTIATE_TEST_SUITE_P(
    Quits, QuitTest,
    ::testing::Values(QuitCase{"Accepted", {"QUIT", "+OK bye\r\n"}, "(nothing raised)", 1},
                      QuitCase{"Refused", {"QUIT", "-ERR not now\r\n"}, "-ERR not now\r\n", 1},
                      // No reply at all: the exchange fails (its text belongs to the socket layer).
                      QuitCase{"PeerClosesWithoutAReply", {"QUIT", "", PeerReply::Close}, "", 2}),
    CaseName());

// ---- GetSummary ---------------------------------------------------------------------------------

struct HeaderCase
{
    // A header block as TOP returns it, and the Subject, From, MessageId and Header lines the
    // summary must hold.
    const char* name;
    std::string block; // the lines after the TOP status line, closing "." included
    std::string subject;
    std::string from;
    std::string messageId;
    std::vector<std::string> header;
};

class HeaderLoopTest : public Pop3Client, public ::testing::WithParamInterface<HeaderCase>
{
};

// GetSummary sends TOP n 0 and then LIST n; Subject, From and MessageId come from the last line of
// each name in the block, and Header keeps every line as received, the closing "." included.
TEST_P(HeaderLoopTest, ExtractsTheLastOfEachHeaderAndKeepsEveryLine)
{
    const HeaderCase& c = GetParam();
    // Exact entries for message 1; LIST gives the size that goes into Bytes.
    ScriptedPeer peer(server({{"TOP 1 0", "+OK\r\n" + c.block}, {"LIST 1", "+OK 1 1234\r\n"}}));
    aim(peer);
    client.Connect();
    client.GetSummary(1);
    EXPECT_EQ(client.Summary.Subject, c.subject);
    EXPECT_EQ(client.Summary.From, c.from);
    EXPECT_EQ(client.Summary.MessageId, c.messageId);
    EXPECT_EQ(client.Summary.Header.Items(), c.header);
    EXPECT_EQ(client.Summary.Bytes, 1234);
    client.Disconnect();
    EXPECT_EQ(peer.transcript(), LogInTranscript + "TOP 1 0\r\nLIST 1\r\nQUIT\r\n");
}

// With "Message-ID: " of 12 bytes, an id of 254 gives a line of 268 with CRLF and 255 gives 269;
// the value kept in MessageId stops at 256 bytes, so 254 + 2 fits and 255 + 2 loses its LF.
const std::string Id254(254, 'i');
const std::string Id255(255, 'i');

// Subject and From keep everything after the colon except the last two bytes, MessageId skips one
// blank and keeps its line end, and names match only in the exact case shown. A line end of LF
// alone therefore costs the value its last letter. Folded lines are not joined, and lines such as
// ".." stay as received; only a lone "." ends the block.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderLoopTest,
    ::testing::Values(
        HeaderCase{"AllThreeKeepTheBlankAfterTheColon",
                   "From: Ann <ann@x.dk>\r\nSubject: Hello\r\nMessage-ID: <1@x.dk>\r\n\r\n.\r\n",
                   " Hello",
                   " Ann <ann@x.dk>",
                   "<1@x.dk>\r\n",
                   {"From: Ann <ann@x.dk>", "Subject: Hello", "Message-ID: <1@x.dk>", "", "."}},
        HeaderCase{"TheSecondSubjectWins",
                   "Subject: first\r\nSubject: second\r\n\r\n.\r\n",
                   " second",
                   "",
                   "",
                   {"Subject: first", "Subject: second", "", "."}},
        HeaderCase{"NothingAfterTheColon",
                   "Subject:\r\nFrom:\r\n\r\n.\r\n",
                   "",
                   "",
                   "",
                   {"Subject:", "From:", "", "."}},
        HeaderCase{"NoBlankAfterTheColon",
                   "From:x\r\nSubject:y\r\n.\r\n",
                   "y",
                   "x",
                   "",
                   {"From:x", "Subject:y", "."}},
        // With LF alone the last visible character goes where the CR would have been.
        HeaderCase{"LineEndedByLfAlone",
                   "Subject: Hello\nFrom: Ann\n\r\n.\r\n",
                   " Hell",
                   " An",
                   "",
                   {"Subject: Hello", "From: Ann", "", "."}},
        HeaderCase{"MessageIdWithASmallD",
                   "Message-Id: <1@x.dk>\r\n.\r\n",
                   "",
                   "",
                   "",
                   {"Message-Id: <1@x.dk>", "."}},
        HeaderCase{"OtherLetterCases",
                   "SUBJECT: a\r\nfrom: b\r\nMESSAGE-ID: <c>\r\n.\r\n",
                   "",
                   "",
                   "",
                   {"SUBJECT: a", "from: b", "MESSAGE-ID: <c>", "."}},
        HeaderCase{"FoldedLinesAreNotJoined",
                   "Subject: part one\r\n part two\r\n\r\n.\r\n",
                   " part one",
                   "",
                   "",
                   {"Subject: part one", " part two", "", "."}},
        HeaderCase{"OnlyALoneDotEnds",
                   "Subject: a\r\n..\r\n. \r\n.x\r\n.\r\n",
                   " a",
                   "",
                   "",
                   {"Subject: a", "..", ". ", ".x", "."}},
        HeaderCase{"MessageIdLineOf268KeepsItsLineEnd",
                   "Message-ID: " + Id254 + "\r\n.\r\n",
                   "",
                   "",
                   Id254 + "\r\n",
                   {"Message-ID: " + Id254, "."}},
        HeaderCase{"MessageIdLineOf269LosesItsLf",
                   "Message-ID: " + Id255 + "\r\n.\r\n",
                   "",
                   "",
                   Id255 + "\r",
                   {"Message-ID: " + Id255, "."}}),
    CaseName());

// A LIST reply, the failure it must raise (empty: none), and the Bytes left afterwards.
struct ListCase
{
    const char* name;
    std::string reply;
    std::string failure; // empty: no failure
    std::int32_t bytes;
};

class ListTest : public Pop3Client, public ::testing::WithParamInterface<ListCase>
{
};

// Bytes come from the third piece of the LIST reply; a refusal still goes to the conversion, so
// its third word is named in the failure, and no OnRetrieveEnd fires then.
TEST_P(ListTest, BytesComeFromPieceThreeOrTheConversionFailsWithIt)
{
    const ListCase& c = GetParam();
    ScriptedPeer peer(server({{"TOP 1 0", "+OK\r\nSubject: one\r\n.\r\n"},
                              {"LIST 1", "+OK 1 99\r\n"},
                              {"TOP 2 0", "+OK\r\nSubject: two\r\n.\r\n"},
                              {"LIST 2", c.reply}}));
    aim(peer);
    client.Connect();
    client.GetSummary(1);
    int ends = 0;
    client.OnRetrieveEnd = [&](TComponent*) { ++ends; };

    // The first summary left Bytes at 99; a failed LIST leaves that value while Subject already
    // holds the new TOP's subject.
    const std::string failure = failureOf([&] { client.GetSummary(2); });
    EXPECT_EQ(failure, c.failure.empty() ? "(nothing raised)" : c.failure);
    EXPECT_EQ(client.Summary.Bytes, c.bytes);
    EXPECT_EQ(client.Summary.Subject, " two");
    EXPECT_EQ(ends, c.failure.empty() ? 1 : 0);
    EXPECT_FALSE(client.Busy);
    EXPECT_TRUE(client.Connected);
    client.Disconnect();
}

// A line end after the third piece neither fails the size nor shows in the failure text, and a
// reply with fewer than three pieces converts an empty piece.
INSTANTIATE_TEST_SUITE_P(ListReplies, ListTest,
                         ::testing::Values(ListCase{"Size", "+OK 7 1234\r\n", "", 1234},
                                           ListCase{"SizeWithTrailingBlanks", "+OK 7 1234 \r\n", "", 1234},
                                           ListCase{"RefusalGivesAWordOfItsText", "-ERR no such message\r\n",
                                                    "'such' is not a valid integer value", 99},
                                           ListCase{"RefusalWithTheLineEndInPieceThree",
                                                    "-ERR no message\r\n",
                                                    "'message' is not a valid integer value", 99},
                                           ListCase{"ShortRefusalGivesNothing", "-ERR nope\r\n",
                                                    "'' is not a valid integer value", 99}),
                         CaseName());

// A refused TOP raises its status line after OnRetrieveStart, sends no LIST, and leaves the
// previous summary whole: subject, size and header lines.
TEST_F(Pop3Client, RefusedTopRaisesItsLineAndLeavesTheSummaryAsItWas)
{
    ScriptedPeer peer(server({{"TOP 1 0", "+OK\r\nSubject: one\r\n.\r\n"},
                              {"LIST 1", "+OK 1 99\r\n"},
                              {"TOP 2 0", "-ERR no such message\r\n"}}));
    aim(peer);
    client.Connect();
    client.GetSummary(1);
    std::vector<std::string> events;
    client.OnRetrieveStart = [&](TComponent*) { events.push_back("start"); };
    client.OnRetrieveEnd = [&](TComponent*) { events.push_back("end"); };

    EXPECT_EQ(failureOf([&] { client.GetSummary(2); }), "-ERR no such message\r\n");
    EXPECT_EQ(events, std::vector<std::string>{"start"});
    EXPECT_EQ(client.Summary.Subject, " one");
    EXPECT_EQ(client.Summary.Bytes, 99);
    EXPECT_EQ(client.Summary.Header.Items(), (std::vector<std::string>{"Subject: one", "."}));
    EXPECT_FALSE(client.Busy);
    client.Disconnect();
    EXPECT_EQ(peer.transcript(), LogInTranscript + "TOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nQUIT\r\n");
}

// With ReportLevel 1 the last status that GetSummary reports is "Summary Retrieved".
TEST_F(Pop3Client, SummaryReportsItsEndAtStatusLevelOne)
{
    ScriptedPeer peer(server({{"TOP 1 0", "+OK\r\n.\r\n"}, {"LIST 1", "+OK 1 5\r\n"}}));
    aim(peer);
    client.Connect();
    client.ReportLevel = 1;
    std::vector<std::string> statuses;
    client.OnStatus = [&](TComponent*, const std::string& text) { statuses.push_back(text); };
    client.GetSummary(1);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Summary Retrieved");
    client.ReportLevel = 0;
    client.Disconnect();
}

// ---- Without a connection, and while busy ------------------------------------------------------

TEST_F(Pop3Client, SummaryAndDeletionWithoutAConnectionRaiseNotConnectedAndFireNothing)
{
    // Without a connection both calls raise "Not Connected" before firing any event, and Busy
    // stays clear.
    int events = 0;
    client.OnRetrieveStart = client.OnRetrieveEnd = client.OnSuccess =
        client.OnFailure = [&](TComponent*) { ++events; };
    EXPECT_EQ(failureOf([&] { client.GetSummary(1); }), "Not Connected");
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(failureOf([&] { client.DeleteMailMessage(1); }), "Not Connected");
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(events, 0);
}

// A GetSummary or DeleteMailMessage entered while another call holds Busy sends nothing, fires
// nothing and raises nothing.
TEST_F(Pop3Client, SummaryAndDeletionCalledWhileBusyDoNothingAtAll)
{
    ScriptedPeer peer(server({{"TOP 1 0", "+OK\r\nSubject: one\r\n.\r\n"}, {"LIST 1", "+OK 1 99\r\n"}}));
    aim(peer);
    client.Connect();
    int nested = 0;
    int successes = 0;
    client.OnSuccess = client.OnFailure = [&](TComponent*) { ++successes; };
    // OnRetrieveStart runs while GetSummary holds Busy, as a handler nested in its wait would.
    client.OnRetrieveStart = [&](TComponent*) {
        if (nested++ > 0)
            return;
        client.GetSummary(2);
        client.DeleteMailMessage(2);
    };
    client.GetSummary(1);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(client.Summary.Subject, " one");
    client.Disconnect();
    EXPECT_EQ(peer.transcript(), LogInTranscript + "TOP 1 0\r\nLIST 1\r\nQUIT\r\n");
}

// ---- DeleteMailMessage ------------------------------------------------------------------------

struct DeleCase
{
    // A DELE reply and whether the client takes it as a deletion.
    const char* name;
    std::string reply;
    bool deleted;
};

class DeleTest : public Pop3Client, public ::testing::WithParamInterface<DeleCase>
{
};

// DELE counts as done only when the first piece is exactly "+OK" with the line end; OnSuccess
// fires after Busy is cleared, while OnFailure fires with Busy still set, before the reply's text
// is raised.
TEST_P(DeleTest, OnlyAnExactOkFirstPieceSucceedsAndARefusalKeepsTheConnection)
{
    const DeleCase& c = GetParam();
    ScriptedPeer peer(server({{"DELE 2", c.reply}}));
    aim(peer);
    client.Connect();
    std::vector<std::string> events; // name and Busy at the time
    client.OnSuccess = [&](TComponent* s) {
        EXPECT_EQ(s, &client);
        events.push_back(client.Busy ? "success busy" : "success");
    };
    client.OnFailure = [&](TComponent* s) {
        EXPECT_EQ(s, &client);
        events.push_back(client.Busy ? "failure busy" : "failure");
    };

    const std::string failure = failureOf([&] { client.DeleteMailMessage(2); });
    if (c.deleted) {
        EXPECT_EQ(failure, "(nothing raised)");
        EXPECT_EQ(events, std::vector<std::string>{"success"});
    } else {
        EXPECT_EQ(failure, c.reply);
        EXPECT_EQ(events, std::vector<std::string>{"failure busy"});
    }
    EXPECT_FALSE(client.Busy);
    EXPECT_TRUE(client.Connected);
    client.Disconnect();
    EXPECT_EQ(peer.transcript(), LogInTranscript + "DELE 2\r\nQUIT\r\n");
}

// Stricter than the greeting test: "+OK." and "+OK" followed by a CR inside the line are refused,
// while "+OK" ended by LF alone is accepted.
INSTANTIATE_TEST_SUITE_P(Deletions, DeleTest,
                         ::testing::Values(DeleCase{"Ok", "+OK message 2 deleted\r\n", true},
                                           DeleCase{"BareOk", "+OK\r\n", true},
                                           DeleCase{"BareOkEndedByLfAlone", "+OK\n", true},
                                           DeleCase{"OkWithFullStop", "+OK. deleted\r\n", false},
                                           DeleCase{"BareOkWithFullStop", "+OK.\r\n", false},
                                           DeleCase{"OkFollowedByACarriageReturnInside", "+OK\rx\r\n", false},
                                           DeleCase{"Refused", "-ERR no such message\r\n", false},
                                           DeleCase{"SmallLetters", "+ok deleted\r\n", false}),
                         CaseName());

// The number goes out as signed decimal with no range check, so -3 is sent as it stands.
TEST_F(Pop3Client, DeleteSendsTheNumberInDecimal)
{
    ScriptedPeer peer(server({{"DELE", "+OK marked\r\n"}}));
    aim(peer);
    client.Connect();
    client.DeleteMailMessage(1);
    client.DeleteMailMessage(1000);
    client.DeleteMailMessage(-3);
    client.Disconnect();
    EXPECT_EQ(peer.transcript(), LogInTranscript + "DELE 1\r\nDELE 1000\r\nDELE -3\r\nQUIT\r\n");
}

// ---- Abort and the clean-up ---------------------------------------------------------------------

namespace
{
// Calls the client's Abort from a timer handler, as a click would, once the peer has received
// `command` and the client waits for its reply (a cancel that lands while the command is still
// being sent ends the send instead).
class AbortWhileAwaiting
{
public:
    // ReportLevel 8 makes the client report "ReadLn" and "Writeln" statuses, which tell whether it
    // is waiting for a reply; this replaces any OnStatus the test had set.
    AbortWhileAwaiting(TNMPOP3& client, const ScriptedPeer& peer, std::string command)
    {
        client.ReportLevel = 8;
        client.OnStatus = [this](TComponent*, const std::string& text) {
            if (text == "ReadLn")
                m_awaiting = true;
            else if (text == "Writeln")
                m_awaiting = false;
        };
        // The timer handler runs only while the client's wait processes events; it waits until the
        // peer has received the command and the client is reading before calling Abort once.
        QObject::connect(&m_timer, &QTimer::timeout, [this, &client, &peer, command = std::move(command)] {
            if (!m_awaiting || peer.transcript().find(command) == std::string::npos)
                return;
            m_timer.stop();
            guarded([&] { client.Abort(); });
        });
        // An interval of 1 ms checks the condition often; the timer stops itself before the Abort
        // so it fires only once.
        m_timer.start(1);
    }

private:
    QTimer m_timer;
    bool m_awaiting = false;
};
} // namespace

// Abort while Connect waits for the USER reply raises "Socket readln aborted", sends no QUIT,
// fires no OnConnect and leaves Busy clear.
TEST_F(Pop3Client, AbortWhileConnectAwaitsAReplyClosesWithoutQuit)
{
    ScriptedPeer peer(PeerScript()
                          .send(Greeting)
                          .expect("CAPA")
                          .send("-ERR unknown command\r\n")
                          .expect("USER bob")
                          .silence());
    aim(peer);
    int connects = 0;
    client.OnConnect = [&](TComponent*) { ++connects; };
    AbortWhileAwaiting abort(client, peer, "USER bob\r\n");

    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Socket readln aborted");
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(connects, 0);
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), "CAPA\r\nUSER bob\r\n");
}

// Abort while GetSummary waits fails it and keeps the old summary; the connection stays open until
// the late reply arrives, which closes it once and discards its bytes.
TEST_F(Pop3Client, AbortWhileSummaryAwaitsAReplyFailsItAndTheNextDataDropsTheConnection)
{
    ScriptedPeer peer(PeerScript()
                          .send(Greeting)
                          .expect("CAPA")
                          .send("-ERR unknown command\r\n")
                          .expect("USER bob")
                          .send("+OK\r\n")
                          .expect("PASS pw")
                          .send("+OK\r\n")
                          .expect("STAT")
                          .send("+OK 1 10\r\n")
                          .expect("TOP 1 0")
                          .delay(500ms)
                          .send("+OK late\r\nSubject: late\r\n.\r\n"));
    aim(peer);
    client.Connect();
    client.Summary.Subject = " earlier";
    int disconnects = 0;
    client.OnDisconnect = [&](TComponent*) { ++disconnects; };
    AbortWhileAwaiting abort(client, peer, "TOP 1 0\r\n");

    EXPECT_EQ(failureOf([&] { client.GetSummary(1); }), "Socket readln aborted");
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(client.Summary.Subject, " earlier");
    // The cancelled connection is dropped when the late reply arrives, and its bytes are forgotten.
    EXPECT_TRUE(eventually([&] { return !client.Connected; }));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(client.InBuffer.Size(), 0);
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), LogInTranscript + "TOP 1 0\r\n");
}

// Abort on a closed client fires nothing; on an idle connection it closes without QUIT and keeps
// the mailbox count.
TEST_F(Pop3Client, AbortOnAnIdleConnectionClosesWithoutQuitAndOnAClosedOneDoesNothing)
{
    ScriptedPeer peer(server());
    aim(peer);
    int disconnects = 0;
    client.OnDisconnect = [&](TComponent*) { ++disconnects; };
    client.Abort();
    EXPECT_EQ(disconnects, 0);

    client.Connect();
    client.Abort();
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(client.MailCount(), 2);
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), LogInTranscript);
}

// Destroying a logged-in client closes its connection without a QUIT.
TEST_F(Pop3Client, DestroyingAConnectedClientClosesWithoutQuit)
{
    ScriptedPeer peer(server());
    {
        TNMPOP3 doomed;
        doomed.Host = peer.address();
        doomed.Port = peer.port();
        doomed.UserID = "bob";
        doomed.Password = "pw";
        doomed.Connect();
    }
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), LogInTranscript);
}

// The stale line would be read as the second server's greeting and refused; Abort must empty
// InBuffer for the second Connect to log in.
TEST_F(Pop3Client, AbortForgetsUnreadBytesSoTheNextGreetingIsReadAsSuch)
{
    // The first server sends a stale line behind its STAT reply; read as the next greeting it would
    // refuse the log-in.
    ScriptedPeer peer(std::vector<PeerScript>{server({{"STAT", "+OK 1 10\r\n-ERR stale\r\n"}}), server()});
    aim(peer);
    client.Connect();
    // Abort only after the stale line has reached the client's buffer, otherwise the test would
    // prove nothing.
    ASSERT_TRUE(eventually([&] { return client.InBuffer.Size() > 0; }));
    client.Abort();
    EXPECT_EQ(client.InBuffer.Size(), 0);
    client.Connect();
    EXPECT_EQ(client.MailCount(), 2);
    client.Disconnect();
}

// The clean-up closes the connection without QUIT and empties the input buffer, as after a cancel.
TEST_F(Pop3Client, ResetConnectionClosesWithoutQuitAndEmptiesTheInputBuffer)
{
    ScriptedPeer peer(server({{"STAT", "+OK 1 10\r\n-ERR stale\r\n"}}));
    aim(peer);
    client.Connect();
    ASSERT_TRUE(eventually([&] { return client.InBuffer.Size() > 0; }));
    // As the socket's read pump calls it after a cancel.
    client.OnAbortCleanup(&client);
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(client.InBuffer.Size(), 0);
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), LogInTranscript);
}

// ---- The UIDL listing ---------------------------------------------------------------------------

struct UidlCase
{
    // A UIDL answer for a two-message mailbox, the number-to-id map it must give, and the failure
    // text.
    const char* name;
    std::string reply; // the whole answer to UIDL; the mailbox holds 2 messages
    std::map<int, std::string> uids;
    std::string failure;
};

class UidlListingTest : public Pop3Client, public ::testing::WithParamInterface<UidlCase>
{
};

// ListUniqueIds sends UIDL and maps each "number id" line to its entry; a refusal gives an empty
// map without raising, and a listing longer than the mailbox raises and returns nothing.
TEST_P(UidlListingTest, MapsTheMailboxNumbersToTheirIdsAndRefusesAListingLongerThanTheMailbox)
{
    ScriptedPeer peer(server({{"UIDL", GetParam().reply}}));
    aim(peer);
    client.Connect();
    ASSERT_EQ(client.MailCount(), 2);
    std::map<int, std::string> uids;
    EXPECT_EQ(failureOf([&] { uids = ListUniqueIds(client); }), GetParam().failure);
    EXPECT_EQ(uids, GetParam().uids);
    EXPECT_EQ(transcriptOf(peer, LogInTranscript + "UIDL\r\n"), LogInTranscript + "UIDL\r\n");
}

// Lines that are not a number and an id, and numbers above the mailbox's count, are skipped; four
// entries for two messages count as longer than the mailbox.
INSTANTIATE_TEST_SUITE_P(
    UidlReplies, UidlListingTest,
    ::testing::Values(
        UidlCase{"Listing",
                 "+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 u2\r\n.\r\n",
                 {{1, "whqtswO00WBw418f9t5JxYwZ"}, {2, "u2"}},
                 "(nothing raised)"},
        UidlCase{"BareLineFeeds", "+OK\n1 u1\n2 u2\n.\n", {{1, "u1"}, {2, "u2"}}, "(nothing raised)"},
        UidlCase{"RefusedListsNothing", "-ERR not supported\r\n", {}, "(nothing raised)"},
        UidlCase{"LinesThatAreNoIdOrBeyondTheMailboxArePassedOver",
                 "+OK\r\n1 u1\r\nbad\r\n3 u3\r\n.\r\n",
                 {{1, "u1"}},
                 "(nothing raised)"},
        UidlCase{
            "LongerThanTheMailbox", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n", {}, "Invalid UIDL reply"}),
    CaseName());

// ---- Capabilities: PIPELINING ---------------------------------------------------------------------

struct CapaCase
{
    // A CAPA answer and whether Pipelining() must then report true.
    const char* name;
    std::string reply; // the whole answer to CAPA
    bool pipelining;
};

class CapaTest : public Pop3Client, public ::testing::WithParamInterface<CapaCase>
{
};

// PIPELINING counts only as the whole first word of a line after the status line, in any letter
// case; the status line itself and a refused CAPA give false.
TEST_P(CapaTest, PipeliningIsTheFirstWordOfACapabilityLineInAnyCase)
{
    ScriptedPeer peer(server({{"CAPA", GetParam().reply}}));
    aim(peer);
    client.Connect();
    EXPECT_EQ(client.Pipelining(), GetParam().pipelining);
    client.Disconnect();
    EXPECT_EQ(peer.transcript(), LogInTranscript + "QUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    CapaReplies, CapaTest,
    ::testing::Values(CapaCase{"Listed", "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n", true},
                      CapaCase{"SmallLetters", "+OK\r\npipelining\r\n.\r\n", true},
                      CapaCase{"BareLineFeeds", "+OK\nPipelining\n.\n", true},
                      CapaCase{"NotTheFirstWord", "+OK\r\nX-EXTRA PIPELINING\r\n.\r\n", false},
                      CapaCase{"LongerWord", "+OK\r\nPIPELININGS\r\n.\r\n", false},
                      CapaCase{"OnlyInTheStatusLine", "+OK PIPELINING\r\nTOP\r\n.\r\n", false},
                      CapaCase{"NotListed", "+OK\r\nTOP\r\nUIDL\r\n.\r\n", false},
                      CapaCase{"Refused", "-ERR unknown command\r\n", false}),
    CaseName());

// A listing past the client's line limit raises "Invalid CAPA reply" and closes without sending
// USER, PASS or QUIT, since its remaining lines would be taken as answers to them.
TEST_F(Pop3Client, ACapabilityListingThatDoesNotEndFailsTheLogInWithoutSendingMore)
{
    // A capability listing has a few lines; one that goes on is no listing, and what is left of it
    // would be read as the replies to the commands after it.
    std::string endless = "+OK\r\n";
    for (int n = 0; n < 5000; ++n)
        endless += "X-CAPABILITY-" + std::to_string(n) + "\r\n";
    ScriptedPeer peer(server({{"CAPA", endless + ".\r\n"}}));
    aim(peer);
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Invalid CAPA reply");
    EXPECT_FALSE(client.Connected);
    EXPECT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), "CAPA\r\n") << "no USER, no PASS, and no QUIT into the listing";
}

// ---- Capabilities: the pace of log-ins ---------------------------------------------------------------

struct LoginDelayCase
{
    // The CAPA answers in order: the first answers the CAPA after the greeting, the last any later
    // one; with one entry both are the same.
    const char* name;
    std::vector<std::string> capas; // the answers to CAPA, in turn: after the greeting, after STLS
    std::int32_t seconds;
};

class LoginDelayTest : public Pop3Client, public ::testing::WithParamInterface<LoginDelayCase>
{
};

// LoginDelay gives the number after LOGIN-DELAY in the latest CAPA; a word or a number too large
// for 32 bits, such as 9999999999, gives 0, as does a listing without the word.
TEST_P(LoginDelayTest, TheLatestCapaOfTheConnectionTells)
{
    const LoginDelayCase& c = GetParam();
    // The first CAPA answer of the script, then the table's for the rest.
    PeerScript script = PeerScript().send(Greeting).expect("CAPA").send(c.capas.front());
    ScriptedPeer peer(script.replies({{"CAPA", c.capas.back()},
                                      {"USER", "+OK\r\n"},
                                      {"PASS", "+OK\r\n"},
                                      {"STAT", "+OK 0 0\r\n"},
                                      quitReply()}));
    aim(peer);
    client.Connect();
    EXPECT_EQ(client.LoginDelay(), c.seconds);
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    CapaReplies, LoginDelayTest,
    ::testing::Values(LoginDelayCase{"Listed", {"+OK\r\nTOP\r\nLOGIN-DELAY 60\r\n.\r\n"}, 60},
                      LoginDelayCase{
                          "SmallLettersAndAnArgumentAfter", {"+OK\r\nlogin-delay 300 USER\r\n.\r\n"}, 300},
                      LoginDelayCase{"NotANumber", {"+OK\r\nLOGIN-DELAY soon\r\n.\r\n"}, 0},
                      LoginDelayCase{"TooManyDigits", {"+OK\r\nLOGIN-DELAY 9999999999\r\n.\r\n"}, 0},
                      LoginDelayCase{"NotTheFirstWord", {"+OK\r\nX-PACE LOGIN-DELAY 60\r\n.\r\n"}, 0},
                      LoginDelayCase{"NotListed", {"+OK\r\nTOP\r\n.\r\n"}, 0},
                      LoginDelayCase{"CapaRefused", {"-ERR unknown command\r\n"}, 0}),
    CaseName());

// The CAPA answers before and after log-in, the LoginDelay and LoginDelayAfterLogIn that must
// result, and the transcript.
struct DelayAfterLogInCase
{
    const char* name;
    std::string before; // the answer to CAPA ahead of the log-in
    std::string after;  // and once logged in
    std::int32_t seconds;
    bool afterLogIn;
    std::string transcript;
};

class DelayAfterLogInTest : public Pop3Client, public ::testing::WithParamInterface<DelayAfterLogInCase>
{
};

// A LOGIN-DELAY before log-in makes the client send CAPA again once logged in; an answer to that
// CAPA sets both the delay and LoginDelayAfterLogIn, a refusal keeps the earlier delay.
TEST_P(DelayAfterLogInTest, TheCapaAfterTheLogInOutweighsTheProvisionalOne)
{
    const DelayAfterLogInCase& c = GetParam();
    PeerScript script = PeerScript().send(Greeting).expect("CAPA").send(c.before);
    ScriptedPeer peer(script.replies(
        {{"CAPA", c.after}, {"USER", "+OK\r\n"}, {"PASS", "+OK\r\n"}, {"STAT", "+OK 0 0\r\n"}, quitReply()}));
    aim(peer);
    client.Connect();
    EXPECT_EQ(client.LoginDelay(), c.seconds);
    EXPECT_EQ(client.LoginDelayAfterLogIn(), c.afterLogIn);
    // No refusal took place, so RefusedForLoginDelay stays false.
    EXPECT_FALSE(client.RefusedForLoginDelay());
    client.Disconnect();
    EXPECT_EQ(transcriptOf(peer, c.transcript), c.transcript);
}

INSTANTIATE_TEST_SUITE_P(
    CapaReplies, DelayAfterLogInTest,
    ::testing::Values(DelayAfterLogInCase{"TheUsersOwn", "+OK\r\nLOGIN-DELAY 60 USER\r\n.\r\n",
                                          "+OK\r\nLOGIN-DELAY 900\r\n.\r\n", 900, true,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\nCAPA\r\nSTAT\r\nQUIT\r\n"},
                      DelayAfterLogInCase{"NoneOnceLoggedIn", "+OK\r\nLOGIN-DELAY 60\r\n.\r\n",
                                          "+OK\r\nTOP\r\n.\r\n", 0, true,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\nCAPA\r\nSTAT\r\nQUIT\r\n"},
                      DelayAfterLogInCase{"RefusedOnceLoggedIn", "+OK\r\nLOGIN-DELAY 60\r\n.\r\n",
                                          "-ERR not now\r\n", 60, false,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\nCAPA\r\nSTAT\r\nQUIT\r\n"},
                      DelayAfterLogInCase{"NoDelayBeforeNoCapaAfter", "+OK\r\nTOP\r\n.\r\n",
                                          "+OK\r\nLOGIN-DELAY 900\r\n.\r\n", 0, false,
                                          "CAPA\r\nUSER bob\r\nPASS pw\r\nSTAT\r\nQUIT\r\n"}),
    CaseName());

// An endless CAPA after the log-in fails Connect before STAT, so OnConnect never runs on a
// connection that is already gone.
TEST_F(Pop3Client, ACapaAfterTheLogInThatNeverEndsFailsTheConnectBeforeAnythingIsListed)
{
    std::string endless = "+OK\r\n";
    for (int n = 0; n < 5000; ++n)
        endless += "X-CAPABILITY-" + std::to_string(n) + "\r\n";
    PeerScript script = PeerScript().send(Greeting).expect("CAPA").send("+OK\r\nLOGIN-DELAY 60\r\n.\r\n");
    ScriptedPeer peer(
        script.replies({{"CAPA", endless + ".\r\n"}, {"USER", "+OK\r\n"}, {"PASS", "+OK\r\n"}}));
    aim(peer);
    bool connected = false;
    client.OnConnect = [&](TComponent*) { connected = true; };
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Invalid CAPA reply");
    EXPECT_FALSE(connected) << "no list fill meets a connection that is gone";
    EXPECT_FALSE(client.Connected);
    EXPECT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), "CAPA\r\nUSER bob\r\nPASS pw\r\nCAPA\r\n");
}

// The second server refuses CAPA, and LoginDelay falls back to 0 instead of keeping the 60 of the
// first connection.
TEST_F(Pop3Client, ANewConnectionForgetsTheLastOnesLoginDelay)
{
    ScriptedPeer peer({server({{"CAPA", "+OK\r\nLOGIN-DELAY 60\r\n.\r\n"}}), server()});
    aim(peer);
    client.Connect();
    client.Disconnect();
    ASSERT_EQ(client.LoginDelay(), 60);
    client.Connect();
    EXPECT_EQ(client.LoginDelay(), 0);
    client.Disconnect();
}

// ---- A refused log-in named by its response code --------------------------------------------------

struct RefusalCase
{
    // name is a std::string because refusalCases builds it from a code's and a CAPA's names.
    std::string name;
    std::string capa;    // the answer to CAPA
    PeerReply refusal;   // USER or PASS refused
    std::string failure; // what Connect raises
};

// Lets the test framework print a case by its name.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

// Every code with and without the server's word that its refusals carry codes.
std::vector<RefusalCase> refusalCases()
{
    const struct
    {
        const char* name;
        std::string reply;
        std::string named; // the failure where codes count
    } codes[] = {
        {"LoginDelay", "-ERR [LOGIN-DELAY] Logins must be at least 1 minute apart\r\n",
         "Server asks for a pause between log-ins: Logins must be at least 1 minute apart"},
        {"InUse", "-ERR [IN-USE] mailbox locked\r\n", "Mailbox in use: mailbox locked"},
        {"SysTemp", "-ERR [SYS/TEMP] try later\r\n", "Server temporarily unavailable: try later"},
        {"SysPerm", "-ERR [SYS/PERM] account disabled\r\n", "Server refused the log-in: account disabled"},
        {"SmallLetters", "-ERR [in-use] locked\r\n", "Mailbox in use: locked"},
        {"CodeWithoutText", "-ERR [SYS/TEMP]\r\n", "Server temporarily unavailable: "},
        {"Auth", "-ERR [AUTH] wrong password\r\n", "Authentication failed"},
        {"NoCode", "-ERR wrong password\r\n", "Authentication failed"},
        {"UnknownCode", "-ERR [X-OTHER] no\r\n", "Authentication failed"},
        {"CodeNotRightAfterErr", "-ERR  [IN-USE] locked\r\n", "Authentication failed"},
        {"UnclosedBracket", "-ERR [IN-USE locked\r\n", "Authentication failed"},
    };
    // Codes count only where CAPA lists RESP-CODES or AUTH-RESP-CODE, in any letter case;
    // otherwise every refusal is a plain failed log-in.
    const struct
    {
        const char* name;
        std::string capa;
        bool counts;
    } capas[] = {
        {"RespCodes", "+OK\r\nTOP\r\nRESP-CODES\r\n.\r\n", true},
        {"AuthRespCode", "+OK\r\nauth-resp-code\r\n.\r\n", true},
        {"NotListed", "+OK\r\nTOP\r\n.\r\n", false},
        {"CapaRefused", "-ERR unknown command\r\n", false},
    };
    std::vector<RefusalCase> cases;
    for (const auto& code : codes) {
        for (const auto& capa : capas) {
            cases.push_back({std::string(code.name) + capa.name,
                             capa.capa,
                             {"PASS", code.reply},
                             capa.counts ? code.named : "Authentication failed"});
        }
    }
    cases.push_back({"RefusedUserNamed",
                     "+OK\r\nRESP-CODES\r\n.\r\n",
                     {"USER", "-ERR [SYS/PERM] no such mailbox\r\n"},
                     "Server refused the log-in: no such mailbox"});
    return cases;
}

class RefusalTest : public Pop3Client, public ::testing::WithParamInterface<RefusalCase>
{
};

// A known code right after "-ERR", with the server listing codes, names the refusal with the text
// after the code; an AUTH code, an unknown code or a malformed one is reported as "Authentication
// failed".
TEST_P(RefusalTest, ACodeNamesTheRefusalOnlyWhereTheServerListsCodes)
{
    const RefusalCase& c = GetParam();
    ScriptedPeer peer(server({{"CAPA", c.capa}, c.refusal}));
    aim(peer);
    // Whatever the code, new credentials are asked for only for a refusal of the credentials.
    int asked = 0;
    // The handler leaves handled false, so no retry is made in any case; the count only shows when
    // the handler was asked.
    client.OnAuthenticationFailed = [&](bool&) { ++asked; };
    EXPECT_EQ(failureOf([&] { client.Connect(); }), c.failure);
    EXPECT_EQ(asked, c.failure == "Authentication failed" ? 1 : 0);
    // rfind from position 0 tests whether the failure starts with the LOGIN-DELAY text.
    EXPECT_EQ(client.RefusedForLoginDelay(), c.failure.rfind(ResponseCodeText::LoginDelay, 0) == 0)
        << "the server's pause has begun again";
    EXPECT_FALSE(client.Connected);
    const std::string logIn =
        c.refusal.command == "USER" ? "CAPA\r\nUSER bob\r\n" : "CAPA\r\nUSER bob\r\nPASS pw\r\n";
    EXPECT_EQ(transcriptOf(peer, logIn + "QUIT\r\n"), logIn + "QUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(LogIns, RefusalTest, ::testing::ValuesIn(refusalCases()), CaseName());

// ---- GetSummaries: pipelined and one at a time ----------------------------------------------------

namespace
{
// A CAPA entry that lists PIPELINING, added only for the pipelined runs.
const PeerReply PipeliningCapa{"CAPA", "+OK\r\nPIPELINING\r\n.\r\n"};

// A TOP reply with one Subject line, the blank line and the closing ".".
std::string topReply(const std::string& subject)
{
    return "+OK\r\nSubject: " + subject + "\r\n\r\n.\r\n";
}

// The TOP commands for the given numbers, in the order given, as they should appear in a
// transcript.
std::string tops(const std::vector<std::int32_t>& numbers)
{
    std::string lines;
    for (const std::int32_t n : numbers)
        lines += "TOP " + std::to_string(n) + " 0\r\n";
    return lines;
}
} // namespace

// Extra entries for a mailbox of three good messages, the numbers asked for, what the callback
// must see in order, the failure, and the commands after log-in in each mode.
struct SummariesCase
{
    const char* name;
    std::vector<PeerReply> replies; // besides three good messages "one", "two" and "three"
    std::vector<std::int32_t> numbers;
    std::vector<std::string> subjects; // as `each` sees them, in order
    std::string failure;
    // What the client sends after the log-in, each mode its own; "QUIT" where the connection stays
    // usable after the run and the test closes it.
    std::string oneAtATime;
    std::string pipelined;
};

class SummariesTest : public Pop3Client, public ::testing::WithParamInterface<SummariesCase>
{
};

// Runs each case once one at a time and once pipelined, on a fresh peer each, and requires the
// same callbacks and failure from both.
TEST_P(SummariesTest, PipelinedAndOneAtATimeGiveTheSameSummariesAndFailures)
{
    const SummariesCase& c = GetParam();
    for (const bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
        std::vector<PeerReply> replies = c.replies;
        if (pipelined)
            replies.push_back(PipeliningCapa);
        replies.push_back({"TOP 1 0", topReply("one")});
        replies.push_back({"TOP 2 0", topReply("two")});
        replies.push_back({"TOP 3 0", topReply("three")});
        ScriptedPeer peer(server(replies));
        aim(peer);
        client.Connect();
        ASSERT_EQ(client.Pipelining(), pipelined);
        // The bytes that the server sent unasked wait before the run starts.
        if (c.failure == NMpop3Text::UnrequestedData) {
            ASSERT_TRUE(eventually([&] { return client.InBuffer.Size() > 0; }));
        }

        std::vector<std::string> subjects;
        const std::string failure = failureOf([&] {
            client.GetSummaries(c.numbers, [&](std::int32_t n) {
                subjects.push_back(std::to_string(n) + ":" + client.Summary.Subject);
            });
        });
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(subjects, c.subjects);
        EXPECT_FALSE(client.Busy);
        const std::string& expected = pipelined ? c.pipelined : c.oneAtATime;
        if (client.Connected)
            client.Disconnect();
        ASSERT_TRUE(peer.waitFinished());
        EXPECT_EQ(peer.transcript(), LogInTranscript + expected);
    }
}

// Summaries come back in the order asked for. A refusal ends the run; one at a time the connection
// is then still usable for QUIT, while pipelined it is dropped with replies unread, unless nothing
// was still unanswered. Unrequested data fails the run before any command in both modes.
INSTANTIATE_TEST_SUITE_P(
    Runs, SummariesTest,
    ::testing::Values(
        SummariesCase{"InTheOrderGiven",
                      {},
                      {3, 1, 2},
                      {"3: three", "1: one", "2: two"},
                      "(nothing raised)",
                      tops({3, 1, 2}) + "QUIT\r\n",
                      tops({3, 1, 2}) + "QUIT\r\n"},
        // Replies still on their way would answer the QUIT: the pipelined connection is dropped.
        SummariesCase{"RefusedInTheMiddle",
                      {{"TOP 2 0", "-ERR no such message\r\n"}},
                      {1, 2, 3},
                      {"1: one"},
                      "-ERR no such message\r\n",
                      tops({1, 2}) + "QUIT\r\n",
                      tops({1, 2, 3})},
        SummariesCase{"RefusedLastWithNothingUnanswered",
                      {{"TOP 3 0", "-ERR no such message\r\n"}},
                      {1, 2, 3},
                      {"1: one", "2: two"},
                      "-ERR no such message\r\n",
                      tops({1, 2, 3}) + "QUIT\r\n",
                      tops({1, 2, 3}) + "QUIT\r\n"},
        SummariesCase{"ClosedInTheMiddle",
                      {{"TOP 2 0", "+OK\r\nSubject: tw", PeerReply::Close}},
                      {1, 2, 3},
                      {"1: one"},
                      "Connection closed",
                      tops({1, 2}),
                      tops({1, 2, 3})},
        SummariesCase{"UnrequestedDataBeforeTheFirstCommand",
                      {{"STAT", "+OK 3 30\r\n+OK surprise\r\n"}},
                      {1, 2, 3},
                      {},
                      "Unrequested data from the server",
                      "",
                      ""}),
    CaseName());

// Checks that pipelined TOPs keep a window of commands ahead of the replies and top it up after
// half the window has been read, not after each reply or after the whole window.
TEST_F(Pop3Client, PipelinedTopsGoOutAheadOfTheRepliesAndMoreFollowWhileTheRepliesTravel)
{
    // The peer answers nothing until it has the first window of commands, and the next commands
    // only once the client has read half the window; a client that waited for each reply, or for
    // the whole window, would wait for ever (here: until its line deadline).
    constexpr int kMessages = 100;
    const auto replies = [](int first, int last) {
        std::string bytes;
        for (int n = first; n <= last; ++n)
            bytes += topReply("s" + std::to_string(n));
        return bytes;
    };
    PeerScript script;
    script.send(Greeting)
        .expect("CAPA")
        .send("+OK\r\nPIPELINING\r\n.\r\n")
        .expect("USER bob")
        .send("+OK\r\n")
        .expect("PASS pw")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK " + std::to_string(kMessages) + " 1000\r\n");
    const auto expectTops = [&](int first, int last) {
        for (int n = first; n <= last; ++n)
            script.expect("TOP " + std::to_string(n) + " 0");
    };
    // Replies 33 to 40 wait unread when the client sends its second batch: they answer it.
    expectTops(1, 64);
    script.send(replies(1, 40));
    expectTops(65, 96);
    script.send(replies(41, 96));
    expectTops(97, 100);
    script.send(replies(97, 100)).expect("QUIT").send("+OK bye\r\n").close();
    ScriptedPeer peer(script);
    aim(peer);
    // Five seconds, so that a client that waits on the wrong condition fails the read soon.
    client.ReadLnTimeOut = 5000;
    client.Connect();
    ASSERT_EQ(TNMPOP3::kPipelineWindow, 64u);

    std::vector<std::int32_t> numbers;
    std::vector<std::string> subjects;
    std::vector<std::string> expected;
    for (std::int32_t n = 1; n <= kMessages; ++n) {
        numbers.push_back(n);
        expected.push_back(" s" + std::to_string(n));
    }
    // Until the client has read half the window of replies, no command beyond the window has gone out.
    std::string sentBeforeTheTopUp;
    EXPECT_EQ(failureOf([&] {
                  client.GetSummaries(numbers, [&](std::int32_t n) {
                      subjects.push_back(client.Summary.Subject);
                      // Reply 32 has just been read and the top-up has not gone out yet, so the
                      // peer holds TOP 64 but not TOP 65.
                      if (n == 32)
                          sentBeforeTheTopUp = peer.transcript();
                  });
              }),
              "(nothing raised)");
    EXPECT_NE(sentBeforeTheTopUp.find("TOP 64 0\r\n"), std::string::npos);
    EXPECT_EQ(sentBeforeTheTopUp.find("TOP 65 0\r\n"), std::string::npos);
    EXPECT_EQ(subjects, expected);
    client.Disconnect();
    ASSERT_TRUE(peer.waitFinished());
    // No command arrived out of the order the script expects.
    EXPECT_EQ(peer.mismatches(), std::vector<std::string>{});
}

// ---- The mailbox listing: UIDL and LIST, together where the server pipelines ----------------------

struct ListingCase
{
    // UIDL and LIST answers for a two-message mailbox, the ids and sizes that must be kept, the
    // failure, each mode's commands, and the first message number kept.
    const char* name;
    std::string uidl; // the whole answer to UIDL; the mailbox holds 2 messages
    std::string list; // the whole answer to LIST
    std::map<int, std::string> uids;
    std::optional<std::map<int, std::string>> sizes;
    std::string failure;
    // What the client sends after the log-in, each mode its own.
    std::string oneAtATime;
    std::string pipelined;
    // The lowest message number the listing keeps.
    std::int32_t first = 1;
};

class ListingTest : public Pop3Client, public ::testing::WithParamInterface<ListingCase>
{
};

// ListMailbox with sizes asked for sends UIDL and LIST, one after the other or both at once when
// pipelining, and must give the same listing either way.
TEST_P(ListingTest, PipelinedAndOneAtATimeGiveTheSameListingAndFailures)
{
    const ListingCase& c = GetParam();
    for (const bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
        std::vector<PeerReply> replies = {{"UIDL", c.uidl}, {"LIST", c.list}};
        if (pipelined)
            replies.push_back(PipeliningCapa);
        ScriptedPeer peer(server(replies));
        aim(peer);
        client.Connect();
        ASSERT_EQ(client.Pipelining(), pipelined);

        MailboxListing listing;
        EXPECT_EQ(failureOf([&] { listing = ListMailbox(client, true, c.first); }), c.failure);
        EXPECT_EQ(listing.uids, c.uids);
        EXPECT_EQ(listing.sizes, c.sizes);
        if (client.Connected)
            client.Disconnect();
        ASSERT_TRUE(peer.waitFinished());
        EXPECT_EQ(peer.transcript(), LogInTranscript + (pipelined ? c.pipelined : c.oneAtATime));
    }
}

// Sizes are kept as text ("lots" included); a refused UIDL or LIST leaves only its own part empty.
// A listing longer than the mailbox clears both parts and drops the connection without QUIT; one
// at a time a long UIDL means LIST is never sent. Lines below first are read but not kept, and
// still count toward the length.
INSTANTIATE_TEST_SUITE_P(Listings, ListingTest,
                         ::testing::Values(ListingCase{"Both",
                                                       "+OK\r\n1 u1\r\n2 u2\r\n.\r\n",
                                                       "+OK 2 messages\r\n1 120\r\n2 lots\r\n.\r\n",
                                                       {{1, "u1"}, {2, "u2"}},
                                                       std::map<int, std::string>{{1, "120"}, {2, "lots"}},
                                                       "(nothing raised)",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n"},
                                           ListingCase{"UidlRefused",
                                                       "-ERR not supported\r\n",
                                                       "+OK\r\n1 120\r\n2 130\r\n.\r\n",
                                                       {},
                                                       std::map<int, std::string>{{1, "120"}, {2, "130"}},
                                                       "(nothing raised)",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n"},
                                           ListingCase{"ListRefused",
                                                       "+OK\r\n1 u1\r\n2 u2\r\n.\r\n",
                                                       "-ERR give a number\r\n",
                                                       {{1, "u1"}, {2, "u2"}},
                                                       std::nullopt,
                                                       "(nothing raised)",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n"},
                                           ListingCase{"ListLongerThanTheMailbox",
                                                       "+OK\r\n1 u1\r\n2 u2\r\n.\r\n",
                                                       "+OK\r\n1 1\r\n2 2\r\n3 3\r\n4 4\r\n.\r\n",
                                                       {},
                                                       std::nullopt,
                                                       "Invalid LIST reply",
                                                       "UIDL\r\nLIST\r\n",
                                                       "UIDL\r\nLIST\r\n"},
                                           // What is still coming of the listing, and the LIST reply where it
                                           // was asked too, would answer a QUIT: the connection is dropped.
                                           ListingCase{"UidlLongerThanTheMailbox",
                                                       "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n",
                                                       "+OK\r\n1 120\r\n2 130\r\n.\r\n",
                                                       {},
                                                       std::nullopt,
                                                       "Invalid UIDL reply",
                                                       "UIDL\r\n",
                                                       "UIDL\r\nLIST\r\n"},
                                           // The older messages of a vast mailbox are read past, not kept.
                                           ListingCase{"KeepsTheMessagesFromTheFirstOn",
                                                       "+OK\r\n1 u1\r\n2 u2\r\n.\r\n",
                                                       "+OK\r\n1 120\r\n2 130\r\n.\r\n",
                                                       {{2, "u2"}},
                                                       std::map<int, std::string>{{2, "130"}},
                                                       "(nothing raised)",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n",
                                                       "UIDL\r\nLIST\r\nQUIT\r\n",
                                                       2},
                                           ListingCase{"LinesNotKeptStillCount",
                                                       "+OK\r\n1 a\r\n1 b\r\n1 c\r\n2 d\r\n.\r\n",
                                                       "+OK\r\n1 120\r\n2 130\r\n.\r\n",
                                                       {},
                                                       std::nullopt,
                                                       "Invalid UIDL reply",
                                                       "UIDL\r\n",
                                                       "UIDL\r\nLIST\r\n",
                                                       2}),
                         CaseName());

// ListMailbox without sizes sends only UIDL and leaves sizes unset; ListSizes then sends LIST and
// keeps sizes from the listing's first message on, here message 2.
TEST_F(Pop3Client, SizesListedApartKeepTheMessagesFromTheListingsFirstOn)
{
    ScriptedPeer peer(
        server({{"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n.\r\n"}, {"LIST", "+OK\r\n1 120\r\n2 130\r\n.\r\n"}}));
    aim(peer);
    client.Connect();
    MailboxListing listing = ListMailbox(client, false, 2);
    EXPECT_EQ(listing.uids, (std::map<int, std::string>{{2, "u2"}}));
    EXPECT_EQ(listing.sizes, std::nullopt);
    ListSizes(client, listing);
    EXPECT_EQ(listing.sizes, (std::map<int, std::string>{{2, "130"}}));
    client.Disconnect();
    ASSERT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(), LogInTranscript + "UIDL\r\nLIST\r\nQUIT\r\n");
}
