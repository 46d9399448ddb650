// A run of the included rows without a window: the scripted peer plays the servers, and the test reads
// the results, the total, the lines and the new mail as data.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "check/CheckRun.h"
#include "check/ListingMatch.h"
#include "check/ListingsFile.h"
#include "check/ListingsStore.h"
#include "tests/support/common/ChecksInProcess.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TwoMessageMailbox.h"

using namespace std::chrono_literals;

namespace
{
// The commands every session in these scripts opens with, in this order; transcripts are compared
// against this prefix followed by the commands that list the mailbox.
constexpr char kLogIn[] = "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\n";

// The two-message mailbox with a third message come (u3, "c@x", "Tre").
PeerScript mailboxWithThird(std::vector<PeerReply> changes = {})
{
    // These replies are appended after any the caller passed, and mailbox() takes the whole vector
    // as its changes. A caller's own reply for the same command therefore comes earlier in the
    // vector than these.
    changes.push_back({"STAT", "+OK 3 900\r\n"});
    changes.push_back({"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"});
    changes.push_back({"TOP 3 0", "+OK\r\nFrom: c@x\r\nSubject: Tre\r\n\r\n.\r\n"});
    changes.push_back({"LIST 3", "+OK 3 300\r\n"});
    return mailbox(std::move(changes));
}

// Reduces announced messages to their subjects, in order, so the arrived news can be compared with
// a plain vector of strings.
std::vector<std::string> subjectsOf(const std::vector<ListedMessage>& messages)
{
    std::vector<std::string> subjects;
    for (const ListedMessage& m : messages)
        subjects.push_back(m.subjectText);
    return subjects;
}

class CheckRunTest : public ::testing::Test
{
protected:
    CheckRunTest()
    {
        // Each connection the client makes fires atLogIn, the same slot the fixture's run is built
        // with, so the run sees every log-in as it happens.
        client.OnConnect = [this](TComponent*) { atLogIn.fire(); };
        client.ReadLnTimeOut = 10000;
        // Both clocks read the fixture's `now`, so a test moves time by adding to it rather than
        // by waiting, and steady and wall time advance together.
        run.setClock([this] { return now; });
        run.setWallClock([this] { return wallNow(); });
        // Each row's lines after those of the rows above it, as the window puts them.
        run.onLine = [this](int row, const ShownLine& line) {
            // Example: row 2 already has two lines and a line for row 7 arrives, so it goes in at
            // index 2. A third line for row 2 then also counts row 2's two lines (r <= row), so at
            // is 2 and it goes in before row 7's line. Lines that arrive interleaved still end up
            // grouped by row, and each row keeps their order of arrival.
            std::size_t at = 0;
            for (const auto& [r, count] : perRow)
                if (r <= row)
                    at += count;
            // The increment comes after the position is computed; a row not yet in the map starts
            // at zero.
            ++perRow[row];
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line.text.toStdString());
        };
    }

    // Builds an account whose server is the peer's address and port, with the user and password
    // that kLogIn expects in USER and PASS.
    static AccountToCheck row(int number, const ScriptedPeer& peer, std::string name)
    {
        AccountToCheck account;
        account.row = number;
        account.name = std::move(name);
        account.server = peer.address() + ":" + std::to_string(peer.port());
        account.user = "ole";
        account.password = "pw";
        return account;
    }

    // Checks two rows from a source that notes when each row is read and when each account's check is
    // named, in order.
    CheckRunReport checkTwoRowsNoting(const ScriptedPeer& peer, std::vector<std::string>& order)
    {
        // Notes the moment each account's check begins, in the same vector as the source's reads,
        // so a test can see how the two interleave.
        run.onAccount = [&](const AccountToCheck& account) { order.push_back("check " + account.name); };
        // Counts the calls to the source. The third call notes "row 3" and returns nullopt, which
        // ends the rows.
        int asked = 0;
        return run.run(
            [&]() -> std::optional<AccountToCheck> {
                order.push_back("row " + std::to_string(++asked));
                if (asked > 2)
                    return std::nullopt;
                return row(asked, peer, "Konto " + std::to_string(asked));
            },
            false, failures);
    }

    // Clears the lines first so they hold only this run's lines. It then records the results in
    // the shared watch at the current time, so the next run given the same watch sees them.
    CheckRunReport check(const std::vector<AccountToCheck>& rows, bool timed = false)
    {
        clearLines();
        CheckRunReport report = run.run(rows, timed, failures);
        failures.record(report.results, now, !timed);
        return report;
    }

    // The test's time on the wall clock, which the pace of log-ins counts on.
    std::chrono::system_clock::time_point wallNow() const
    {
        // Carries the steady clock's time since its epoch over to the system clock. With `now`
        // starting at 1h, the wall time starts one hour past the system epoch and moves by
        // whatever is added to `now`.
        return std::chrono::system_clock::time_point{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(now.time_since_epoch())};
    }

    // A single client serves the fixture's run and every CheckRun a test builds, so their
    // connections all fire the same atLogIn.
    TNMPOP3 client;
    LogInSlot atLogIn;
    CheckRun run{client, atLogIn};
    FailureWatch failures;
    // Starts at one hour and changes only when a test adds to it.
    std::chrono::steady_clock::time_point now{1h};
    // perRow must be cleared together with lines. Left alone, its counts would point past lines no
    // longer in the vector, and the insert in onLine would land out of range.
    void clearLines()
    {
        lines.clear();
        perRow.clear();
    }

    std::vector<std::string> lines;
    std::map<int, std::size_t> perRow;
};
} // namespace

TEST_F(CheckRunTest, AMailboxInTwoRowsIsCheckedOnceShownForBothAndItsNewMailIsAnnouncedOnce)
{
    // Two log-ins at once would meet the server's lock: one helper checks the mailbox for both rows.
    ScriptedPeer peer({mailbox(), mailboxWithThird()});
    // Both rows share the peer and the user ole, so they are one mailbox. Their row numbers 2 and
    // 7 must still come back on their own results.
    const std::vector<AccountToCheck> rows = {row(2, peer, "Hjem"), row(7, peer, "Igen")};
    const CheckRunReport first = check(rows);
    ASSERT_EQ(first.results.size(), 2u);
    EXPECT_EQ(first.results[0].row, 2);
    EXPECT_EQ(first.results[1].row, 7);
    EXPECT_EQ(first.results[1].name, "Igen");
    EXPECT_EQ(first.results[1].count, 2);
    // The total adds each row's count even though the mailbox is shared: 2 + 2 = 4.
    EXPECT_EQ(first.total, 4);
    EXPECT_EQ(lines, (std::vector<std::string>{"a@x  Et", "b@x  To", "a@x  Et", "b@x  To"}));
    EXPECT_TRUE(first.arrived.empty()) << "an account's first listing holds no news";
    // Waits for the peer to finish one session before its connections are counted.
    ASSERT_TRUE(peer.waitFinished(1));
    EXPECT_EQ(peer.connections(), 1);

    const CheckRunReport second = check(rows);
    // 3 + 3 = 6 once the third message has come.
    EXPECT_EQ(second.total, 6);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"a@x  Et", "b@x  To", "c@x  Tre", "a@x  Et", "b@x  To", "c@x  Tre"}));
    EXPECT_EQ(subjectsOf(second.arrived), std::vector<std::string>{"Tre"}) << "one mailbox, one announcement";
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.connections(), 2);
    // The listing is looked up by the key built from the first row; it holds all three messages.
    const AccountListing* kept = run.listings().last(accountKeyOf(rows[0], client));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->messages().size(), 3u);
    EXPECT_TRUE(peer.mismatches().empty());
}

TEST_F(CheckRunTest, InTheProgramsOwnProcessAMailboxInTwoRowsIsCheckedTwiceFromOneListing)
{
    // For the rest of this test the checks run in the program's own process. Each row then opens
    // its own session, so the peer needs four scripts for two checks.
    const ChecksInProcess inProcess;
    ScriptedPeer peer({mailbox(), mailbox(), mailboxWithThird(), mailboxWithThird()});
    const std::vector<AccountToCheck> rows = {row(2, peer, "Hjem"), row(7, peer, "Igen")};
    const CheckRunReport first = check(rows);
    ASSERT_EQ(first.results.size(), 2u);
    EXPECT_EQ(first.results[0].row, 2);
    EXPECT_EQ(first.results[1].row, 7);
    EXPECT_EQ(first.results[1].name, "Igen");
    EXPECT_EQ(first.total, 4);
    EXPECT_EQ(lines, (std::vector<std::string>{"a@x  Et", "b@x  To", "a@x  Et", "b@x  To"}));
    EXPECT_TRUE(first.arrived.empty()) << "an account's first listing holds no news";
    ASSERT_TRUE(peer.waitFinished(2));
    // The second session of the first check.
    EXPECT_EQ(peer.transcript(1), kLogIn + std::string("UIDL\r\nQUIT\r\n"))
        << "the second row's check takes the first row's listing: nothing is fetched";

    const CheckRunReport second = check(rows);
    EXPECT_EQ(second.total, 6);
    EXPECT_EQ(subjectsOf(second.arrived), std::vector<std::string>{"Tre"}) << "one mailbox, one announcement";
    ASSERT_TRUE(peer.waitFinished(4));
    // The third session fetches the headers only of message 3 with TOP; messages 1 and 2 come from
    // the listing kept from the first check.
    EXPECT_EQ(peer.transcript(2),
              kLogIn + std::string("UIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\nTOP 3 0\r\nLIST 3\r\n"
                                   "QUIT\r\n"));
    EXPECT_EQ(peer.transcript(3), kLogIn + std::string("UIDL\r\nQUIT\r\n"));
    const AccountListing* kept = run.listings().last(accountKeyOf(rows[0], client));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->messages().size(), 3u);
    EXPECT_TRUE(peer.mismatches().empty());
}

// A server that rewrites its mailbox after each session (GNU Mailutils adds headers of its own) lists
// the messages it kept with their unique ids and larger sizes: each message is announced once, when it
// comes, and a changed size only has its line fetched again.
TEST_F(CheckRunTest, SizesThatChangeUnderTheSameUniqueIdsAnnounceNothingAgain)
{
    // Appends a LIST reply with the sizes given and builds a pipelined two-message mailbox around
    // it.
    const auto sizes = [](std::vector<PeerReply> changes, const std::string& list) {
        changes.push_back({"LIST", "+OK\r\n" + list + ".\r\n"});
        return mailbox(std::move(changes), "+OK POP3 ready\r\n", PeerScript(), MailboxMode::Pipelined);
    };
    // The replies that add u3, shared by the third and fourth sessions, which differ only in its
    // size.
    const std::vector<PeerReply> third = {{"STAT", "+OK 3 825\r\n"},
                                          {"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"},
                                          {"TOP 3 0", "+OK\r\nFrom: c@x\r\nSubject: Tre\r\n\r\n.\r\n"}};
    // The same four sessions run once with helpers and once in the program's own process. The
    // optional holds a ChecksInProcess only in the second pass and releases it at the end of the
    // iteration.
    for (const bool inHelpers : {true, false}) {
        SCOPED_TRACE(inHelpers ? "in helpers" : "in the program's own process");
        std::optional<ChecksInProcess> inProcess;
        if (!inHelpers)
            inProcess.emplace();
        // Messages 1 and 2 grow from 231 to 297 bytes between the first two sessions. u3 comes at
        // 231 in the third session and is 297 in the fourth.
        ScriptedPeer peer({sizes({}, "1 231\r\n2 231\r\n"), sizes({}, "1 297\r\n2 297\r\n"),
                           sizes(third, "1 297\r\n2 297\r\n3 231\r\n"),
                           sizes(third, "1 297\r\n2 297\r\n3 297\r\n")});
        // A fresh CheckRun for each pass, so the second pass doesn't start with the first pass's
        // listings. It takes the fixture's onLine to fill the same lines.
        CheckRun each(client, atLogIn);
        each.onLine = run.onLine;
        const std::vector<AccountToCheck> rows = {row(1, peer, "Hjem")};
        // The counter is read before the checks and compared after them.
        const std::uint64_t comparisons = listingComparisons();
        // Only the third check announces, when u3 comes. The fourth, where only u3's size changes,
        // announces nothing.
        const std::vector<std::vector<std::string>> announced = {{}, {}, {"Tre"}, {}};
        for (std::size_t at = 0; at < announced.size(); ++at) {
            clearLines();
            const CheckRunReport report = each.run(rows, false, failures);
            // Two messages in the first two checks, three after u3 comes.
            EXPECT_EQ(report.total, at < 2 ? 2 : 3) << "check " << at + 1;
            EXPECT_EQ(subjectsOf(report.arrived), announced[at]) << "check " << at + 1;
        }
        // clearLines runs before each check, so these are the fourth check's lines.
        EXPECT_EQ(lines, (std::vector<std::string>{"a@x  Et", "b@x  To", "c@x  Tre"}));
        ASSERT_TRUE(peer.waitFinished(4));
        // The second session is the one in which the sizes of messages 1 and 2 changed.
        EXPECT_NE(peer.transcript(1).find("TOP 1 0\r\nTOP 2 0\r\n"), std::string::npos)
            << "a changed size fetches the line again: " << peer.transcript(1);
        const AccountListing* kept = each.listings().last(accountKeyOf(rows[0], client));
        ASSERT_NE(kept, nullptr);
        // u3, the third message, is kept with the size from the last session.
        EXPECT_EQ(kept->messages().at(2).identity.bytes, 297);
        if (inHelpers) {
            EXPECT_EQ(listingComparisons(), comparisons)
                << "the helper finds the news, not the window's thread";
        }
        EXPECT_TRUE(peer.mismatches().empty());
    }
}

TEST_F(CheckRunTest, AFailedAccountKeepsItsEarlierListingForTheCacheAndTheNews)
{
    // The failed check lists u1 and a message u9 that has come instead of u2, and then the QUIT fails.
    ScriptedPeer peer({mailbox(),
                       mailbox({{"UIDL", "+OK\r\n1 u1\r\n2 u9\r\n.\r\n"},
                                {"TOP 2 0", "+OK\r\nFrom: n@x\r\nSubject: Ny\r\n\r\n.\r\n"},
                                {"QUIT", "-ERR not now\r\n", PeerReply::Close}}),
                       mailboxWithThird()});
    const std::vector<AccountToCheck> rows = {row(1, peer, "Hjem")};
    // The first check lists u1 and u2 and is kept.
    EXPECT_EQ(check(rows).total, 2);

    const CheckRunReport failed = check(rows);
    ASSERT_EQ(failed.results.size(), 1u);
    EXPECT_EQ(failed.results[0].outcome, AccountResult::Outcome::Failed);
    EXPECT_EQ(failed.total, 0);
    EXPECT_TRUE(failed.arrived.empty()) << "a failed account announces nothing";
    // The lines of the failed session are shown, and then one line for the failure; the total
    // still counts nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a@x  Et");
    EXPECT_EQ(lines[1], "n@x  Ny");
    EXPECT_EQ(lines[2], "Kontoen \xC2\xABHjem\xC2\xBB kunne ikke checkes: -ERR not now");

    // Had the failed listing counted, u2 would be news and fetched again, and u9's loss unnoticed.
    const CheckRunReport after = check(rows);
    EXPECT_EQ(after.total, 3);
    EXPECT_EQ(subjectsOf(after.arrived), std::vector<std::string>{"Tre"})
        << "the messages of the listing before the failure are not news";
    ASSERT_TRUE(peer.waitFinished(3));
    // Only TOP 3 0 fetches headers in the third session: u1 and u2 come from the listing kept
    // before the failure.
    EXPECT_EQ(peer.transcript(2), kLogIn + std::string("UIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\nTOP 3 0\r\n"
                                                       "LIST 3\r\nQUIT\r\n"));
}

TEST_F(CheckRunTest, ATimedRunKeepsTheServersPaceAndShowsTheLastCheckMeanwhile)
{
    // Every session of this peer answers CAPA with a 60-second LOGIN-DELAY.
    const PeerReply pace{"CAPA", "+OK\r\nUIDL\r\nLOGIN-DELAY 60\r\n.\r\n"};
    ScriptedPeer peer(
        {mailbox({pace}), mailbox({pace, {"QUIT", "-ERR not now\r\n", PeerReply::Close}}), mailbox({pace})});
    const std::vector<AccountToCheck> rows = {row(4, peer, "Langsom")};
    EXPECT_EQ(check(rows, true).total, 2);

    // 59 s after the first log-in, one second short of the pace: no connection is made, and the
    // last listing's lines and count of 2 stand in.
    now += 59s;
    const CheckRunReport paced = check(rows, true);
    ASSERT_EQ(paced.results.size(), 1u);
    EXPECT_EQ(paced.results[0].outcome, AccountResult::Outcome::Paced);
    EXPECT_EQ(paced.total, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"a@x  Et", "b@x  To"}));
    EXPECT_EQ(peer.connections(), 1);

    // "Check post" logs in whatever the pace; this one fails after its log-in, from which the pace counts.
    const CheckRunReport asked = check(rows, false);
    EXPECT_EQ(asked.results[0].outcome, AccountResult::Outcome::Failed);
    EXPECT_EQ(peer.connections(), 2);
    // The failed check logged in at 1h+59s. This check at 1h+118s is still inside its 60 s.
    now += 59s;
    const CheckRunReport pacedFailure = check(rows, true);
    EXPECT_EQ(pacedFailure.results[0].outcome, AccountResult::Outcome::Paced);
    ASSERT_TRUE(pacedFailure.results[0].failure) << "the last check's failure stands";
    EXPECT_EQ(pacedFailure.results[0].failure->message, "-ERR not now\r\n");
    EXPECT_EQ(pacedFailure.total, 0);
    // Only the failure line shows, since the last check listed nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Kontoen \xC2\xABLangsom\xC2\xBB kunne ikke checkes: ", 0), 0u) << lines[0];
    EXPECT_EQ(peer.connections(), 2);

    // At 1h+119s, 60 s after the failed log-in, the timed check logs in again.
    now += 1s;
    EXPECT_EQ(check(rows, true).results[0].outcome, AccountResult::Outcome::Listed);
    EXPECT_EQ(peer.connections(), 3);
}

// Five messages whose subjects are a megabyte each: a listing holds a digest of a subject, not its
// bytes, and past its byte budget it keeps the newest messages that fit. The older ones are counted in
// the total and stand as one line, and a later check announces none of them.
TEST_F(CheckRunTest, PastItsByteBudgetAListingKeepsTheNewestMessagesThatFit)
{
    // 5 messages of 1000300 bytes each give the STAT size of 5001500.
    std::vector<PeerReply> five{{"STAT", "+OK 5 5001500\r\n"},
                                {"CAPA", "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"}};
    std::string uidl = "+OK\r\n";
    std::string sizes = "+OK\r\n";
    // Each subject is the message's number followed by a million x's, so the digests of the five
    // subjects differ.
    const auto subject = [](int n) { return std::to_string(n) + std::string(1000000, 'x'); };
    for (int n = 1; n <= 5; ++n) {
        const std::string s = std::to_string(n);
        uidl += s + " u" + s + "\r\n";
        sizes += s + " 1000300\r\n";
        five.push_back({"TOP " + s + " 0", "+OK\r\nFrom: a@x\r\nSubject: " + subject(n) + "\r\n\r\n.\r\n"});
    }
    five.push_back({"UIDL", uidl + ".\r\n"});
    five.push_back({"LIST", sizes + ".\r\n"});
    ScriptedPeer peer({mailbox(five), mailbox(five), mailbox(five)});
    const std::vector<AccountToCheck> rows{row(1, peer, "Stor")};
    // The line shown for u3, the oldest message kept: "3" and 198 x's, followed by a marker that
    // shows the subject was cut.
    const std::string cut = "a@x  3" + std::string(198, 'x') + "\xE2\x80\xA6";

    const CheckRunReport whole = check(rows);
    ASSERT_EQ(lines.size(), 5u);
    const AccountListing* listed = run.listings().last(whole.results[0].key);
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->messages().size(), 5u);
    // The largest number of bytes any one listed message takes up, used below to size the budget.
    std::size_t each = 0;
    for (int n = 1; n <= 5; ++n) {
        const ListedMessage& m = listed->messages()[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(m.identity.headers, headerDigest(" a@x", " " + subject(n))) << n;
        each = std::max(each, listedBytes(m));
    }
    EXPECT_LT(each, std::size_t{4096}) << "a megabyte's subject counts for its digest and its shown text";

    // The budget is three and a half times the largest message's bytes. At that, the test expects
    // the three newest messages, u3 to u5, to be kept and two older ones to be dropped.
    run.setListingBudget(3 * each + each / 2);
    // The check that first crosses the budget and the check after it must give the same total,
    // lines and kept listing.
    for (const char* pass : {"the first check past the budget", "a check after it"}) {
        const CheckRunReport report = check(rows);
        EXPECT_EQ(report.total, 5) << pass;
        EXPECT_TRUE(report.arrived.empty()) << pass << ": nothing is announced for the older messages";
        ASSERT_EQ(lines.size(), 4u) << pass;
        // One line stands for the two messages no longer kept.
        EXPECT_EQ(lines[0], "(2 \xC3\xA6ldre beskeder er ikke vist)") << pass;
        EXPECT_EQ(lines[1], cut) << pass;
        const AccountListing* kept = run.listings().last(report.results[0].key);
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(kept->messages().size(), 3u) << pass;
        EXPECT_EQ(kept->messages().front().identity.uid, "u3") << pass;
        std::size_t held = 0;
        for (const ListedMessage& m : kept->messages())
            held += listedBytes(m);
        EXPECT_LE(held, 3 * each + each / 2) << pass;
    }
}

TEST_F(CheckRunTest, TheTotalStopsAtTheLargestCount)
{
    // Two mailboxes of two thousand million messages; one message of each is listed.
    const std::string n = "2147483000";
    // One message, at number n, is listed for an account whose STAT count is n.
    const PeerScript vast = mailbox({{"STAT", "+OK " + n + " 0\r\n"},
                                     {"CAPA", "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"},
                                     {"UIDL", "+OK\r\n" + n + " u\r\n.\r\n"},
                                     {"LIST", "+OK\r\n" + n + " 300\r\n.\r\n"},
                                     {"TOP " + n + " 0", "+OK\r\nFrom: z@x\r\nSubject: Sidst\r\n\r\n.\r\n"}});
    ScriptedPeer peer(vast);
    // Only one message per account is listed.
    run.setMostListed(1);
    const CheckRunReport report = check({row(1, peer, "Stor"), row(2, peer, "Stor igen")});
    ASSERT_EQ(report.results.size(), 2u);
    EXPECT_EQ(report.results[0].count, 2147483000);
    EXPECT_EQ(report.results[1].count, 2147483000);
    // 2147483000 + 2147483000 would pass the largest int, so the total stops at 2147483647.
    EXPECT_EQ(report.total, 2147483647);
    // 2147483000 minus the one listed message gives the 2147482999 older ones counted in each
    // row's first line.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"(2147482999 \xC3\xA6ldre beskeder er ikke vist)", "z@x  Sidst",
                                        "(2147482999 \xC3\xA6ldre beskeder er ikke vist)", "z@x  Sidst"}));
}

// The last message number a count can have: the walk through the mailbox, its cache and its refused
// LIST must end at it rather than wrap around past it.
TEST_F(CheckRunTest, TheLargestMessageNumberEndsTheWalkOnEveryPath)
{
    // The largest value an int can hold.
    const std::string n = "2147483647";
    const PeerReply stat{"STAT", "+OK " + n + " 0\r\n"};
    const PeerReply uidl{"UIDL", "+OK\r\n" + n + " u\r\n.\r\n"};
    const PeerReply top{"TOP " + n + " 0", "+OK\r\nFrom: z@x\r\nSubject: Sidst\r\n\r\n.\r\n"};
    const PeerReply pipelining{"CAPA", "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"};
    const PeerReply list{"LIST", "+OK\r\n" + n + " 300\r\n.\r\n"};
    // The third check finds another message at that number (another unique id), and the server refuses
    // LIST: it is fetched a message at a time.
    const PeerReply otherUidl{"UIDL", "+OK\r\n" + n + " v\r\n.\r\n"};
    const PeerReply refused{"LIST", "-ERR no\r\n"};
    const PeerReply oneSize{"LIST " + n, "+OK " + n + " 300\r\n"};
    // First session: headers fetched with TOP. Second: the same uid u at the same size is taken
    // from the cache without TOP. Third: uid v at that number while LIST is refused, so the size
    // comes from LIST n and the headers from TOP.
    ScriptedPeer peer({mailbox({stat, pipelining, uidl, list, top}), mailbox({stat, pipelining, uidl, list}),
                       mailbox({stat, otherUidl, refused, top, oneSize})});
    run.setMostListed(1);
    // n - 1 = 2147483646 messages are older than the one listed.
    const std::vector<std::string> expected{"(2147483646 \xC3\xA6ldre beskeder er ikke vist)", "z@x  Sidst"};
    for (const char* path : {"fetched", "cached", "one by one"}) {
        const CheckRunReport report = check({row(1, peer, "Stor")});
        ASSERT_EQ(report.results.size(), 1u) << path;
        EXPECT_EQ(report.results[0].outcome, AccountResult::Outcome::Listed) << path;
        EXPECT_EQ(report.total, 2147483647) << path;
        EXPECT_EQ(lines, expected) << path;
    }
    EXPECT_EQ(peer.connections(), 3);
}

TEST_F(CheckRunTest, WithHelpersEveryRowIsReadBeforeAnyCheckAndNoRowsMeanNoTraffic)
{
    ScriptedPeer peer(mailbox());
    // An empty list of rows gives a total of 0 and opens no connection.
    EXPECT_EQ(check({}).total, 0);
    EXPECT_EQ(peer.connections(), 0);

    std::vector<std::string> order;
    const CheckRunReport report = checkTwoRowsNoting(peer, order);
    EXPECT_EQ(report.total, 4);
    // Only the first four entries are compared; what is noted after the first check begins isn't
    // fixed here.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"row 1", "row 2", "row 3", "check Konto 1"}));
}

TEST_F(CheckRunTest, InTheProgramsOwnProcessRowsAreReadAtTheirTurnAndNoRowsMeanNoTraffic)
{
    const ChecksInProcess inProcess;
    ScriptedPeer peer(mailbox());
    EXPECT_EQ(check({}).total, 0);
    EXPECT_EQ(peer.connections(), 0);

    // The source is asked for the next row only once the account before it is done.
    std::vector<std::string> order;
    const CheckRunReport report = checkTwoRowsNoting(peer, order);
    EXPECT_EQ(report.total, 4);
    EXPECT_EQ(order, (std::vector<std::string>{"row 1", "check Konto 1", "row 2", "check Konto 2", "row 3"}));
}

TEST_F(CheckRunTest, InTheProgramsOwnProcessAFailedAccountEndsNoCheckOfTheRowsAfterIt)
{
    const ChecksInProcess inProcess;
    // This peer refuses the password, so the first row fails after its log-in.
    ScriptedPeer refusing(mailbox({{"PASS", "-ERR no\r\n"}}));
    ScriptedPeer good(mailbox());
    const CheckRunReport report = check({row(1, refusing, "Afvist"), row(2, good, "God")});
    ASSERT_EQ(report.results.size(), 2u);
    EXPECT_EQ(report.results[0].outcome, AccountResult::Outcome::Failed);
    EXPECT_EQ(report.results[1].outcome, AccountResult::Outcome::Listed);
    EXPECT_EQ(report.total, 2);
    // The second row's lines come last, after the first row's failure line.
    EXPECT_EQ(lines.back(), "b@x  To");
    EXPECT_EQ(good.connections(), 1);
}

TEST_F(CheckRunTest, WithAStoreTheLastRunsListingsCountFromTheFirstCheckAndEveryListingRunIsSaved)
{
    QTemporaryDir cache;
    // Points XDG_CACHE_HOME at a temporary directory for this scope, so a cache written under it
    // goes there.
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.path().toStdString());
    const std::string data = "/srv/post";
    const ListingsFile file(data);
    // Sessions: the first listing, a refused log-in, and two sessions in which u3 has come.
    ScriptedPeer peer(
        {mailbox(), mailbox({{"PASS", "-ERR no\r\n"}}), mailboxWithThird(), mailboxWithThird()});
    const AccountToCheck account = row(2, peer, "Hjem");
    // The key the store files the listing under: server, port 110 and user.
    const AccountKey key{account.server, 110, "ole"};
    {
        ListingsStore store(file);
        CheckRun earlier(client, atLogIn, &store);
        earlier.run({account}, false, failures);
        store.flush();
        const ListingRecord saved = file.read();
        ASSERT_TRUE(saved.last(key));
        EXPECT_EQ(saved.last(key)->messages().size(), 2u);
        EXPECT_TRUE(saved.stored(key));
        for (const ListedMessage& m : saved.last(key)->messages())
            EXPECT_TRUE(accountOf(m.identity).password.empty()) << "no password is written";

        // A run in which no account was listed writes nothing.
        std::filesystem::remove(file.path());
        // The second session refuses PASS, so this run lists nothing.
        EXPECT_EQ(earlier.run({account}, false, failures).results.at(0).outcome,
                  AccountResult::Outcome::Failed);
        store.flush();
        EXPECT_FALSE(std::filesystem::exists(file.path()));
        // The earlier run's listings are saved again, since the file was removed above, before the
        // store leaves scope; the next store reads them back.
        store.save(earlier.listings());
    }
    // The next start: the stored listing is the account's last one, its sizes checked; only the message
    // that came meanwhile is fetched, and it is the news.
    ListingsStore store(file);
    // A new CheckRun with a new store over the same file plays the program's next start.
    CheckRun next(client, atLogIn, &store);
    clearLines();
    next.onLine = run.onLine;
    const CheckRunReport report = next.run({account}, false, failures);
    EXPECT_EQ(lines, (std::vector<std::string>{"a@x  Et", "b@x  To", "c@x  Tre"}));
    EXPECT_EQ(subjectsOf(report.arrived), std::vector<std::string>{"Tre"});
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_EQ(peer.transcript(2),
              kLogIn + std::string("UIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\nTOP 3 0\r\nLIST 3\r\nQUIT\r\n"));
    // Once the check has confirmed the stored listing, it no longer counts as merely stored.
    EXPECT_FALSE(next.listings().stored(key)) << "the check confirmed it";
    // A second check of this start lists no sizes where every message is cached.
    next.run({account}, false, failures);
    ASSERT_TRUE(peer.waitFinished(4));
    // Every message is in the listing of this start's first check, so only UIDL is sent.
    EXPECT_EQ(peer.transcript(3), kLogIn + std::string("UIDL\r\nQUIT\r\n"));
}

TEST_F(CheckRunTest, AHelperThatCannotStartFailsItsAccountAndNothingIsSent)
{
    const std::string before = checkhelper::program();
    // No program exists at this path, so no helper can start.
    checkhelper::setProgram("/nonexistent/brevkig-check");
    ScriptedPeer peer(mailbox());
    const CheckRunReport report = check({row(1, peer, "Hjem"), row(2, peer, "Igen")});
    // The program is restored before any ASSERT can return early and leave the path set for later
    // tests.
    checkhelper::setProgram(before);
    ASSERT_EQ(report.results.size(), 2u);
    for (const AccountResult& result : report.results) {
        EXPECT_EQ(result.outcome, AccountResult::Outcome::Failed);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->message, "The check ended unexpectedly.");
    }
    EXPECT_EQ(report.total, 0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Kontoen \xC2\xABHjem\xC2\xBB kunne ikke checkes: The check ended "
                                        "unexpectedly.",
                                        "Kontoen \xC2\xABIgen\xC2\xBB kunne ikke checkes: The check ended "
                                        "unexpectedly."}));
    // Neither account reached the peer.
    EXPECT_EQ(peer.connections(), 0);
}

namespace
{
// The two-message mailbox whose CAPA lists `before` ahead of the log-in and `after` once logged in.
PeerScript pacedMailbox(const std::string& before, const std::string& after,
                        std::vector<PeerReply> changes = {})
{
    // The CAPA reply after the log-in, carrying `after`.
    changes.push_back({"CAPA", "+OK\r\nUIDL\r\n" + after + ".\r\n"});
    // The greeting and the first CAPA come from the script given before the log-in, so that CAPA
    // answers with `before`; the mailbox's own greeting is empty.
    return mailbox(
        std::move(changes), "",
        PeerScript().send("+OK POP3 ready\r\n").expect("CAPA").send("+OK\r\nUIDL\r\n" + before + ".\r\n"));
}

// The pace of log-ins, kept alike by the helpers and by the check in the program's own process.
class CheckRunPaceTest : public CheckRunTest, public ::testing::WithParamInterface<bool>
{
protected:
    // A true parameter runs the checks in the program's own process, with the ChecksInProcess kept
    // for the whole test.
    void SetUp() override
    {
        if (GetParam())
            inProcess.emplace();
    }

    // Runs one timed check of one account, records the results in the watch at the current time,
    // and returns that account's outcome.
    AccountResult::Outcome timedCheck(CheckRun& checks, const AccountToCheck& account)
    {
        clearLines();
        const CheckRunReport report = checks.run({account}, true, failures);
        failures.record(report.results, now, false);
        return report.results.at(0).outcome;
    }

    std::optional<ChecksInProcess> inProcess;
};
} // namespace

TEST_P(CheckRunPaceTest, ARestartInsideTheServersPauseKeepsIt)
{
    QTemporaryDir cache;
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.path().toStdString());
    const ListingsFile file("/srv/post");
    // The first session lists a 60-second delay both before and after the log-in; the second is a
    // plain mailbox.
    ScriptedPeer peer({pacedMailbox("LOGIN-DELAY 60\r\n", "LOGIN-DELAY 60\r\n"), mailbox()});
    const AccountToCheck account = row(1, peer, "Hjem");
    {
        ListingsStore store(file);
        CheckRun before(client, atLogIn, &store);
        // The wall clock is set here because only the fixture's run gets it in the constructor.
        before.setWallClock([this] { return wallNow(); });
        EXPECT_EQ(timedCheck(before, account), AccountResult::Outcome::Listed);
    }
    // Started again half a minute later: the pause still holds, and the stored lines show meanwhile.
    now += 30s;
    ListingsStore store(file);
    CheckRun after(client, atLogIn, &store);
    after.setWallClock([this] { return wallNow(); });
    after.onLine = run.onLine;
    EXPECT_EQ(timedCheck(after, account), AccountResult::Outcome::Paced);
    EXPECT_EQ(lines, (std::vector<std::string>{"a@x  Et", "b@x  To"}));
    EXPECT_EQ(peer.connections(), 1);
    // 60 s after the first log-in the pause is over, and a second connection is made.
    now += 30s;
    EXPECT_EQ(timedCheck(after, account), AccountResult::Outcome::Listed);
    EXPECT_EQ(peer.connections(), 2);
}

TEST_P(CheckRunPaceTest, ARefusalWithLoginDelayStartsThePauseAndTheDelayAfterTheLogInOutweighsTheOneBefore)
{
    // As Cyrus does: the CAPA before the log-in lists a delay that may not be the user's, and a log-in
    // inside the pause is refused with [LOGIN-DELAY].
    const std::string before = "RESP-CODES\r\nLOGIN-DELAY 60 USER\r\n";
    const std::string after = "LOGIN-DELAY 900\r\n";
    const PeerReply refused{"PASS", "-ERR [LOGIN-DELAY] Logins must be 15 minutes apart\r\n"};
    // Sessions in order: refused, listed, refused, listed.
    ScriptedPeer peer({pacedMailbox(before, after, {refused}), pacedMailbox(before, after),
                       pacedMailbox(before, after, {refused}), pacedMailbox(before, after)});
    const AccountToCheck account = row(1, peer, "Hjem");
    // Each step adds its seconds to `now`, runs one timed check, and expects an outcome and a
    // running count of connections.
    const struct
    {
        const char* what;
        std::chrono::seconds after;
        AccountResult::Outcome outcome;
        int connections;
    } steps[] = {
        {"started inside the pause: refused", 0s, AccountResult::Outcome::Failed, 1},
        {"the refusal starts the delay listed before the log-in", 5s, AccountResult::Outcome::Paced, 1},
        {"that delay has passed", 55s, AccountResult::Outcome::Listed, 2},
        {"the CAPA after the log-in asks for more", 61s, AccountResult::Outcome::Paced, 2},
        {"refused once more", 839s, AccountResult::Outcome::Failed, 3},
        {"the refusal keeps the delay told after a log-in", 61s, AccountResult::Outcome::Paced, 3},
        {"its pause has passed", 839s, AccountResult::Outcome::Listed, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        now += step.after;
        EXPECT_EQ(timedCheck(run, account), step.outcome);
        EXPECT_EQ(peer.connections(), step.connections);
    }
    ASSERT_TRUE(peer.waitFinished(4));
    // The second session sends a second CAPA after PASS; that is where the 900-second delay is
    // read.
    EXPECT_EQ(peer.transcript(1).rfind("CAPA\r\nUSER ole\r\nPASS pw\r\nCAPA\r\nSTAT\r\n", 0), 0u)
        << peer.transcript(1);
}

// The parameter false runs the pace tests with helpers and true runs them in the program's own
// process; the lambda names each instance after its mode.
INSTANTIATE_TEST_SUITE_P(Checks, CheckRunPaceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheProgramsProcess" : "InHelpers";
                         });
