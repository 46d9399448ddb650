// IMAP rows of the account table through the real windows (offscreen), against Dovecot's IMAP on
// loopback with a test CA, in check helpers and in the window's process: only the unread messages of
// INBOX are listed, as POP3 lines are made, and every flag on the server stays as it was; POP3 and IMAP
// rows stand side by side in table order with one total; a second check announces only the message
// that came, and "Marker som læst" on its notification makes exactly the announced messages read. A
// scripted IMAP peer refuses a log-in with [AUTHENTICATIONFAILED].
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QTimer>

#include "check/AccountDeletion.h"
#include "check/ImapFailure.h"
#include "check/SeenMarking.h"
#include "gui/Unit1.h"
#include "net/CertificateTrust.h"
#include "platform/core/Dialogs.h"
#include "platform/core/TextCodec.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ChecksInProcess.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
// Each server role has its own loopback address, so the Dovecot fixture and the scripted peers can
// all listen on the usual ports (110, 993) side by side.
constexpr char kDovecot[] = "127.0.0.170";
constexpr char kPop3[] = "127.0.0.171";
constexpr char kRefusing[] = "127.0.0.172";
constexpr char kUntrusted[] = "127.0.0.173";

// Carries no flags when added, so it is unread and listed; its Message-ID is kept in the headers a
// check fetches.
const std::string UnreadA =
    "From: Ann <ann@example.org>\r\nSubject: Et\r\nMessage-ID: <1@example.org>\r\n\r\nbody\r\n";
// The tests add it with the flag letters "S", so it is seen and never listed; its subject is UTF-8
// bytes.
const std::string Read = "From: Bo <bo@example.org>\r\nSubject: L\xC3\xA6st\r\n\r\nbody\r\n";
// The field names as a mail program may write them: any case is a header's name.
const std::string UnreadB = "FROM: Cy <cy@example.org>\r\nsubject: =?UTF-8?Q?Tr=C3=A6?=\r\n\r\nbody\r\n";
// Added with "F" alone: flagged but unread, so it is still listed, and its flag must outlive every
// check.
const std::string Flagged = "From: Di <di@example.org>\r\nSubject: Fire\r\n\r\nbody\r\n";
// Added only after the first check: the one message the second check lists anew and announces.
const std::string Later =
    "From: Ed <ed@example.org>\r\nSubject: Ny\r\nMessage-ID: <5@example.org>\r\n\r\nb\r\n";
// Bo's only message, listed on Bo's row after the POP3 lines.
const std::string ForBo = "From: Fa <fa@example.org>\r\nSubject: Til Bo\r\n\r\nbody\r\n";

// Members are built in declaration order, so each QTemporaryDir exists before the TestCertificates
// that writes into its path.
struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    // Both come from `made`, whose CA file becomes SSL_CERT_FILE, so clients verify them.
    TestCertificates::Server dovecot = made.server("dovecot", kDovecot);
    TestCertificates::Server refusing = made.server("refusing", kRefusing);
    // Of a CA that nobody trusts.
    QTemporaryDir otherFolder;
    TestCertificates other{otherFolder.path().toStdString()};
    // Signed by a second CA that no environment points at, so this certificate fails verification
    // and raises the certificate question.
    TestCertificates::Server untrusted = other.server("untrusted", kUntrusted);
};

// The test CA is trusted by the process and its helpers (SSL_CERT_FILE reaches them).
const Certificates& certs()
{
    // Built on the first call only, so every fixture shares one CA and SSL_CERT_FILE is set,
    // overwriting any earlier value, before the first check or helper starts.
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

// A POP3 mailbox of two messages from `sender`, with subjects Et and To, so a check lists "sender
// Et" and "sender  To".
PeerScript mailboxFrom(const std::string& sender)
{
    return mailbox({{"TOP 1 0", "+OK\r\nFrom: " + sender + "\r\nSubject: Et\r\n\r\n.\r\n"},
                    {"TOP 2 0", "+OK\r\nFrom: " + sender + "\r\nSubject: To\r\n\r\n.\r\n"}});
}

// Chooses whether checks run in helper processes (true) or inside the window's own process
// (false).
struct WhereCase
{
    const char* name;
    bool inHelpers;
};

// Lets gtest print a case by its name.
void PrintTo(const WhereCase& c, std::ostream* out)
{
    *out << c.name;
}

class ImapAccounts : public ::testing::TestWithParam<WhereCase>, public RunningWindows
{
protected:
    // certs() comes first so SSL_CERT_FILE is set before any check; ChecksInProcess is emplaced
    // only for the in-process case and ends with the fixture.
    void SetUp() override
    {
        certs();
        if (!GetParam().inHelpers)
            inProcess.emplace();
    }

    // Not started here: each test that looks at notifications starts it and asserts that it came
    // up.
    NotificationServer notifications;
    std::optional<ChecksInProcess> inProcess;
};

// Skips the test where Dovecot's IMAP cannot run, but fails it where DovecotFixture::required()
// holds. FAIL and GTEST_SKIP return from the enclosing function, so the macro belongs in a test
// body; do/while(0) makes it one statement.
#define BREVKIG_START_IMAP(fixture)                                                                          \
    do {                                                                                                     \
        const std::string whyNot = DovecotFixture::imapUnavailableReason();                                  \
        if (!whyNot.empty()) {                                                                               \
            if (DovecotFixture::required())                                                                  \
                FAIL() << "BREVKIG_REQUIRE_DOVECOT=1 but " << whyNot;                                        \
            GTEST_SKIP() << whyNot;                                                                          \
        }                                                                                                    \
        BREVKIG_START_DOVECOT(fixture);                                                                      \
    } while (0)
} // namespace

TEST_P(ImapAccounts, OnlyTheUnreadAreListedBesidePop3RowsAndOnlyTheNewOneIsAnnounced)
{
    ASSERT_TRUE(notifications.start());
    // One Dovecot serves POP3 on 110 and, after enableImap, IMAP and IMAPS for both users.
    DovecotFixture dovecot(kDovecot, 110);
    dovecot.enableTls(certs().dovecot.certFile, certs().dovecot.keyFile);
    dovecot.enableImap();
    dovecot.addUser("ann", "hemmelig");
    dovecot.addUser("bo", "kodeord");
    dovecot.addMessage("ann", UnreadA);
    // "S" marks it seen: not listed.
    dovecot.addMessage("ann", Read, "S");
    dovecot.addMessage("ann", UnreadB);
    // "F" without "S": still listed.
    dovecot.addMessage("ann", Flagged, "F");
    dovecot.addMessage("bo", ForBo);
    BREVKIG_START_IMAP(dovecot);
    // Two scripts, one for each timed check: each check connects once.
    ScriptedPeer pop3({mailboxFrom("p@x"), mailboxFrom("p@x")}, kPop3, 110);
    account(1, "Ann", std::string("imaps://") + kDovecot, "ann", "hemmelig");
    account(2, "Pop", kPop3, "ole", "pw");
    account(3, "Bo", std::string("imap://") + kDovecot, "bo", "kodeord");
    // Taken before any check, to prove after both checks that no flag was set or cleared.
    const std::map<std::string, std::string> before = dovecot.flags("ann");

    timedCheck();
    // Table order: Ann's three unread (Read skipped), then the POP3 pair, then Bo; the encoded
    // subject of UnreadB shows decoded into the single-byte text the lines hold.
    const std::vector<std::string> first = {"Ann <ann@example.org>  Et",
                                            "Cy <cy@example.org>  Tr\xE6",
                                            "Di <di@example.org>  Fire",
                                            "p@x  Et",
                                            "p@x  To",
                                            "Fa <fa@example.org>  Til Bo"};
    EXPECT_EQ(lines(), first);
    // 3 + 2 + 1 = 6.
    EXPECT_EQ(panel(1), "Der er 6 beskeder til afhentning.");
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    ASSERT_TRUE(settled());
    // Every account is new at its first check, so nothing is announced.
    EXPECT_TRUE(notifications.received.empty()) << "an account's first check is no news";
    EXPECT_EQ(dovecot.flags("ann"), before) << "a check changes no flag on the server";

    // A message comes, unread: the next check lists it after the others and announces it alone.
    dovecot.addMessage("ann", Later);
    timedCheck();
    std::vector<std::string> second = first;
    // Position 3 is after Ann's three lines and before the POP3 pair: Ed's line joins Ann's block,
    // not the end of the list.
    second.insert(second.begin() + 3, "Ed <ed@example.org>  Ny");
    EXPECT_EQ(lines(), second);
    // 6 + 1 = 7.
    EXPECT_EQ(panel(1), "Der er 7 beskeder til afhentning.");
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    EXPECT_EQ(notifications.received[0].summary, QStringLiteral("Ny post"));
    // The body is HTML-escaped: the sender's angle brackets arrive as entities.
    EXPECT_EQ(notifications.received[0].body, QStringLiteral("Ed &lt;ed@example.org&gt;: Ny"));
    std::map<std::string, std::string> after = dovecot.flags("ann");
    // Exactly one new entry, Later; each earlier message keeps its flag letters unchanged.
    EXPECT_EQ(after.size(), before.size() + 1);
    for (const auto& [name, flags] : before)
        EXPECT_EQ(after[name], flags) << name;
}

// Each ImapAccounts test runs twice, once per place; CaseName names each run after its case.
INSTANTIATE_TEST_SUITE_P(Where, ImapAccounts,
                         ::testing::Values(WhereCase{"InHelpers", true},
                                           WhereCase{"InTheWindowsProcess", false}),
                         CaseName());

namespace
{
// An imaps:// server that refuses ann's log-in "forkert" with [AUTHENTICATIONFAILED].
PeerScript refusingLogIn(const TestCertificates::Server& cert)
{
    // SASL-IR and AUTH=PLAIN in the greeting lead the client to send AUTHENTICATE PLAIN with its
    // initial response on the same line; the tagged NO with AUTHENTICATIONFAILED ends the script.
    return PeerScript()
        .tls(cert.certFile, cert.keyFile)
        .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
        .expect("A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0")
        .send("A1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
}
} // namespace

TEST_P(ImapAccounts, ARefusedLogInIsTheAccountsDanishFailureLine)
{
    ScriptedPeer refusing(refusingLogIn(certs().refusing), kRefusing, 993);
    ScriptedPeer pop3(mailboxFrom("p@x"), kPop3, 110);
    account(1, "Ann", std::string("imaps://") + kRefusing, "ann", "forkert");
    account(2, "Pop", kPop3, "ole", "pw");
    timedCheck();
    // The account's failure prefix, the AuthenticationFailed text, then the server's own text with
    // a full stop added; the POP3 row after it is still checked and counted.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Kontoen \xAB"
                                                 "Ann\xBB kunne ikke checkes: " +
                                                     std::string(ImapFailureText::AuthenticationFailed) +
                                                     "Invalid credentials.",
                                                 "p@x  Et", "p@x  To"}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    EXPECT_EQ(refusing.transcript(), "A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0\r\n")
        << "nothing after the refusal: no second try with LOGIN";
}

TEST_P(ImapAccounts, AnUnknownCertificateIsAskedAboutOnCheckPostAndTheAnswerKeptByTheWindow)
{
    // Trust is kept per host and port: both the question and the trust file name "host:993".
    const std::string server = std::string(kUntrusted) + ":993";
    // No trust file and no remembered refusal: the certificate starts out unknown.
    std::filesystem::remove(certtrust::filePath());
    certtrust::forgetRefusals();
    // One script for "Check post", one for the timed check after it.
    ScriptedPeer peer({refusingLogIn(certs().untrusted), refusingLogIn(certs().untrusted)}, kUntrusted, 993);
    account(1, "Ann", std::string("imaps://") + kUntrusted, "ann", "forkert");
    std::vector<std::string> asked;
    // Records each question and answers IDOK, which accepts the certificate; setAnswerer hands
    // back the answerer it replaces, put back after the timed check.
    dialogs::Answerer before = dialogs::setAnswerer([&](const DialogRecord& box) {
        if (box.kind == DialogKind::MessageBox)
            asked.push_back(box.text);
        return IDOK;
    });
    checkPost();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("Serverens certifikat kan ikke godkendes.", 0), 0u) << asked[0];
    EXPECT_NE(asked[0].find("Server: " + server + "\n"), std::string::npos) << asked[0];
    const std::string trusted = readFile(certtrust::filePath());
    // Accepting wrote "host:port sha256" into the trust file.
    EXPECT_NE(trusted.find(server + " " + certs().untrusted.sha256), std::string::npos) << trusted;

    // Trusted now: a timed check asks nobody and reaches the log-in again.
    timedCheck();
    dialogs::setAnswerer(std::move(before));
    EXPECT_EQ(asked.size(), 1u);
    // Both checks reached a connection, the second with no question asked.
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Kontoen \xAB"
                                                 "Ann\xBB kunne ikke checkes: " +
                                                 std::string(ImapFailureText::AuthenticationFailed) +
                                                 "Invalid credentials."}));
    // Left behind, the file would make this certificate known to later tests.
    std::filesystem::remove(certtrust::filePath());
}

// ---- "Slet post" on an IMAP line

namespace
{
struct DeletionCase
{
    const char* name;
    std::string capabilities; // after the log-in; empty for Dovecot's own
    // True where the delete succeeds: the message is moved and no box is shown.
    bool moved;
    std::string reason; // the failure box's second line
    // The mailbox marked \Trash (none: empty), and the others beside it; the message goes to `to`.
    std::string trash = "Trash";
    std::vector<std::string> others = {};
    std::string to = "Trash";
};

void PrintTo(const DeletionCase& c, std::ostream* out)
{
    *out << c.name;
}

class ImapDeletions : public ::testing::TestWithParam<DeletionCase>, public RunningWindows
{
protected:
    void SetUp() override { certs(); }
};
} // namespace

TEST_P(ImapDeletions, MoveExactlyTheSelectedMessageToTheTrashOrLeaveItWithTheReason)
{
    const DeletionCase& c = GetParam();
    DovecotFixture dovecot(kDovecot, 110);
    dovecot.enableTls(certs().dovecot.certFile, certs().dovecot.keyFile);
    // 143 and 993 are the IMAP ports; the trash and the other mailboxes come from the case.
    dovecot.enableImap(143, 993, c.trash, c.others);
    // The case's list replaces Dovecot's capabilities, so MOVE and UIDPLUS can be taken away.
    if (!c.capabilities.empty())
        dovecot.setImapCapability(c.capabilities);
    dovecot.addUser("ann", "hemmelig");
    // addMessage returns the message's name, the key that messages() and flags() use.
    const std::string first = dovecot.addMessage("ann", UnreadA);
    dovecot.addMessage("ann", Read, "S");
    const std::string second = dovecot.addMessage("ann", UnreadB);
    BREVKIG_START_IMAP(dovecot);
    account(1, "Ann", std::string("imaps://") + kDovecot, "ann", "hemmelig");
    // "Check post" lists the two unread; Read, added with "S", is not listed.
    checkPost();
    ASSERT_EQ(lines(),
              (std::vector<std::string>{"Ann <ann@example.org>  Et", "Cy <cy@example.org>  Tr\xE6"}));

    deleteLine(1);
    // Read once, after the deletion; both branches test this snapshot.
    const std::map<std::string, std::string> inbox = dovecot.messages("ann");
    if (c.moved) {
        EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown().front().text;
        // first and Read stay; second is gone and the Trash holds its exact text, so it was moved
        // whole.
        EXPECT_EQ(inbox.size(), 2u);
        EXPECT_EQ(inbox.count(second), 0u);
        const std::map<std::string, std::string> trash = dovecot.messages("ann", c.to);
        ASSERT_EQ(trash.size(), 1u);
        EXPECT_EQ(trash.begin()->second, UnreadB);
        EXPECT_EQ(lines(), std::vector<std::string>{"Ann <ann@example.org>  Et"});
        // 2 - 1 = 1 line left.
        EXPECT_EQ(panel(1), "Der er 1 beskeder til afhentning.");
    } else {
        // The box's fixed first line, then the case's reason as the second.
        EXPECT_EQ(texts(DialogKind::ShowMessage),
                  std::vector<std::string>{"Ups! det virkede vidst stadig ikke. Back to the drawingboard\n" +
                                           c.reason});
        EXPECT_EQ(inbox.size(), 3u) << "the message stays where it was";
        EXPECT_TRUE(dovecot.messages("ann", c.to).empty());
        EXPECT_EQ(lines().size(), 2u);
    }
    // Either way the other message stays in INBOX with empty flags: the delete did not mark it
    // seen.
    EXPECT_EQ(inbox.count(first), 1u);
    EXPECT_EQ(dovecot.flags("ann")[first], "") << "the other message is still unread";
    // No message lands in any mailbox but the target.
    for (const std::string& other : c.others) {
        if (other != c.to) {
            EXPECT_TRUE(dovecot.messages("ann", other).empty()) << other;
        }
    }
}

// WithNeitherMoveNorUidplus offers neither MOVE nor UIDPLUS, so the message stays and the box
// gives NoMove; in WithoutATrash no mailbox carries \Trash and neither Arkiv nor Papirkurven is
// taken, so the delete fails with NoTrash and Arkiv must stay empty.
INSTANTIATE_TEST_SUITE_P(
    Servers, ImapDeletions,
    ::testing::Values(
        DeletionCase{"WithMove", "", true, ""},
        DeletionCase{"WithNeitherMoveNorUidplus", "IMAP4rev1 SPECIAL-USE LIST-EXTENDED", false,
                     DeletionText::NoMove},
        // No mailbox is marked \Trash: one of the names, under INBOX
        // with the server's delimiter, is the Trash.
        DeletionCase{
            "ToATrashFoundByItsName", "", true, "", "", {"Arkiv", "INBOX.Papirkurv"}, "INBOX.Papirkurv"},
        DeletionCase{
            "WithoutATrash", "", false, DeletionText::NoTrash, "", {"Arkiv", "Papirkurven"}, "Arkiv"}),
    CaseName());

namespace
{
// An imaps:// mailbox with no unread mail that sends these alerts, each at the log-in and again with
// EXAMINE.
PeerScript alerting(const std::vector<std::string>& alerts)
{
    // `told` holds one untagged ALERT line per text; it goes before the log-in's tagged OK and
    // again inside the EXAMINE reply, so one check receives each alert twice.
    std::string told;
    for (const std::string& alert : alerts)
        told += "* OK [ALERT] " + alert + "\r\n";
    // The log-in OK carries no CAPABILITY code, so the client asks with A2 CAPABILITY; 0 EXISTS
    // and an empty SEARCH leave nothing to fetch, and the script goes straight to LOGOUT.
    return PeerScript()
        .tls(certs().refusing.certFile, certs().refusing.keyFile)
        .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
        .expect("A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0")
        .send(told + "A1 OK Logged in\r\n")
        .expect("A2 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1\r\nA2 OK done\r\n")
        .expect("A3 EXAMINE \"INBOX\"")
        .send("* 0 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n" + told + "A3 OK done\r\n")
        .expect("A4 UID SEARCH UNSEEN")
        .send("* SEARCH\r\nA4 OK done\r\n")
        .expect("A5 LOGOUT")
        .send("* BYE\r\nA5 OK bye\r\n");
}
} // namespace

TEST_P(ImapAccounts, AServersAlertIsToldOnceInTheProgramsRunPlainAndCut)
{
    ASSERT_TRUE(notifications.start());
    // A control byte, markup and 300 x's: enough to show the blank, the markup kept as it stands
    // and the cut.
    const std::string alert = "Vedligehold i nat\x01<b>" + std::string(300, 'x');
    const std::string other = "Kvoten er n\xC3\xA6sten brugt";
    // Four connections: two timed checks, then two of "Check post"; the third also sends the
    // second alert, the fourth that one alone.
    ScriptedPeer peer({alerting({alert}), alerting({alert}), alerting({alert, other}), alerting({other})},
                      kRefusing, 993);
    account(1, "Ann", std::string("imaps://") + kRefusing, "ann", "forkert");
    // Its control character a blank, its markup as it stands, cut to 200 characters as a subject is.
    const std::string shown = "Besked fra serveren \xAB"
                              "Ann\xBB: Vedligehold i nat <b>" +
                              std::string(200 - 22, 'x') + "\x85";
    const std::string shownOther = "Besked fra serveren \xAB"
                                   "Ann\xBB: Kvoten er n\xE6sten brugt";

    // A timed check tells it as a notification, once though it came twice; the list holds the mail.
    timedCheck();
    // No unread mail leaves the list at its single "No Messages" line.
    EXPECT_EQ(lines(), std::vector<std::string>{"No Messages"});
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    // The shown text is turned from the program's single-byte form and then HTML-escaped, so "<b>"
    // arrives as entities.
    EXPECT_EQ(notifications.received[0].body, fromAnsi(shown).toHtmlEscaped());
    // Told once in the program's run: the next check's alert of the same text is not told again.
    timedCheck();
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 1u);
    // "Check post" tells in its box only the text not told before; after that, nothing.
    checkPost();
    // The third script repeats the told alert beside the new one: only the new one gets a box, and
    // an alert is no error.
    EXPECT_EQ(texts(DialogKind::MessageBox), std::vector<std::string>{shownOther});
    EXPECT_TRUE(texts(DialogKind::ErrorBox).empty());
    checkPost();
    // The fourth script's alert was told in the box before: no second box; texts still counts the
    // earlier one, as nothing was cleared.
    EXPECT_EQ(texts(DialogKind::MessageBox).size(), 1u);
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 1u) << "an alert of \"Check post\" is no notification";
    // Each of the four checks connected and used its script.
    EXPECT_EQ(peer.connections(), 4);
}

namespace
{
// A check of an imaps:// mailbox of UIDVALIDITY validity whose unread messages are these UIDs and
// header blocks, each of 300 bytes.
// The first `known` of them were listed by the check before, and are not fetched again. The script
// goes on from `start`.
PeerScript imapMailbox(const std::string& validity, const std::vector<std::pair<int, std::string>>& unread,
                       std::size_t known = 0, PeerScript start = PeerScript())
{
    // `search` names every unread UID; `uids` and `fetched` hold only those after the first
    // `known`. Example: unread 5 and 6 with known 1 give "* SEARCH 5 6", a fetch of "6" alone and
    // LOGOUT tagged A5.
    std::string search = "* SEARCH";
    std::string uids;
    std::string fetched;
    for (const auto& [uid, header] : unread) {
        search += " " + std::to_string(uid);
        if (known > 0) {
            --known;
            continue;
        }
        uids += (uids.empty() ? "" : ",") + std::to_string(uid);
        // Each FETCH reply carries the header block as a literal of its exact byte count, and
        // RFC822.SIZE 300 for every message.
        fetched += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                   " RFC822.SIZE 300 BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {" +
                   std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    // The log-in reply carries CAPABILITY, so no CAPABILITY command is expected before EXAMINE.
    start.tls(certs().refusing.certFile, certs().refusing.keyFile)
        .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
        .expect("A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0")
        .send("A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
        .expect("A2 EXAMINE \"INBOX\"")
        .send("* 9 EXISTS\r\n* OK [UIDVALIDITY " + validity + "] x\r\nA2 OK done\r\n")
        .expect("A3 UID SEARCH UNSEEN")
        .send(search + "\r\nA3 OK done\r\n");
    std::string logout = "A4";
    // With every UID known there is no fetch, and LOGOUT takes tag A4.
    if (!uids.empty()) {
        start
            .expect("A4 UID FETCH " + uids +
                    " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])")
            .send(fetched + "A4 OK done\r\n");
        logout = "A5";
    }
    return start.expect(logout + " LOGOUT").send("* BYE\r\n" + logout + " OK bye\r\n");
}

std::string header(const std::string& subject)
{
    // The Message-ID is built from the subject, so a subject gives the same header in every
    // script.
    return "From: a@x\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject + "@x>\r\n\r\n";
}
} // namespace

TEST_P(ImapAccounts, ANewUidValidityListsTheMailAgainWithoutAnnouncingWhatWasThere)
{
    ASSERT_TRUE(notifications.start());
    // The second script has UIDVALIDITY 9 for 7 and new UIDs, yet repeats En and To with the same
    // headers; with known 0 all three are fetched.
    ScriptedPeer peer({imapMailbox("7", {{5, header("En")}, {6, header("To")}}),
                       imapMailbox("9", {{1, header("En")}, {2, header("To")}, {3, header("Tre")}})},
                      kRefusing, 993);
    account(1, "Ann", std::string("imaps://") + kRefusing, "ann", "forkert");
    timedCheck();
    EXPECT_EQ(lines(), (std::vector<std::string>{"a@x  En", "a@x  To"}));
    timedCheck();
    EXPECT_EQ(lines(), (std::vector<std::string>{"a@x  En", "a@x  To", "a@x  Tre"}));
    // The list is rebuilt from the new UIDs: three lines counted, not five.
    EXPECT_EQ(panel(1), "Der er 3 beskeder til afhentning.");
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    EXPECT_EQ(notifications.received[0].body, QStringLiteral("a@x: Tre"));
    EXPECT_EQ(peer.connections(), 2);
}

TEST_P(ImapAccounts, EachLineIsShownAsItsHeaderComesOldestFirst)
{
    // The script's SEARCH answers "6 5", newest first, while the client fetches 5:6 and lists En
    // before To: oldest first whatever order SEARCH gives.
    const std::string one = header("En");
    const std::string two = header("To");
    // The same FETCH reply form as imapMailbox.
    const auto fetched = [](int uid, const std::string& block) {
        return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
               " RFC822.SIZE 300 BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {" +
               std::to_string(block.size()) + "}\r\n" + block + ")\r\n";
    };
    // The server holds the second header back until the test has seen the first line.
    ScriptedPeer peer(PeerScript()
                          .tls(certs().refusing.certFile, certs().refusing.keyFile)
                          .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
                          .expect("A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0")
                          .send("A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
                          .expect("A2 EXAMINE \"INBOX\"")
                          .send("* 9 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA2 OK done\r\n")
                          .expect("A3 UID SEARCH UNSEEN")
                          .send("* SEARCH 6 5\r\nA3 OK done\r\n")
                          .expect("A4 UID FETCH 5:6 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT "
                                  "MESSAGE-ID)])")
                          .send(fetched(5, one))
                          .hold()
                          .send(fetched(6, two) + "A4 OK done\r\n")
                          .expect("A5 LOGOUT")
                          .send("* BYE\r\nA5 OK bye\r\n"),
                      kRefusing, 993);
    account(1, "Ann", std::string("imaps://") + kRefusing, "ann", "forkert");
    // Where the first line never comes, the held server fails the check at this deadline.
    form1->NMPOP31.ReadLnTimeOut = 10000;
    // Looked at on every turn of the event loop while the check waits (in its own process or in a
    // helper's), never blocking it.
    std::vector<std::string> whileHeld;
    QTimer look;
    look.setInterval(0);
    // On the first line seen, records the list, stops looking and releases the held second header.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (lines().empty())
            return;
        whileHeld = lines();
        look.stop();
        peer.release();
    });
    look.start();
    timedCheck();
    EXPECT_EQ(whileHeld, std::vector<std::string>{"a@x  En"}) << "the first line waited for the fetch's end";
    EXPECT_EQ(lines(), (std::vector<std::string>{"a@x  En", "a@x  To"}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    // The client sent exactly the scripted commands, the fetch among them.
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
}

// ---- "Marker som læst" on the new-mail notification

namespace
{
// The label that the mark-read action must carry.
const QString kMarkRead = QString::fromUtf8("Marker som l\u00e6st");

// The notification's actions, as key -> label.
std::map<QString, QString> actionsOf(const NotificationServer::Received& sent)
{
    // The action list is flat, key then label; i + 1 < size drops a key left without a label.
    std::map<QString, QString> actions;
    for (qsizetype i = 0; i + 1 < sent.actions.size(); i += 2)
        actions[sent.actions[i]] = sent.actions[i + 1];
    return actions;
}

std::string numbered(int i)
{
    // Each number gives its own sender, subject and Message-ID, so every message is a line and
    // news of its own.
    return "From: N" + std::to_string(i) + " <n@example.org>\r\nSubject: S" + std::to_string(i) +
           "\r\nMessage-ID: <" + std::to_string(i) + "@n>\r\n\r\nbody\r\n";
}
} // namespace

TEST_P(ImapAccounts, MarkReadSetsSeenOnExactlyTheAnnouncedMessagesAndTheirLinesGo)
{
    ASSERT_TRUE(notifications.start());
    DovecotFixture dovecot(kDovecot, 110);
    dovecot.enableTls(certs().dovecot.certFile, certs().dovecot.keyFile);
    dovecot.enableImap();
    dovecot.addUser("ann", "hemmelig");
    dovecot.addUser("bo", "kodeord");
    const std::string old = dovecot.addMessage("ann", UnreadA);
    const std::string read = dovecot.addMessage("ann", Read, "S");
    dovecot.addMessage("bo", ForBo);
    BREVKIG_START_IMAP(dovecot);
    // Both rows are IMAP, so the notification may offer marking as read.
    account(1, "Ann", std::string("imaps://") + kDovecot, "ann", "hemmelig");
    account(2, "Bo", std::string("imaps://") + kDovecot, "bo", "kodeord");
    // The first check of both accounts announces nothing.
    timedCheck();
    ASSERT_EQ(lines(),
              (std::vector<std::string>{"Ann <ann@example.org>  Et", "Fa <fa@example.org>  Til Bo"}));

    // Seven come to Ann and one to Bo, told in one notification: five named, three counted ("og 3
    // flere"); all eight are what it stands for.
    std::vector<std::string> announced;
    // `announced` holds the names of the eight messages the notification stands for.
    for (int i = 1; i <= 7; ++i)
        announced.push_back(dovecot.addMessage("ann", numbered(i)));
    announced.push_back(dovecot.addMessage("bo", Later));
    timedCheck();
    // The two listed before plus the eight new.
    EXPECT_EQ(panel(1), "Der er 10 beskeder til afhentning.");
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    const NotificationServer::Received sent = notifications.received[0];
    // Eight announced: five named, 8 - 5 = 3 counted.
    EXPECT_TRUE(sent.body.endsWith(QStringLiteral("og 3 flere"))) << sent.body.toStdString();
    ASSERT_EQ(actionsOf(sent)[QStringLiteral("mark-read")], kMarkRead);

    // "mark-read" is the action's key; the label is its Danish text.
    notifications.click(sent.id, QStringLiteral("mark-read"));
    // The eight lines go once the marking has been done on the server.
    EXPECT_TRUE(eventually([&] { return lines().size() == 2; })) << lines().size();
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Ann <ann@example.org>  Et", "Fa <fa@example.org>  Til Bo"}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    // Bo's flags merged into Ann's by name: Ann's 9 (old, read, seven new) and Bo's 2 make 11, so
    // no names clash.
    std::map<std::string, std::string> flags = dovecot.flags("ann");
    for (const auto& [name, letters] : dovecot.flags("bo"))
        flags[name] = letters;
    EXPECT_EQ(flags.size(), 11u);
    for (const std::string& name : announced)
        EXPECT_EQ(flags[name], "S") << name;
    EXPECT_EQ(flags[old], "") << "listed before, not announced: still unread";
    EXPECT_EQ(flags[read], "S");
    // All nine of Ann's messages are still in INBOX.
    EXPECT_EQ(dovecot.messages("ann").size(), 9u) << "nothing is expunged";
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 1u) << "no failure to tell";
    EXPECT_TRUE(dialogs::shown().empty());

    // Read on the server: the next check lists them no more, and announces nothing.
    timedCheck();
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Ann <ann@example.org>  Et", "Fa <fa@example.org>  Til Bo"}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 1u);
}

TEST_P(ImapAccounts, MarkReadIsOfferedWhereEveryAnnouncedMessageIsOnImapOnly)
{
    ASSERT_TRUE(notifications.start());
    DovecotFixture dovecot(kDovecot, 110);
    dovecot.enableTls(certs().dovecot.certFile, certs().dovecot.keyFile);
    dovecot.enableImap();
    dovecot.addUser("ann", "hemmelig");
    dovecot.addUser("bo", "kodeord");
    BREVKIG_START_IMAP(dovecot);
    account(1, "Ann", std::string("imaps://") + kDovecot, "ann", "hemmelig");
    // Bo's row names the host alone: POP3 on the same Dovecot.
    account(2, "Bo", kDovecot, "bo", "kodeord");
    // The first check of both accounts announces nothing.
    timedCheck();
    // IMAP alone: the notification offers it.
    dovecot.addMessage("ann", UnreadA);
    // News on Ann's row only: notification 0, offering mark-read.
    timedCheck();
    // IMAP beside POP3: it does not.
    dovecot.addMessage("ann", UnreadB);
    dovecot.addMessage("bo", ForBo);
    // News on both rows: notification 1, with both lines and no mark-read.
    timedCheck();
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 2u);
    EXPECT_EQ(actionsOf(notifications.received[0])[QStringLiteral("mark-read")], kMarkRead);
    EXPECT_EQ(notifications.received[1].body,
              QStringLiteral("Cy &lt;cy@example.org&gt;: Tr\u00e6\nFa &lt;fa@example.org&gt;: Til Bo"));
    EXPECT_EQ(actionsOf(notifications.received[1]).count(QStringLiteral("mark-read")), 0u);
}

namespace
{
struct MarkFailureCase
{
    const char* name;
    // The marking's connection, after two checks of UIDVALIDITY 7 that listed UIDs 5 and then 6.
    std::function<PeerScript()> server;
    // Fed to seenFailureText for the expected notification body.
    std::string reason;
    // What the client sent on the marking's connection.
    std::string transcript;
};

void PrintTo(const MarkFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class MarkReadFailures : public ::testing::TestWithParam<MarkFailureCase>, public RunningWindows
{
protected:
    // certs() first, then no trust file and no remembered refusal, so the untrusted certificate is
    // unknown when that case runs.
    void SetUp() override
    {
        certs();
        std::filesystem::remove(certtrust::filePath());
        certtrust::forgetRefusals();
    }

    NotificationServer notifications;
};

// The greeting and the expected AUTHENTICATE line; each case adds the server's answer.
PeerScript loggedInTo(const TestCertificates::Server& cert)
{
    return PeerScript()
        .tls(cert.certFile, cert.keyFile)
        .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
        .expect("A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0");
}

// The log-in line as it stands in a transcript.
const std::string kLogIn = "A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0\r\n";
} // namespace

TEST_P(MarkReadFailures, MarkNothingAndSayWhyInANotification)
{
    const MarkFailureCase& c = GetParam();
    ASSERT_TRUE(notifications.start());
    // The first check lists UID 5; the second, knowing it (known 1), fetches only 6 and announces
    // To; the third script serves the marking.
    ScriptedPeer peer({imapMailbox("7", {{5, header("En")}}),
                       imapMailbox("7", {{5, header("En")}, {6, header("To")}}, 1), c.server()},
                      kRefusing, 993);
    account(1, "Ann", std::string("imaps://") + kRefusing, "ann", "forkert");
    timedCheck();
    timedCheck();
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    EXPECT_EQ(notifications.received[0].body, QStringLiteral("a@x: To"));

    notifications.click(notifications.received[0].id, QStringLiteral("mark-read"));
    EXPECT_TRUE(eventually([&] { return notifications.received.size() == 2; }));
    ASSERT_EQ(notifications.received.size(), 2u);
    // Both sides as UTF-8: the expected body is seenFailureText's bytes read as Latin-1.
    EXPECT_EQ(notifications.received[1].body.toStdString(),
              QString::fromLatin1(seenFailureText("Ann", c.reason)).toUtf8().toStdString());
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_EQ(peer.transcript(2), c.transcript) << "no STORE";
    // Both lines stay and are counted.
    EXPECT_EQ(lines(), (std::vector<std::string>{"a@x  En", "a@x  To"}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    EXPECT_TRUE(dialogs::shown().empty()) << "a click on a notification is answered by a notification";
    std::filesystem::remove(certtrust::filePath());
}

// In ANewUidValidity the SELECT reports UIDVALIDITY 9 where the checks saw 7; the transcript ends
// at the SELECT and the server closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkReadFailures,
    ::testing::Values(
        MarkFailureCase{"ANewUidValidity",
                        [] {
                            return loggedInTo(certs().refusing)
                                .send("A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
                                .expect("A2 SELECT \"INBOX\"")
                                .send("* 2 EXISTS\r\n* OK [UIDVALIDITY 9] x\r\nA2 OK [READ-WRITE] done\r\n")
                                .close();
                        },
                        SeenText::MailboxChanged, kLogIn + "A2 SELECT \"INBOX\"\r\n"},
        MarkFailureCase{"ARefusedLogIn",
                        [] {
                            return loggedInTo(certs().refusing)
                                .send("A1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
                        },
                        std::string(ImapFailureText::AuthenticationFailed) + "Invalid credentials.", kLogIn},
        // Nobody at the window to answer the certificate question: no box, and nothing sent.
        MarkFailureCase{"AnUnknownCertificate", [] { return loggedInTo(certs().untrusted); },
                        kCertificateUnasked, ""}),
    CaseName());

namespace
{
// With check helpers: a timed check returns as its helpers start, and the window goes on meanwhile.
class MarkReadBesideACheck : public ::testing::Test, public RunningWindows
{
protected:
    // No ChecksInProcess: the checks run in helpers.
    void SetUp() override { certs(); }

    NotificationServer notifications;
};
} // namespace

TEST_F(MarkReadBesideACheck, WaitsForTheAccountsCheckAndFollowsItsEnd)
{
    ASSERT_TRUE(notifications.start());
    // The marking's connection: STORE of UIDs 6 and 8, the two announced; 5 was listed before and
    // is not touched.
    const PeerScript marking =
        PeerScript()
            .tls(certs().refusing.certFile, certs().refusing.keyFile)
            .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
            .expect("A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0")
            .send("A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
            .expect("A2 SELECT \"INBOX\"")
            .send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA2 OK [READ-WRITE] done\r\n")
            .expect("A3 UID STORE 6,8 +FLAGS.SILENT (\\Seen)")
            .send("A3 OK done\r\n")
            .expect("A4 LOGOUT")
            .send("* BYE\r\nA4 OK bye\r\n");
    const std::vector<std::pair<int, std::string>> three = {
        {5, header("En")}, {6, header("To")}, {8, header("Tre")}};
    // The third check knows all three UIDs, so it fetches nothing; its script begins with hold(),
    // so the server stalls that check from the connect on.
    ScriptedPeer peer({imapMailbox("7", {{5, header("En")}}), imapMailbox("7", three, 1),
                       imapMailbox("7", three, 3, PeerScript().hold()), marking},
                      kRefusing, 993);
    account(1, "Ann", std::string("imaps://") + kRefusing, "ann", "forkert");
    timedCheck();
    timedCheck();
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    EXPECT_EQ(notifications.received[0].body, QStringLiteral("a@x: To\na@x: Tre"));

    // A timed check of the account begins, and its server holds it: the marking waits for its end.
    form1->Timer1Timer(nullptr);
    // The held check has connected: the account is busy.
    ASSERT_TRUE(peer.waitConnections(3));
    notifications.click(notifications.received[0].id, QStringLiteral("mark-read"));
    // For 300 the marking must not connect while the check holds the account.
    EXPECT_FALSE(eventually([&] { return peer.connections() > 3; }, 300)) << "a log-in beside the check";
    peer.release();
    // After release the check ends, then the marking sets \Seen on 6 and 8 and their lines go,
    // leaving En.
    EXPECT_TRUE(eventually([&] { return lines() == std::vector<std::string>{"a@x  En"}; }));
    EXPECT_EQ(lines(), std::vector<std::string>{"a@x  En"});
    EXPECT_EQ(panel(1), "Der er 1 beskeder til afhentning.");
    ASSERT_TRUE(peer.waitFinished(4));
    // The fourth connection is the marking, command for command as scripted.
    EXPECT_EQ(peer.transcript(3), "A1 AUTHENTICATE PLAIN AGFubgBmb3JrZXJ0\r\nA2 SELECT \"INBOX\"\r\n"
                                  "A3 UID STORE 6,8 +FLAGS.SILENT (\\Seen)\r\nA4 LOGOUT\r\n");
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 1u) << "no failure to tell";
}
