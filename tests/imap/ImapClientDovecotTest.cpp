// The IMAP client against a real Dovecot on loopback, over imaps:// and over imap:// with STARTTLS,
// with a test CA: a check finds exactly the unread messages of INBOX and leaves every flag as it was;
// a deletion moves exactly the one message to the Trash, by MOVE or, where the server lists no MOVE,
// by UIDPLUS without expunging what another program marked deleted.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "imap/ImapClient.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/TestCertificates.h"

namespace
{
const std::string Address = "127.0.0.143";

const std::string Unread1 =
    "From: Ann <ann@example.org>\r\nSubject: Et\r\nMessage-ID: <1@example.org>\r\n\r\nbody\r\n";
const std::string Read = "From: Bo <bo@example.org>\r\nSubject: Læst\r\n\r\nbody\r\n";
const std::string Unread2 = "From: Cy <cy@example.org>\r\nSubject: =?UTF-8?Q?Tr=C3=A6?=\r\n\r\nbody\r\n";
// Marked deleted by another program, and not expunged by it yet.
const std::string Deleted = "From: Di <di@example.org>\r\nSubject: Væk\r\n\r\nbody\r\n";

struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server good = made.server("good", Address);
};

const TestCertificates::Server& cert()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return made->good;
}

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

class DovecotImap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dovecot.enableTls(cert().certFile, cert().keyFile);
        dovecot.addUser("ann", "hemmelig ø");
        unread1 = dovecot.addMessage("ann", Unread1);
        read = dovecot.addMessage("ann", Read, "S");
        unread2 = dovecot.addMessage("ann", Unread2);
        deleted = dovecot.addMessage("ann", Deleted, "ST");
        client.UserID = "ann";
        client.Password = "hemmelig ø";
        client.TimeOut = 10000;
        client.ReadLnTimeOut = 10000;
    }

    // The subjects of the unread messages, as a check finds them.
    std::vector<std::string> unreadSubjects()
    {
        client.Examine();
        std::vector<std::string> subjects;
        client.FetchHeaders(client.SearchUnseen(), [&](const imap::FetchedMessage& m) {
            const std::size_t at = m.header.find("Subject: ");
            subjects.push_back(m.header.substr(at + 9, m.header.find('\r', at) - at - 9));
        });
        return subjects;
    }

    DovecotFixture dovecot{Address, 110};
    ImapClient client;
    std::string unread1, read, unread2, deleted;
};

struct CellCase
{
    const char* name;
    std::string scheme;
    ImapSecurity security;
};

void PrintTo(const CellCase& c, std::ostream* out)
{
    *out << c.name;
}

class Checks : public DovecotImap, public ::testing::WithParamInterface<CellCase>
{
};
} // namespace

TEST_P(Checks, OnlyTheUnreadAreFoundAndNoFlagChanges)
{
    dovecot.enableImap();
    BREVKIG_START_IMAP(dovecot);
    const std::map<std::string, std::string> before = dovecot.flags("ann");
    client.Host = GetParam().scheme + Address;
    client.Connect();
    EXPECT_EQ(client.Security(), GetParam().security);
    EXPECT_TRUE(client.Secure);
    // Dovecot lists these only after the log-in: the capabilities were read again.
    EXPECT_TRUE(client.HasCapability("MOVE"));
    EXPECT_TRUE(client.HasCapability("UIDPLUS"));
    EXPECT_EQ(unreadSubjects(), (std::vector<std::string>{"Et", "=?UTF-8?Q?Tr=C3=A6?="}));
    client.Disconnect();
    EXPECT_EQ(dovecot.flags("ann"), before) << "nothing became read";
    EXPECT_EQ(dovecot.flags("ann")[read], "S");
    EXPECT_TRUE(eventually([&] {
        return dovecot.log().find("Login: user=<ann>, method=PLAIN") != std::string::npos;
    })) << dovecot.log();

    // A second session sees the same, so neither \Seen nor anything else moved on the server.
    ImapClient again;
    again.Host = client.Host;
    again.UserID = "ann";
    again.Password = client.Password;
    again.ReadLnTimeOut = 10000;
    again.Connect();
    again.Examine();
    EXPECT_EQ(again.SearchUnseen().size(), 2u);
    again.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Cells, Checks,
                         ::testing::Values(CellCase{"Imaps", "imaps://", ImapSecurity::Implicit},
                                           CellCase{"ImapWithStartTls", "imap://", ImapSecurity::StartTls}),
                         CaseName());

struct MoveCase
{
    const char* name;
    std::string trash;
    std::vector<std::string> others;
    std::string capabilities; // after the log-in; empty for Dovecot's own
    bool move;
};

void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

class Moves : public DovecotImap, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(Moves, ExactlyThatMessageGoesToTheTrash)
{
    const MoveCase& m = GetParam();
    dovecot.enableImap(143, 993, m.trash, m.others);
    if (!m.capabilities.empty())
        dovecot.setImapCapability(m.capabilities);
    BREVKIG_START_IMAP(dovecot);
    client.Host = "imaps://" + Address;
    client.Connect();
    EXPECT_EQ(client.HasCapability("MOVE"), m.move);
    client.Select();
    const std::vector<std::uint32_t> unseen = client.SearchUnseen();
    ASSERT_EQ(unseen.size(), 2u);
    // The one to delete is confirmed by its header first, as a deletion does.
    std::string header;
    client.FetchHeaders({unseen[1]}, [&](const imap::FetchedMessage& f) { header = f.header; });
    EXPECT_NE(header.find("Subject: =?UTF-8?Q?Tr=C3=A6?="), std::string::npos);
    EXPECT_EQ(client.FindTrash(), m.trash);
    client.MoveMessage(unseen[1], client.FindTrash());
    client.Disconnect();

    std::map<std::string, std::string> inbox = dovecot.messages("ann");
    EXPECT_EQ(inbox.size(), 3u);
    EXPECT_EQ(inbox.count(unread2), 0u);
    EXPECT_EQ(inbox[deleted], Deleted) << "what another program marked deleted stays until it expunges";
    const std::map<std::string, std::string> trash = dovecot.messages("ann", m.trash);
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash.begin()->second, Unread2);
    for (const std::string& other : m.others)
        EXPECT_TRUE(dovecot.messages("ann", other).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Trash, Moves,
    ::testing::Values(MoveCase{"MoveToTrash", "Trash", {}, "", true},
                      // A \Trash of another name wins over a mailbox that is only named Trash.
                      MoveCase{"SpecialUseOfAnotherName", "Papirkurv", {"Trash"}, "", true},
                      MoveCase{"UidplusWithoutMove",
                               "Trash",
                               {},
                               "IMAP4rev1 LITERAL+ SASL-IR ENABLE IDLE UIDPLUS SPECIAL-USE LIST-EXTENDED",
                               false}),
    CaseName());
