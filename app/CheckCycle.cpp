// The main job of the main window: the mail check cycle (timer and "Check post"), the list fill
// that the POP3 client's connect event runs, and the deletion of the selected message.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include <QCheckBox>

#include "app/MailboxWalk.h"
#include "app/NewMail.h"
#include "app/Unit1.h"
#include "config/AccountFile.h"
#include "config/KeyringPasswords.h"
#include "config/Unit2.h"
#include "net/PsockText.h"
#include "platform/Application.h"
#include "platform/Conversions.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/ListBox.h"
#include "platform/ScopeExit.h"
#include "platform/StatusBar.h"
#include "platform/TextCodec.h"
#include "pop3/MailboxListing.h"

namespace
{
constexpr char kNoMessages[] = "No Messages";
// After "(" and the count of the messages that are not listed.
constexpr char kNotShown[] = " \xE6ldre beskeder er ikke vist)";
constexpr char kDeleteFailed[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
constexpr char kCertificateUnasked[] =
    "Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det.";
} // namespace

bool TForm1::MailBusy() const
{
    return m_mailBusy;
}

void TForm1::AddLine(const QString& text, ListLine line)
{
    ListBox1->AddUnicodeItem(text);
    m_lines.push_back(std::move(line));
}

const ListLine* TForm1::LineAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_lines.size()))
        return nullptr;
    return &m_lines[static_cast<size_t>(index)];
}

void TForm1::DropConnectionAfterFailure()
{
    // No QUIT: a message marked in this connection must stay on the server, and a connection left
    // open would refuse every later log-in with "Already connected".
    if (NMPOP31.Connected)
        NMPOP31.Abort();
    // A connect that was given up on is still under way on the socket, and the next account's would
    // fail with "Operation already in progress": the next one gets a fresh socket.
    if (NMPOP31.Connected || NMPOP31.TimedOut)
        NMPOP31.ResetConnection(&NMPOP31);
}

std::vector<AccountResult> TForm1::RunCheck(bool timed)
{
    if (!m_started || m_mailBusy || !Form2)
        return {};
    // The one POP3 client is in use for as long as the check runs.
    m_mailBusy = true;
    const ScopeExit notBusy([this] { m_mailBusy = false; });
    // Nobody waits at a check that the timer started: a certificate question would hold up every
    // account after it until someone answers.
    NMPOP31.UnaskedCertificateFailure = timed ? kCertificateUnasked : "";
    const ScopeExit mayAskAgain([this] { NMPOP31.UnaskedCertificateFailure.clear(); });

    // The listings that the program kept when it last ran count from the first check on.
    if (std::optional<ListingRecord> stored = m_listingsStore.takeStored())
        m_listings = std::move(*stored);
    ListBox1->ClearItems();
    m_lines.clear();
    m_runListings.clear();
    m_logIn = LogIn::Check;
    std::vector<AccountResult> results;
    std::int32_t total = 0;
    for (int row = 1; row <= 10; ++row) {
        if (Form2->Cell(ColInclude, row) != "J")
            continue;
        NMPOP31.Host = Form2->Cell(ColServer, row);
        NMPOP31.UserID = Form2->Cell(ColUser, row);
        StatusBar1->SetPanelText(0, "Checker konto : " + Form2->Cell(ColName, row));
        AccountResult result;
        result.row = row;
        result.name = Form2->Cell(ColName, row).empty() ? NMPOP31.Host : Form2->Cell(ColName, row);
        result.key = AccountKey{NMPOP31.Host, NMPOP31.Port, NMPOP31.UserID};
        if (timed && m_pace.mustWait(result.key, m_clock()))
            ShowPaced(result);
        else
            CheckAccount(result, timed);
        // The total saturates rather than wrapping around.
        const std::int64_t sum = static_cast<std::int64_t>(total) + result.count;
        total =
            static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
        results.push_back(std::move(result));
    }
    KeepListingsAndAnnounce();
    ReportFailures(results, timed);
    if (total > 0) {
        MediaPlayer1.Play();
        if (timed && CheckBox2->isChecked())
            Show();
    }
    StatusBar1->SetPanelText(0, "Venter...");
    ReportTotal(total);
    return results;
}

void TForm1::CheckAccount(AccountResult& result, bool timed)
{
    const std::size_t listingsBefore = m_runListings.size();
    try {
        // A password kept in the keyring is fetched at this account's turn; a timed check never puts up
        // the keyring's unlock prompt.
        NMPOP31.Password = keyring::passwordForLogIn(*Form2, result.row, !timed);
        NMPOP31.Connect();
        // A count below zero is no mail.
        result.count = std::max(0, NMPOP31.MailCount());
        NMPOP31.Disconnect();
        result.outcome = AccountResult::Outcome::Listed;
        return;
    } catch (const std::exception& e) {
        // A close ends the whole check at once: no later account is even connected to.
        if (Closing()) {
            DropConnectionAfterFailure();
            throw;
        }
        // The socket's last notice was the end of the connection: with an error, it was reset.
        const bool reset = !NMPOP31.EventOk && std::string(e.what()) == PsockText::ConnectionClosed;
        DropConnectionAfterFailure();
        result.failure = AccountFailure{e.what(), failureUrgency(e.what(), reset)};
    } catch (...) {
        DropConnectionAfterFailure();
        throw;
    }
    // A failed account adds nothing, and its last complete listing stays the one that counts.
    result.outcome = AccountResult::Outcome::Failed;
    result.count = 0;
    m_runListings.resize(listingsBefore);
    AddLine(fromAnsi(failureLine(result.name, *result.failure)), ListLine{});
}

void TForm1::ShowPaced(AccountResult& result)
{
    result.outcome = AccountResult::Outcome::Paced;
    if (const AccountFailure* failed = m_failures.lastFailure(result.row, result.key)) {
        result.failure = *failed;
        AddLine(fromAnsi(failureLine(result.name, *failed)), ListLine{});
        return;
    }
    const AccountListing* last = m_listings.last(result.key);
    if (!last || last->messages().empty()) {
        AddLine(fromAnsi(kNoMessages), ListLine{});
        return;
    }
    for (const ListedMessage& m : last->messages())
        AddLine(QString::fromUtf8(m.fromText + "  " + m.subjectText), ListLine{m.identity});
    result.count = static_cast<std::int32_t>(
        std::min<std::size_t>(last->messages().size(), std::numeric_limits<std::int32_t>::max()));
}

void TForm1::ReportFailures(const std::vector<AccountResult>& results, bool timed)
{
    const std::vector<std::string> news = m_failures.record(results, m_clock(), !timed);
    for (const std::string& line : news)
        m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(Application->Title),
                          notificationEscaped(fromAnsi(line)));
}

void TForm1::ReportTotal(std::int32_t total)
{
    m_total = total;
    const std::string text = "Der er " + IntToStr(total) + " beskeder til afhentning.";
    StatusBar1->SetPanelText(1, text);
    SetNotifyIcon(text, total > 0);
}

void TForm1::KeepListingsAndAnnounce()
{
    std::vector<const ListedMessage*> arrived;
    for (const auto& [account, listing] : m_runListings) {
        // An account's first listing since start-up holds no news: it is the mailbox as it is.
        if (const AccountListing* before = m_listings.last(account)) {
            const std::vector<const ListedMessage*> fresh = listing.newSince(*before);
            arrived.insert(arrived.end(), fresh.begin(), fresh.end());
        }
    }
    const QString body = arrived.empty() ? QString() : newMailBody(arrived);
    for (auto& [account, listing] : m_runListings)
        m_listings.keep(account, std::move(listing));
    // The next start begins from these; a file that cannot be written only costs that start a refetch.
    if (!m_runListings.empty())
        m_listingsStore.save(m_listings);
    m_runListings.clear();
    if (!body.isEmpty())
        m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(kNewMailTitle), body);
}

void TForm1::Timer1Timer(TComponent*)
{
    RunCheck(true);
}

void TForm1::Button1Click(TComponent*)
{
    // The check is over and the client free before the box asks for a click: ticks go on meanwhile.
    const std::string failures = failureBoxText(RunCheck(false));
    if (!failures.empty())
        showDialog(DialogKind::ErrorBox, Application->Title, failures, MB_OK | MB_ICONERROR);
}

void TForm1::NMPOP31Connect(TComponent*)
{
    m_listed.clear();
    const bool check = m_logIn == LogIn::Check;
    const AccountKey key{NMPOP31.Host, NMPOP31.Port, NMPOP31.UserID};
    // Every log-in counts for the server's pace, a deletion's too.
    m_pace.loggedIn(key, m_clock(), NMPOP31.LoginDelay());
    AccountListing listing;
    // The listing of this log-in counts once the account is done; the first of a mailbox named in
    // two rows stands for both.
    const auto keep = [&] {
        if (!check || RunListing(key))
            return;
        m_runListings.emplace_back(key, std::move(listing));
    };
    const std::int32_t count = NMPOP31.MailCount();
    if (count <= 0) {
        if (check)
            AddLine(fromAnsi(kNoMessages), ListLine{});
        keep();
        return;
    }
    // After a refused STAT the connection is closed: that is what the list fill reports.
    NMPOP31.CertifyConnect();
    const MailAccount account{NMPOP31.Host, NMPOP31.UserID, NMPOP31.Password};
    const std::int32_t first = FirstListed(count, m_mostListed);
    if (!check) {
        ListForDeletion(account, first, count);
        return;
    }
    // A message that this account listed before, in this run or an earlier check, is not fetched again.
    const AccountListing* earlier = RunListing(key);
    // A listing stored by an earlier run is held against the sizes too, whatever it costs.
    const bool stored = !earlier && m_listings.stored(key);
    if (!earlier)
        earlier = m_listings.last(key);
    // Where the server pipelines, the sizes come with the ids at no cost; elsewhere LIST is a round trip
    // of its own, asked only when some message is not cached.
    MailboxListing server = ListMailbox(NMPOP31, NMPOP31.Pipelining() || stored, first);
    const CachedMessage cached = cacheLookup(server, earlier);
    if (!server.sizes && !server.sizesRefused && !everyMessageCached(cached, first, count))
        ListSizes(NMPOP31, server);
    // The older messages stand where they would be listed, first in the account's place.
    if (first > 1)
        AddLine(fromAnsi("(" + IntToStr(first - 1) + kNotShown), ListLine{});
    WalkMailbox(NMPOP31, server, account, count, cached, [&](ListedMessage message) {
        m_listed.push_back(message.identity);
        AddLine(QString::fromUtf8(message.fromText + "  " + message.subjectText), ListLine{message.identity});
        listing.add(std::move(message));
    });
    keep();
}

const AccountListing* TForm1::RunListing(const AccountKey& key) const
{
    for (const auto& [account, listing] : m_runListings)
        if (account == key)
            return &listing;
    return nullptr;
}

void TForm1::ListForDeletion(const MailAccount& account, std::int32_t first, std::int32_t count)
{
    // The server's own unique ids, listed on this connection, confirm the message: no header is read.
    // Without one the headers must match, and match one message only, so every header is read.
    const bool byUid = m_deletionTarget && !m_deletionTarget->uid.empty();
    // A line of the list stands for one of the messages that a check lists, so only those are looked at.
    const MailboxListing server = ListMailbox(NMPOP31, !byUid, first);
    if (byUid) {
        for (const auto& [number, uid] : server.uids) {
            MessageIdentity identity;
            identity.account = account;
            identity.number = number;
            identity.uid = uid;
            m_listed.push_back(identity);
        }
        return;
    }
    WalkMailbox(NMPOP31, server, account, count, cacheLookup(server, nullptr),
                [&](ListedMessage message) { m_listed.push_back(message.identity); });
}

void TForm1::Button2Click(TComponent*)
{
    if (!m_started || m_mailBusy)
        return;
    const int index = ListBox1->ItemIndex();
    const ListLine* line = LineAt(index);
    if (!line || !line->message)
        return; // no selection, or a "No Messages" line: nothing to delete
    m_mailBusy = true;
    m_logIn = LogIn::Deletion;
    MessageIdentity wanted = *line->message;
    m_deletionTarget = wanted;
    const ScopeExit notBusy([this] {
        m_mailBusy = false;
        m_logIn = LogIn::Check;
        m_deletionTarget.reset();
    });
    try {
        NMPOP31.Host = wanted.account.host;
        NMPOP31.UserID = wanted.account.user;
        // A line of a listing stored by an earlier run holds no password: its account's row has it.
        if (const int row = wanted.account.password.empty() && Form2 ? accountRow(*Form2, wanted.account) : 0)
            wanted.account.password = keyring::passwordForLogIn(*Form2, row, true);
        NMPOP31.Password = wanted.account.password;
        NMPOP31.Connect();
        // The mailbox may have changed since the line was listed: delete the message the line
        // shows, by its current number, or nothing at all.
        const std::optional<int> number = findCurrentNumber(wanted, m_listed);
        if (!number)
            throw Exception(kDeleteFailed);
        NMPOP31.DeleteMailMessage(*number);
        NMPOP31.Disconnect();
    } catch (...) {
        DropConnectionAfterFailure();
        ShowMessage(kDeleteFailed);
        return;
    }
    // The message is gone from the server: its line goes, the others stay as they were.
    ListBox1->RemoveItem(index);
    m_lines.erase(m_lines.begin() + index);
    if (m_total && *m_total > 0)
        ReportTotal(*m_total - 1);
}
