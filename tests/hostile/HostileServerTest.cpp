// What a hostile or broken POP3 or IMAP server gets: the real main window (offscreen) checks, and
// deletes through, a scripted peer that misbehaves in one way per case. Whatever the server does, the
// run ends with a clear failure (or a sound result), nothing on the server is lost, the client is not
// left connected, and the next check against a good server works. Every POP3 case runs against a
// server that takes one command at a time and against one that lists PIPELINING and answers a bare
// LIST; an IMAP case once, through an imaps:// or imap:// row. Every check meets the server from a
// check helper (brevkig-check) that the window's process started, and the deletion from the window's
// process: a case fails where the servers' bytes reach the window.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <variant>

#include <QDBusConnection>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "config/AccountFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "net/CertificateTrust.h"
#include "net/StlsServers.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/StatusBar.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/widgets/BoxesOnScreen.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
using namespace std::chrono_literals;

constexpr char kFailure[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
// The check helper program, as /proc names it.
const std::string kHelper = "brevkig-check";

// The process that made the connection: a check helper that this process's fork server forked, or, for
// the deletion, this process itself.
void expectClient(const ScriptedPeer& peer, int connection, bool helper)
{
    const ClientProcess client = peer.client(connection);
    if (helper) {
        EXPECT_EQ(client.program, kHelper)
            << "connection " << connection << " was not made by a check helper";
        EXPECT_TRUE(isForkServer(client.parent)) << "connection " << connection << " was not forked";
        EXPECT_EQ(parentOf(client.parent), ::getpid()) << "connection " << connection;
    } else {
        EXPECT_EQ(client.pid, ::getpid()) << "the deletion runs in the window's process";
    }
}

const std::vector<std::string> kGoodLines = {"a@x  Et", "b@x  To"};
// The line deadline of the socket in these tests: long enough for every case that gets its line, short
// enough that a silent server ends the run quickly.
constexpr int kDeadline = 10000;
constexpr int kSilentDeadline = 1000;

// The TOP reply of message 2 with the given header lines (each without its line end) and the end.
std::string topReply(const std::vector<std::string>& header, bool end = true)
{
    std::string reply = "+OK\r\nFrom: b@x\r\n";
    for (const std::string& line : header)
        reply += line + "\r\n";
    return reply + (end ? "\r\n.\r\n" : "");
}

std::string manyHeaderLines(int count, std::size_t length)
{
    std::string block = "+OK\r\nFrom: b@x\r\nSubject: To\r\n";
    const std::string filler(length, 'x');
    for (int i = 0; i < count; ++i)
        block += "X-Line: " + filler + "\r\n";
    return block + "\r\n.\r\n";
}

// The good two-message mailbox with some replies changed; it lets the client pipeline or not as the
// run's mode says.
struct Mailbox
{
    std::vector<PeerReply> changes;
    std::string greeting = "+OK POP3 ready\r\n";
    PeerScript start = PeerScript();
};

Mailbox box(std::vector<PeerReply> changes = {}, std::string greeting = "+OK POP3 ready\r\n",
            PeerScript start = PeerScript())
{
    return Mailbox{std::move(changes), std::move(greeting), std::move(start)};
}

// A third message after the two, so that a pipelined client has commands unanswered when the second
// goes wrong.
Mailbox threeMessages(std::vector<PeerReply> changes)
{
    std::vector<PeerReply> all = {
        {"STAT", "+OK 3 900\r\n"},
        {"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"},
        {"LIST", "+OK\r\n1 300\r\n2 300\r\n3 300\r\n.\r\n"},
        {"TOP 3 0", "+OK\r\nFrom: c@x\r\nSubject: Tre\r\n\r\n.\r\n"},
    };
    all.insert(all.end(), changes.begin(), changes.end());
    return box(std::move(all));
}

// A mailbox that claims `count` messages and lists them all; the last two are "c@x", "Ny" and "d@x",
// "Nyest".
Mailbox vastMailbox(int count)
{
    std::string uidl = "+OK\r\n";
    std::string sizes = "+OK\r\n";
    for (int n = 1; n <= count; ++n) {
        uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
        sizes += std::to_string(n) + " 300\r\n";
    }
    const std::string last = std::to_string(count);
    const std::string beforeLast = std::to_string(count - 1);
    return box({{"STAT", "+OK " + last + " 300000\r\n"},
                {"UIDL", uidl + ".\r\n"},
                {"LIST", sizes + ".\r\n"},
                {"TOP " + beforeLast + " 0", "+OK\r\nFrom: c@x\r\nSubject: Ny\r\n\r\n.\r\n"},
                {"TOP " + last + " 0", "+OK\r\nFrom: d@x\r\nSubject: Nyest\r\n\r\n.\r\n"}});
}

// A sender or subject longer than the list shows: its first 199 characters and "…" (cp1252's 0x85).
std::string cut(char c)
{
    return std::string(199, c) + "\x85";
}

// An IMAP server over TLS, made for the case's address (its certificate names it): IMAP rows run alike
// in both modes, which are POP3's.
struct ImapServer
{
    std::function<PeerScript(const TestCertificates::Server&)> make;
};

// A server that does the same whatever the mode (it fails before any capability matters), one made
// when its case runs (it needs files that the test makes), an IMAP server, or the good mailbox with
// some replies changed.
using Server = std::variant<PeerScript, std::function<PeerScript()>, ImapServer, Mailbox>;

// A certificate of the test CA for the address; the helpers trust the CA (SSL_CERT_FILE reaches them).
const TestCertificates::Server& trustedCertificate(const std::string& address)
{
    static QTemporaryDir folder;
    static TestCertificates* made = [] {
        auto* certificates = new TestCertificates(folder.path().toStdString());
        ::setenv("SSL_CERT_FILE", certificates->caFile().c_str(), 1);
        return certificates;
    }();
    static std::map<std::string, TestCertificates::Server> byAddress;
    auto found = byAddress.find(address);
    if (found == byAddress.end())
        found = byAddress.emplace(address, made->server(address, address)).first;
    return found->second;
}

PeerScript script(const Server& server, MailboxMode mode, const std::string& address)
{
    if (const auto* plain = std::get_if<PeerScript>(&server))
        return *plain;
    if (const auto* made = std::get_if<std::function<PeerScript()>>(&server))
        return (*made)();
    if (const auto* imap = std::get_if<ImapServer>(&server))
        return imap->make(trustedCertificate(address));
    const Mailbox& changed = std::get<Mailbox>(server);
    return mailbox(changed.changes, changed.greeting, changed.start, mode);
}

// A certificate that signs itself, so that the client asks about it.
const TestCertificates::Server& selfSigned()
{
    static QTemporaryDir folder;
    static TestCertificates made(folder.path().toStdString());
    static const TestCertificates::Server cert =
        made.server("self", "127.0.0.20", TestCertificates::Signer::Itself);
    return cert;
}

// More than the client's bound on unread bytes and every buffer of the connection put together.
constexpr std::size_t kFlood = 64u << 20;

// The process waits in a read of its channel to the program (descriptor 3): it reads nothing else.
bool waitsOnChannel(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    std::string fd;
    file >> number >> fd;
    return (number == SYS_recvfrom || number == SYS_read || number == SYS_recvmsg) && fd == "0x3";
}

// The most memory the process has held resident, in KiB; -1 when it cannot be read.
long peakKilobytes(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

enum class Run
{
    Check,  // a timed check meets the server
    Delete, // a check against a good server, then "Slet post" of the second line meets it
};

struct HostileCase
{
    const char* name;
    Server server;
    // What the run shows: the failure's text, in the account's line of a timed check and in the error
    // box of "Check post" (check), or the failure message (deletion); empty when the run must succeed.
    std::string shown;
    // The list after the run (a failed check's line of the account follows these).
    std::vector<std::string> lines;
    Run run = Run::Check;
    int deadline = kDeadline;
    // Put before the address in the Server cell (the peer listens on 110): "pop3s://" or "pop3://".
    std::string scheme = {};
    // The one mode whose nature the case is about; both when none.
    std::optional<MailboxMode> only = std::nullopt;
    // A command that must never reach the hostile server.
    const char* neverSent = nullptr;
    // The boxes reach the screen, where each must read as its text stands.
    bool onScreen = false;
    // The most messages a check lists (the program's own figure when 0).
    std::int32_t mostListed = 0;
    // The status bar's total after a run that succeeds.
    std::optional<int> total = std::nullopt;
    // The certificate question is answered "Annuller" only once the server floods and the account's
    // helper waits for the answer: for as long as the box is open, nothing reads.
    bool questionWaits = false;
    // What a timed check shows where it differs from "Check post" (which asks the certificate question).
    const char* timedShown = nullptr;
    // The server (host and port) has offered STLS at an earlier check: tls-servers holds its line.
    bool offeredStlsBefore = false;
    // The server lists STLS: tls-servers holds its line after the run.
    bool listsStls = false;
    // The timed check announces the failure (one that wants the user at once).
    bool announced = false;
    // The server floods this many bytes on each connection: the client gives up long before, so that
    // the peer could not send them all.
    std::size_t flooded = 0;
    // The mode of this run: set by the instantiation, not by the table.
    MailboxMode mode = MailboxMode::OneAtATime;
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c)
{
    return out << c.name;
}

class HostileServer : public ::testing::TestWithParam<HostileCase>, public RunningWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(notifications.start());
        forgetStlsServers();
    }
    void TearDown() override { forgetStlsServers(); }

    static void forgetStlsServers()
    {
        std::filesystem::remove(stlsservers::filePath());
        stlsservers::forgetThisRun();
    }

    // Each case's peer on an address of its own, at the port the client always uses.
    static std::string address()
    {
        static int next = 0;
        return "127.0.0." + std::to_string(20 + (next++ % 30));
    }

    void account(const std::string& server) { RunningWindows::account(1, "Hjem", server, "ole", "pw"); }

    std::vector<std::string> shown(DialogKind kind) const { return texts(kind); }

    // The client is idle and closed: no connection left open, no operation marked as running.
    void expectIdleAndClosed() const
    {
        EXPECT_FALSE(form1->NMPOP31.Connected);
        EXPECT_FALSE(form1->NMPOP31.Busy);
        EXPECT_FALSE(form1->MailBusy());
    }

    NotificationServer notifications;
};
} // namespace

TEST_P(HostileServer, EndsClearlyLosesNothingAndTheNextCheckWorks)
{
    const HostileCase& c = GetParam();
    const std::string server = address();
    // A check meets the hostile server twice, timed and then with "Check post"; a deletion once, after
    // a check of a good one. The good server comes last.
    const int hostile = c.run == Run::Check ? 0 : 1;
    const int good = 2;
    std::vector<PeerScript> scripts;
    if (c.run == Run::Delete)
        scripts.push_back(mailbox({}, "+OK POP3 ready\r\n", PeerScript(), c.mode));
    scripts.push_back(script(c.server, c.mode, server));
    if (c.run == Run::Check)
        scripts.push_back(script(c.server, c.mode, server));
    scripts.push_back(mailbox({}, "+OK POP3 ready\r\n", PeerScript(), c.mode));
    ScriptedPeer peer(scripts, server, 110);
    peer.noteClients();
    const std::string cell = c.scheme.empty() ? server : c.scheme + server + ":110";
    account(cell);
    form1->NMPOP31.ReadLnTimeOut = c.deadline;
    if (c.offeredStlsBefore)
        stlsservers::remember(server + ":110");
    certtrust::forgetRefusals();
    bool heldWhileAsked = false;
    std::size_t sentWhileAsked = 0;
    long peakWhileAsked = -1;
    std::optional<dialogs::Answerer> answerer;
    // A timed check never asks: the question comes with "Check post", the check's second connection.
    const int asked = c.run == Run::Check ? hostile + 1 : hostile;
    if (c.questionWaits) {
        answerer = dialogs::setAnswerer([&](const DialogRecord& box) {
            if (box.kind != DialogKind::MessageBox)
                return IDOK;
            // The account's helper waits for the answer, reading nothing but its channel to the
            // program, while the server floods. (The timed check's helper may not be gone yet.)
            pid_t asking = -1;
            const auto held = [&] {
                for (const pid_t helper : checkHelpers())
                    if (waitsOnChannel(helper))
                        asking = helper;
                return asking > 0 && peer.sent() > 0;
            };
            eventually(held, 5000);
            heldWhileAsked = held();
            sentWhileAsked = peer.sent();
            peakWhileAsked = asking > 0 ? peakKilobytes(asking) : -1;
            return IDCANCEL;
        });
    }
    if (c.mostListed)
        form1->SetMostListed(c.mostListed);
    std::optional<BoxesOnScreen> screen;
    if (c.onScreen)
        screen.emplace();

    const auto started = std::chrono::steady_clock::now();
    // The failure as a line of the list or the tip shows it: on one line.
    const auto oneLine = [](std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    };
    // The list: the lines listed before the failure, then the account's failure on one line.
    const auto listedWith = [&](const std::string& text) {
        std::vector<std::string> listed = c.lines;
        if (c.run == Run::Check && !text.empty())
            listed.push_back("Kontoen \xABHjem\xBB kunne ikke checkes: " + oneLine(text));
        return listed;
    };
    const std::string timedShown = c.timedShown ? c.timedShown : c.shown;
    const std::vector<std::string> listed = listedWith(timedShown);
    if (c.run == Run::Check) {
        // The timer's check shows the failure in the list alone, and reports as after any check.
        timedCheck();
        EXPECT_EQ(shown(DialogKind::ShowMessage), std::vector<std::string>{});
        EXPECT_EQ(shown(DialogKind::ErrorBox), std::vector<std::string>{}) << "a timed check opens no box";
        EXPECT_EQ(lines(), listed);
        EXPECT_EQ(panel(0), "Venter...");
        // The icon's tip names the failure as the account's line does, and a notification of it (at
        // most one) has that line for its body, read as the markup that notification servers take.
        ASSERT_FALSE((*tray)->longTips().empty());
        EXPECT_EQ((*tray)->longTips()[0],
                  c.shown.empty() ? "" : "Der er 0 beskeder til afhentning.\nHjem: " + oneLine(timedShown));
        ASSERT_TRUE(settled());
        if (c.shown.empty() || c.announced)
            EXPECT_EQ(notifications.received.size(), c.shown.empty() ? 0u : 1u);
        else
            EXPECT_LE(notifications.received.size(), 1u) << "a failure that may pass waits to be announced";
        for (const NotificationServer::Received& n : notifications.received)
            EXPECT_EQ(seenText(n.body, Qt::RichText), fromAnsi(listed.back()));
        if (c.shown.empty() && c.total) {
            EXPECT_EQ(panel(1), "Der er " + std::to_string(*c.total) + " beskeder til afhentning.");
        }
        if (!c.shown.empty()) {
            EXPECT_EQ(panel(1), "Der er 0 beskeder til afhentning.")
                << "nothing counted for a failed account";
            EXPECT_EQ(sounds.starts().size(), 0u);
        }
        expectIdleAndClosed();
        EXPECT_EQ(peer.transcript(hostile).find("DELE"), std::string::npos) << "a check deletes nothing";
        // "Check post" meets the same server: the same list, and the failure in one box, as it reads.
        checkPost();
        EXPECT_EQ(shown(DialogKind::ShowMessage), std::vector<std::string>{});
        EXPECT_EQ(shown(DialogKind::ErrorBox),
                  c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
        EXPECT_EQ(peer.transcript(hostile + 1).find("DELE"), std::string::npos) << "a check deletes nothing";
    } else {
        checkPost();
        ASSERT_EQ(lines(), kGoodLines);
        deleteLine(1);
        EXPECT_EQ(shown(DialogKind::ErrorBox), std::vector<std::string>{});
        EXPECT_EQ(shown(DialogKind::ShowMessage),
                  c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
        ASSERT_TRUE(peer.waitFinished(hostile + 1));
        const std::string said = peer.transcript(hostile);
        if (!c.shown.empty()) {
            // Without a QUIT after DELE the server removes nothing, whatever DELE may have marked.
            if (const auto dele = said.find("DELE"); dele != std::string::npos) {
                EXPECT_EQ(said.find("QUIT", dele), std::string::npos) << said;
            }
        } else {
            EXPECT_NE(said.find("DELE 2\r\nQUIT\r\n"), std::string::npos)
                << "the deletion is completed by QUIT";
        }
    }
    EXPECT_EQ(lines(), c.run == Run::Check ? listedWith(c.shown) : c.lines);
    if (screen) {
        EXPECT_EQ(screen->seen(), std::vector<QString>{fromAnsi(c.shown)})
            << "the box shows the text as it stands";
        screen.reset();
    }
    expectIdleAndClosed();
    if (c.neverSent) {
        ASSERT_TRUE(peer.waitFinished(good));
        for (int i = hostile; i < good; ++i) {
            const std::string said = peer.transcript(i);
            EXPECT_EQ(said.find(c.neverSent), std::string::npos) << said;
        }
    }
    EXPECT_EQ(form2->Cell(ColServer, 1), cell) << "the account stays as it was";
    EXPECT_EQ(folder.files(), std::vector<std::string>{}) << "a run writes no file";
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.run == Run::Check ? 16s : 8s)
        << "the runs must end promptly";
    if (answerer)
        dialogs::setAnswerer(std::move(*answerer));
    if (c.questionWaits) {
        EXPECT_TRUE(heldWhileAsked) << "the helper read on while the question was open";
        EXPECT_GT(sentWhileAsked, 0u) << "the server was flooding while the question was open";
        // What the helper ever held stays below what the server would send.
        EXPECT_GT(peakWhileAsked, 0);
        EXPECT_LT(peakWhileAsked * 1024, static_cast<long>(kFlood));
        ASSERT_TRUE(peer.waitFinished(asked + 1));
        EXPECT_LT(peer.sent(), kFlood) << "the server could send it all";
    }
    if (c.flooded) {
        ASSERT_TRUE(peer.waitFinished(good));
        EXPECT_LT(peer.sent(), c.flooded) << "the client read on after it had failed";
    }
    // A server that has offered STLS is asked for it from then on. The user forgets it (deletes its
    // line) before the good server below, which never offers it, takes over its address.
    EXPECT_EQ(stlsservers::remembered(server + ":110"), c.offeredStlsBefore || c.listsStls);
    forgetStlsServers();

    // The next check meets a good server and goes through as if nothing had happened. It logs in as
    // another user: the good mailbox gives its messages the unique ids that the hostile one gave, and a
    // message already listed for the same account would come from the summary cache.
    dialogs::clearShown();
    form1->SetMostListed(kMostListedMessages);
    RunningWindows::account(1, "Hjem", server, "ole2", "pw");
    form1->NMPOP31.ReadLnTimeOut = kDeadline;
    timedCheck();
    EXPECT_EQ(shown(DialogKind::ErrorBox), std::vector<std::string>{});
    EXPECT_EQ(lines(), kGoodLines);
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    expectIdleAndClosed();
    EXPECT_EQ(peer.connections(), good + 1);
    // The mode is the one the case ran in: each size after its header, or all sizes first and the
    // headers asked together.
    const std::string fill = c.mode == MailboxMode::Pipelined
                                 ? "LIST\r\nTOP 1 0\r\nTOP 2 0\r\n"
                                 : "LIST\r\nTOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nLIST 2\r\n";
    ASSERT_TRUE(peer.waitFinished(good + 1));
    EXPECT_EQ(peer.transcript(good), "CAPA\r\nUSER ole2\r\nPASS pw\r\nSTAT\r\nUIDL\r\n" + fill + "QUIT\r\n");
    for (int i = 0; i <= good; ++i)
        expectClient(peer, i, !(c.run == Run::Delete && i == hostile));
}

namespace
{
const std::vector<HostileCase>& table()
{
    static const std::vector<HostileCase> all = {
        // ---- Replies that end without a line end, or not at all
        HostileCase{"GreetingWithoutLineEndThenClose",
                    PeerScript().send("+OK POP3 ready").close(),
                    "Connection closed.",
                    {}},
        HostileCase{"StatReplyWithoutLineEndThenClose",
                    box({{"STAT", "+OK 2 600", PeerReply::Close}}),
                    // The connect event still runs after a refused STAT, with the last count (none).
                    "Connection closed.",
                    {"No Messages"}},
        HostileCase{"QuitReplyWithoutLineEndThenClose", box({{"QUIT", "+OK bye", PeerReply::Close}}),
                    "Connection closed.", kGoodLines},
        HostileCase{
            "NeverGreets", PeerScript().silence(), "Read timed out.", {}, Run::Check, kSilentDeadline},
        HostileCase{"TopReplyThatNeverEnds",
                    box({{"TOP 2 0", topReply({"Subject: To"}, false)}}),
                    "Read timed out.",
                    {"a@x  Et"},
                    Run::Check,
                    kSilentDeadline},

        // ---- Connections that end at the wrong moment
        HostileCase{"DroppedBeforeTheGreeting", PeerScript().close(), "Connection closed.", {}},
        HostileCase{"DroppedInTheMiddleOfTop",
                    box({{"TOP 2 0", "+OK\r\nFrom: b@x\r\nSubj", PeerReply::Close}}),
                    "Connection closed.",
                    {"a@x  Et"}},
        // A client that takes one command at a time asks each size after the message's header; a
        // pipelined one has every size before it asks any header, and its last reply is a TOP's.
        HostileCase{.name = "DroppedInTheMiddleOfList",
                    .server = box({{"LIST 2", "+OK 2 3", PeerReply::Close}}),
                    .shown = "Connection closed.",
                    .lines = {"a@x  Et"},
                    .only = MailboxMode::OneAtATime},
        HostileCase{.name = "DroppedInTheMiddleOfList",
                    .server = box({{"LIST", "+OK\r\n1 300\r\n2 3", PeerReply::Close}}),
                    .shown = "Connection closed.",
                    .lines = {},
                    .only = MailboxMode::Pipelined},
        HostileCase{.name = "DroppedAfterTheLastReplyBeforeQuit",
                    .server = box({{"LIST 2", "+OK 2 300\r\n", PeerReply::Close}}),
                    .shown = "Connection closed.",
                    .lines = kGoodLines,
                    .only = MailboxMode::OneAtATime},
        HostileCase{.name = "DroppedAfterTheLastReplyBeforeQuit",
                    .server =
                        box({{"TOP 2 0", "+OK\r\nFrom: b@x\r\nSubject: To\r\n\r\n.\r\n", PeerReply::Close}}),
                    .shown = "Connection closed.",
                    .lines = kGoodLines,
                    .only = MailboxMode::Pipelined},
        HostileCase{"ResetBeforeTheGreeting", PeerScript().reset(), "Connection closed.", {}},
        HostileCase{"ResetInsteadOfTheTopReply",
                    box({{"TOP 2 0", "", PeerReply::Reset}}),
                    "Connection closed.",
                    {"a@x  Et"}},
        HostileCase{"ResetRightAfterTheQuitReply", box({{"QUIT", "+OK bye\r\n", PeerReply::Reset}}), "",
                    kGoodLines},

        // ---- Lines that are too long
        HostileCase{"HeaderLineOfOneMiB",
                    box({{"TOP 2 0", topReply({"Subject: " + std::string((1 << 20) - 11, 'x')})}}),
                    "",
                    {"a@x  Et", "b@x  " + cut('x')}},
        HostileCase{"HeaderLineOverOneMiB",
                    box({{"TOP 2 0", topReply({"Subject: " + std::string(1 << 20, 'x')})}}),
                    "Line too long.",
                    {"a@x  Et"}},
        // A refusal of up to a MiB is read; what the user is shown of it is cut as a subject is.
        HostileCase{
            .name = "RefusedInAGreetingOfAMegabyte",
            .server = PeerScript()
                          .send("-ERR " + std::string(1'000'000, 'x') + "\r\n")
                          .replies({{"QUIT", "+OK bye\r\n", PeerReply::Close}}),
            .shown = "-ERR " + std::string(194, 'x') + "\x85.",
            .lines = {},
            .onScreen = true,
            .announced = true},
        HostileCase{"GreetingOfTenMegabytes",
                    PeerScript().send("+OK " + std::string(10'000'000, 'x') + "\r\n"),
                    "Line too long.",
                    {}},

        HostileCase{"SenderAndSubjectOfHalfAMiBEach",
                    box({{"TOP 2 0", "+OK\r\nFrom: " + std::string(1 << 19, 'f') +
                                         "\r\nSubject: " + std::string(1 << 19, 's') + "\r\n\r\n.\r\n"}}),
                    "",
                    {"a@x  Et", cut('f') + "  " + cut('s')}},

        // ---- Header blocks that are too large
        HostileCase{"HundredThousandHeaderLines",
                    box({{"TOP 2 0", manyHeaderLines(100000, 4)}}),
                    "Message header too large.",
                    {"a@x  Et"}},
        HostileCase{"HeaderStreamedPastFourMiB",
                    box({{"TOP 2 0", manyHeaderLines(5000, 1000)}}),
                    "Message header too large.",
                    {"a@x  Et"}},
        HostileCase{"TenThousandHeaderLinesAreStillAHeader", box({{"TOP 2 0", manyHeaderLines(10000, 40)}}),
                    "", kGoodLines},

        // ---- Odd bytes
        HostileCase{"NulInTheGreeting", box({}, std::string("+OK PO\0P3 ready\r\n", 17)), "", kGoodLines},
        HostileCase{"NulInAHeaderLine",
                    box({{"TOP 2 0", topReply({std::string("Subject: T\0o", 12)})}}),
                    "",
                    {"a@x  Et", "b@x  T o"}},

        // ---- Text that would not read as it stands: markup, bidi controls, invisible characters
        HostileCase{.name = "GreetingInMarkup",
                    .server = PeerScript()
                                  .send("-ERR <h1 style=\"color:red\">Din adgangskode er udl\xF8"
                                        "bet</h1>\r\n")
                                  .replies({{"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                    .shown = "-ERR <h1 style=\"color:red\">Din adgangskode er udl\xF8"
                             "bet</h1>\r\n",
                    .lines = {},
                    .onScreen = true},
        HostileCase{
            .name = "RefusalWithALinkThatLies",
            .server =
                box({{"TOP 2 0", "-ERR <a href=\"http://b.example/\">http://a.example/</a> &lt;klik&gt; "
                                 "&amp; log ind\r\n"}}),
            .shown =
                "-ERR <a href=\"http://b.example/\">http://a.example/</a> &lt;klik&gt; &amp; log ind\r\n",
            .lines = {"a@x  Et"},
            .onScreen = true},
        HostileCase{
            "SenderAndSubjectInMarkup",
            box({{"TOP 2 0", "+OK\r\nFrom: <b>Banken</b> <a href=\"http://b.example/\">a.example</a>\r\n"
                             "Subject: &lt;Vigtigt&gt; <h1>Betal nu</h1>\r\n\r\n.\r\n"}}),
            "",
            {"a@x  Et",
             "<b>Banken</b> <a href=\"http://b.example/\">a.example</a>  &lt;Vigtigt&gt; <h1>Betal nu</h1>"}},
        HostileCase{"RightToLeftOverrideInASubject",
                    box({{"TOP 2 0", topReply({"Subject: Faktura 2026 \xE2\x80\xAE"
                                               "fdp.exe"})}}),
                    "",
                    {"a@x  Et", "b@x  Faktura 2026 fdp.exe"}},
        HostileCase{"IsolatesAndMarksInASender",
                    box({{"TOP 2 0", "+OK\r\nFrom: =?UTF-8?Q?=E2=81=A7bank=E2=80=8F=E2=81=A9?= <b@x>\r\n"
                                     "Subject: To\r\n\r\n.\r\n"}}),
                    "",
                    {"a@x  Et", "bank <b@x>  To"}},
        // Cleaned first, then cut: the characters not shown are not counted.
        HostileCase{"ThousandZeroWidthSpacesBeforeASubject",
                    box({{"TOP 2 0", topReply({"Subject: " +
                                               [] {
                                                   std::string s;
                                                   for (int i = 0; i < 1000; ++i)
                                                       s += "\xE2\x80\x8B";
                                                   return s;
                                               }() +
                                               "Faktura"})}}),
                    "",
                    {"a@x  Et", "b@x  Faktura"}},
        HostileCase{"C1ControlsAndDeleteInASubject",
                    box({{"TOP 2 0", topReply({"Subject: a\x7f"
                                               "b\xC2\x85"
                                               "c\xC2\x9B"
                                               "d"})}}),
                    "",
                    {"a@x  Et", "b@x  a b c d"}},

        // ---- A mailbox larger than a check lists: the newest messages, and a line for the rest
        HostileCase{.name = "MailboxLargerThanACheckLists",
                    .server = vastMailbox(1000),
                    .shown = "",
                    .lines = {"(998 \xE6ldre beskeder er ikke vist)", "c@x  Ny", "d@x  Nyest"},
                    .neverSent = "TOP 998 0",
                    .mostListed = 2,
                    .total = 1000},

        // ---- Numbers out of range
        HostileCase{.name = "StatCountOfTwoToTheThirtyFirst",
                    .server = box({{"STAT", "+OK 2147483648 600\r\n"}}),
                    .shown = "",
                    .lines = {"No Messages"},
                    .total = 0},
        HostileCase{.name = "NegativeStatCount",
                    .server = box({{"STAT", "+OK -5 600\r\n"}}),
                    .shown = "",
                    .lines = {"No Messages"},
                    .total = 0},
        HostileCase{.name = "ListSizeThatIsNoNumber",
                    .server = box({{"LIST 2", "+OK 2 lots\r\n"}}),
                    .shown = "'lots' is not a valid integer value.",
                    .lines = {"a@x  Et"},
                    .only = MailboxMode::OneAtATime},
        // The listing is read whole first; the bad size still fails where its message is listed.
        HostileCase{.name = "ListSizeThatIsNoNumber",
                    .server = box({{"LIST", "+OK\r\n1 300\r\n2 lots\r\n.\r\n"}}),
                    .shown = "'lots' is not a valid integer value.",
                    .lines = {"a@x  Et"},
                    .only = MailboxMode::Pipelined},
        // Past the last message a listing is no listing of the mailbox.
        HostileCase{"UidlListingLongerThanTheMailbox",
                    box({{"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n.\r\n"}}),
                    "Invalid UIDL reply.",
                    {}},
        HostileCase{"ListListingLongerThanTheMailbox",
                    box({{"LIST", "+OK\r\n1 300\r\n2 300\r\n3 300\r\n4 300\r\n.\r\n"}}),
                    "Invalid LIST reply.",
                    {}},

        // ---- Failures in the middle of a batch: the lines so far stay, and the replies still on their way
        // would answer a QUIT, so the connection is dropped without one
        HostileCase{.name = "TopRefusedInTheMiddleOfABatch",
                    .server = threeMessages({{"TOP 2 0", "-ERR message is gone\r\n"}}),
                    .shown = "-ERR message is gone\r\n",
                    .lines = {"a@x  Et"},
                    .only = MailboxMode::Pipelined,
                    .neverSent = "QUIT"},
        HostileCase{.name = "SizeThatIsNoNumberInTheMiddleOfABatch",
                    .server = threeMessages({{"LIST", "+OK\r\n1 300\r\n2 lots\r\n3 300\r\n.\r\n"}}),
                    .shown = "'lots' is not a valid integer value.",
                    .lines = {"a@x  Et"},
                    .only = MailboxMode::Pipelined,
                    .neverSent = "QUIT"},

        // ---- Refusals
        HostileCase{"InUseAfterPass",
                    box({{"PASS", "-ERR [IN-USE] mailbox locked\r\n"}}),
                    "Authentication failed.",
                    {}},
        // Where the server lists RESP-CODES, a refusal is named for what it is.
        HostileCase{
            "InUseAfterPassWithResponseCodes",
            box({{"CAPA", "+OK\r\nRESP-CODES\r\n.\r\n"}, {"PASS", "-ERR [IN-USE] mailbox locked\r\n"}}),
            "Mailbox in use: mailbox locked.",
            {}},
        HostileCase{"LoginDelayAfterPassWithResponseCodes",
                    box({{"CAPA", "+OK\r\nRESP-CODES\r\nLOGIN-DELAY 60\r\n.\r\n"},
                         {"PASS", "-ERR [LOGIN-DELAY] Logins must be at least 1 minute apart\r\n"}}),
                    "Server asks for a pause between log-ins: Logins must be at least 1 minute apart.",
                    {}},
        // Several servers close at once after a refused log-in, to slow down password guessing: the
        // clean-up's QUIT then meets a closed connection, which is not what went wrong.
        HostileCase{"PassRefusedThenClosed",
                    box({{"PASS", "-ERR [AUTH] Authentication failed.\r\n", PeerReply::Close}}),
                    "Authentication failed.",
                    {}},
        HostileCase{"PassRefusedThenReset",
                    box({{"PASS", "-ERR [AUTH] Authentication failed.\r\n", PeerReply::Reset}}),
                    "Authentication failed.",
                    {}},
        HostileCase{"UserRefusedThenClosed",
                    box({{"USER", "-ERR no such user\r\n", PeerReply::Close}}),
                    "Authentication failed.",
                    {}},

        // ---- Timing of the bytes
        HostileCase{"BytesOneAtATime", box({}, "+OK POP3 ready\r\n", PeerScript().oneByteChunks()), "",
                    kGoodLines},
        HostileCase{"RepliesSplitAcrossManyChunks",
                    box({}, "+OK POP3 ready\r\n", PeerScript().oneByteChunks(1ms)), "", kGoodLines},
        HostileCase{"AReplyLargerThanManyReads", box({{"TOP 2 0", manyHeaderLines(3000, 100)}}), "",
                    kGoodLines},
        HostileCase{"DataBeforeTheClientsCommand",
                    box({}, "+OK POP3 ready\r\n+OK surprise\r\n"),
                    "Unrequested data from the server.",
                    {}},
        // Bytes that wait before commands go out answer none of them: nothing more is sent.
        HostileCase{.name = "DataRightAfterTheStatReply",
                    .server = box({{"STAT", "+OK 2 600\r\n+OK surprise\r\n"}}),
                    .shown = "Unrequested data from the server.",
                    .lines = {},
                    .neverSent = "UIDL"},
        HostileCase{.name = "DataAfterTheListings",
                    .server = box({{"LIST", "+OK\r\n1 300\r\n2 300\r\n.\r\n+OK surprise\r\n"}}),
                    .shown = "Unrequested data from the server.",
                    .lines = {},
                    .only = MailboxMode::Pipelined,
                    .neverSent = "TOP"},
        HostileCase{"DataAfterTheQuitReply", box({{"QUIT", "+OK bye\r\n-ERR stale\r\n", PeerReply::Close}}),
                    "", kGoodLines},

        // ---- Secure connections: nothing of the log-in goes out on a connection that failed them
        HostileCase{"GarbageInsteadOfTheServerHello",
                    PeerScript().send("+OK POP3 ready\r\n"),
                    "TLS handshake failed: wrong version number.",
                    {},
                    Run::Check,
                    kDeadline,
                    "pop3s://"},
        HostileCase{"ClosedInTheMiddleOfTheHandshake",
                    PeerScript().delay(100ms).close(),
                    "TLS handshake failed: connection closed.",
                    {},
                    Run::Check,
                    kDeadline,
                    "pop3s://"},
        HostileCase{"SilentInTheHandshake",
                    PeerScript().silence(),
                    "TLS handshake failed: timed out.",
                    {},
                    Run::Check,
                    kSilentDeadline,
                    "pop3s://"},
        HostileCase{.name = "BytesAfterTheStlsReply",
                    .server = box({{"CAPA", "+OK\r\nSTLS\r\n.\r\n"}, {"STLS", "+OK go\r\nGARBAGE\r\n"}}),
                    .shown = "Unrequested data from the server.",
                    .lines = {},
                    .listsStls = true},
        HostileCase{
            .name = "ListsStlsThenSendsGarbage",
            .server = PeerScript()
                          .send("+OK POP3 ready\r\n")
                          .expect("CAPA")
                          .send("+OK\r\nSTLS\r\n.\r\n")
                          .expect("STLS")
                          .send("+OK go\r\n")
                          .delay(50ms)
                          .send("+OK POP3 ready\r\n"),
            .shown = "TLS handshake failed: wrong version number.",
            .lines = {},
            .listsStls = true},
        HostileCase{"Pop3CellWithoutStls",
                    box(),
                    "Server does not offer STLS.",
                    {},
                    Run::Check,
                    kDeadline,
                    "pop3://"},
        HostileCase{.name = "StlsRefused",
                    .server = box({{"CAPA", "+OK\r\nSTLS\r\n.\r\n"}, {"STLS", "-ERR not now\r\n"}}),
                    .shown = "STLS refused: -ERR not now\r\n",
                    .lines = {},
                    .listsStls = true},
        // Someone on the path deletes the STLS line from the CAPA reply of a server that has offered it
        // before (or the CAPA reply itself), to have the password sent in the clear.
        HostileCase{.name = "StlsStrippedFromTheCapaOfAServerThatOfferedIt",
                    .server = box({{"CAPA", "+OK\r\nUIDL\r\n.\r\n"}}),
                    .shown = "Server does not offer STLS.",
                    .lines = {},
                    .neverSent = "USER",
                    .offeredStlsBefore = true},
        HostileCase{.name = "CapaRefusedByAServerThatOfferedStls",
                    .server = box({{"CAPA", "-ERR what\r\n"}}),
                    .shown = "Server does not offer STLS.",
                    .lines = {},
                    .neverSent = "USER",
                    .offeredStlsBefore = true},
        // Nobody answers the certificate question (a timed check, nobody there) while the server sends
        // complete lines without end: the helper that asks reads nothing meanwhile, what it holds stays
        // bounded, and the server is held up.
        HostileCase{.name = "FloodsLinesWhileTheCertificateQuestionWaits",
                    .server = std::function<PeerScript()>([] {
                        return PeerScript()
                            .tls(selfSigned().certFile, selfSigned().keyFile)
                            .flood("+OK " + std::string(60, 'x') + "\r\n", kFlood);
                    }),
                    .shown = "Certificate not trusted.",
                    .lines = {},
                    .scheme = "pop3s://",
                    .neverSent = "USER",
                    .questionWaits = true,
                    .timedShown =
                        "Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det."},

        // ---- The deletion
        HostileCase{"DeleReplyWithoutLineEndThenClose", box({{"DELE", "+OK marked", PeerReply::Close}}),
                    kFailure, kGoodLines, Run::Delete},
        HostileCase{"DeleAnsweredByReset", box({{"DELE", "", PeerReply::Reset}}), kFailure, kGoodLines,
                    Run::Delete},
        HostileCase{"DeleAnsweredByABareOk", box({{"DELE", "+OK\r\n"}}), "", {kGoodLines[0]}, Run::Delete},
        HostileCase{"DeleNeverAnswered", box({{"DELE", ""}}), kFailure, kGoodLines, Run::Delete,
                    kSilentDeadline},
        HostileCase{"InUseAtTheDeletionsLogIn", box({{"PASS", "-ERR [IN-USE] mailbox locked\r\n"}}), kFailure,
                    kGoodLines, Run::Delete},
        HostileCase{"DeletionGreetedByTenMegabytes",
                    PeerScript().send("+OK " + std::string(10'000'000, 'x') + "\r\n"), kFailure, kGoodLines,
                    Run::Delete}};
    return all;
}

// ---- IMAP: a row of imaps:// (or imap://) meets the hostile server, which fails in one way per case

// base64 of NUL "ole" NUL "pw", the initial response of AUTHENTICATE PLAIN.
constexpr char kImapLogIn[] = "A1 AUTHENTICATE PLAIN AG9sZQBwdw==";
const std::string kImapFetch = " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";

// Logged in over TLS, INBOX examined with its three messages, then `rest`.
ImapServer imapExamined(std::function<void(PeerScript&)> rest, bool examine = true)
{
    return ImapServer{[rest, examine](const TestCertificates::Server& cert) {
        PeerScript script;
        script.tls(cert.certFile, cert.keyFile)
            .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
            .expect(kImapLogIn)
            .send("A1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
            .expect("A2 EXAMINE \"INBOX\"");
        if (examine)
            script.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 42] x\r\nA2 OK done\r\n");
        rest(script);
        return script;
    }};
}

// As imapExamined, and UID 7 found unread; its FETCH is answered by `fetched`, then by `flood` over
// and over (none: nothing more).
ImapServer imapFetching(std::string fetched, std::string flood = {})
{
    return imapExamined([fetched, flood](PeerScript& s) {
        s.expect("A3 UID SEARCH UNSEEN")
            .send("* SEARCH 7\r\nA3 OK done\r\n")
            .expect("A4 UID FETCH 7" + kImapFetch)
            .send(fetched);
        if (!flood.empty())
            s.flood(flood, kFlood);
    });
}

// An imap:// server in the clear that greets with these capabilities.
PeerScript imapInTheClear(const std::string& capabilities)
{
    return PeerScript().send("* OK [CAPABILITY " + capabilities + "] ready\r\n");
}

std::string millionUids()
{
    std::string text = "* SEARCH";
    for (int uid = 1; uid <= 1'000'000; ++uid)
        text += " " + std::to_string(uid);
    return text + "\r\nA3 OK done\r\n";
}

// An IMAP row's case; an imap:// row never sends the user's name (before STARTTLS has completed).
HostileCase imapCase(const char* name, Server server, std::string shown, const char* scheme = "imaps://",
                     std::size_t flooded = 0, int deadline = kDeadline)
{
    HostileCase c{name, std::move(server), std::move(shown), {}};
    c.scheme = scheme;
    c.flooded = flooded;
    c.deadline = deadline;
    if (c.scheme == "imap://")
        c.neverSent = "ole";
    return c;
}

const std::vector<HostileCase>& imapTable()
{
    static const std::vector<HostileCase> all = {
        imapCase("ImapEndlessLine", imapExamined([](PeerScript& s) { s.flood("* OK x", kFlood); }, false),
                 "Line too long.", "imaps://", kFlood),
        // Literals that each end in the next one's announcement.
        imapCase("ImapEndlessLiteral",
                 imapFetching("* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM)] {200000}\r\n", "{200000}\r\n"),
                 "IMAP response too large.", "imaps://", kFlood),
        imapCase("ImapLiteralThatClaimsGigabytes",
                 imapFetching("* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM)] {4000000000}\r\n"),
                 "IMAP response too large."),
        imapCase("ImapAMillionUidsInSearch",
                 imapExamined([](PeerScript& s) { s.expect("A3 UID SEARCH UNSEEN").send(millionUids()); }),
                 "Line too long."),
        imapCase("ImapUntaggedResponsesThatNeverStop",
                 imapExamined([](PeerScript& s) { s.flood("* OK still here\r\n", kFlood); }, false),
                 "Too many IMAP responses.", "imaps://", kFlood),
        imapCase("ImapWrongTag", imapExamined([](PeerScript& s) { s.send("A7 OK done\r\n"); }, false),
                 "IMAP response with a wrong tag."),
        imapCase("ImapReusedTag", imapExamined([](PeerScript& s) {
                     s.expect("A3 UID SEARCH UNSEEN").send("A2 OK again\r\n");
                 }),
                 "IMAP response with a wrong tag."),
        imapCase("ImapByeMidCommand",
                 imapExamined([](PeerScript& s) { s.send("* 3 EXISTS\r\n* BYE going\r\n"); }, false),
                 "Server closed the connection: going."),
        imapCase("ImapResetMidCommand", imapExamined([](PeerScript& s) { s.send("* 3 EXI").reset(); }, false),
                 "Connection closed."),
        imapCase("ImapExamineNeverAnswered", imapExamined([](PeerScript& s) { s.silence(); }, false),
                 "Read timed out.", "imaps://", 0, kSilentDeadline),
        // An imap:// row: nothing names the user before STARTTLS has completed.
        imapCase("ImapBytesAfterTheStartTlsReply",
                 PeerScript(imapInTheClear("IMAP4rev1 STARTTLS LOGINDISABLED"))
                     .expect("A1 STARTTLS")
                     .send("A1 OK go\r\n* OK injected\r\n"),
                 "Unrequested data from the server.", "imap://"),
        imapCase("ImapStartTlsNotOffered", imapInTheClear("IMAP4rev1 AUTH=PLAIN"),
                 "Server does not offer STARTTLS.", "imap://"),
        imapCase("ImapStartTlsStrippedFromTheCapabilities",
                 PeerScript()
                     .send("* OK ready\r\n")
                     .expect("A1 CAPABILITY")
                     .send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA1 OK done\r\n"),
                 "Server does not offer STARTTLS.", "imap://"),
    };
    return all;
}

// The table's cases for one mode.
std::vector<HostileCase> casesFor(MailboxMode mode)
{
    std::vector<HostileCase> cases;
    for (HostileCase c : table()) {
        if (c.only && *c.only != mode)
            continue;
        c.mode = mode;
        cases.push_back(std::move(c));
    }
    return cases;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(OneAtATime, HostileServer, ::testing::ValuesIn(casesFor(MailboxMode::OneAtATime)),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Pipelined, HostileServer, ::testing::ValuesIn(casesFor(MailboxMode::Pipelined)),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Imap, HostileServer, ::testing::ValuesIn(imapTable()), CaseName());
