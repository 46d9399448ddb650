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
constexpr char kDeleteFailed[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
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
    if (NMPOP31.Connected)
        NMPOP31.ResetConnection(&NMPOP31);
}

void TForm1::RunCheck(bool timed)
{
    if (!m_started || m_mailBusy || !Form2)
        return;
    // The one POP3 client is in use for as long as the check runs.
    m_mailBusy = true;
    const ScopeExit notBusy([this] { m_mailBusy = false; });

    ListBox1->ClearItems();
    m_lines.clear();
    m_runListings.clear();
    m_logIn = LogIn::Check;
    std::int32_t total = 0;
    for (int row = 1; row <= 10; ++row) {
        if (Form2->Cell(ColInclude, row) != "J")
            continue;
        NMPOP31.Host = Form2->Cell(ColServer, row);
        NMPOP31.UserID = Form2->Cell(ColUser, row);
        StatusBar1->SetPanelText(0, "Checker konto : " + Form2->Cell(ColName, row));
        try {
            // A password kept in the keyring is fetched at this account's turn; a timed check never
            // puts up the keyring's unlock prompt.
            NMPOP31.Password = keyring::passwordForLogIn(*Form2, row, !timed);
            NMPOP31.Connect();
        } catch (...) {
            DropConnectionAfterFailure();
            throw;
        }
        // A count below zero is no mail; the total saturates rather than wrapping around.
        const std::int64_t sum = static_cast<std::int64_t>(total) + std::max(0, NMPOP31.MailCount());
        total =
            static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
        NMPOP31.Disconnect();
    }
    KeepListingsAndAnnounce();
    if (total > 0) {
        MediaPlayer1.Play();
        if (timed && CheckBox2->isChecked())
            Show();
    }
    StatusBar1->SetPanelText(0, "Venter...");
    ReportTotal(total);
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
    RunCheck(false);
}

void TForm1::NMPOP31Connect(TComponent*)
{
    m_listed.clear();
    const bool check = m_logIn == LogIn::Check;
    const AccountKey key{NMPOP31.Host, NMPOP31.Port, NMPOP31.UserID};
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
    if (!check) {
        ListForDeletion(account, count);
        return;
    }
    // Where the server pipelines, the sizes come with the ids at no cost; elsewhere LIST is a round trip
    // of its own, asked only when some message is not cached.
    MailboxListing server = ListMailbox(NMPOP31, NMPOP31.Pipelining());
    // A message that this account listed before, in this run or an earlier check, is not fetched again.
    const AccountListing* earlier = RunListing(key);
    if (!earlier)
        earlier = m_listings.last(key);
    const CachedMessage cached = cacheLookup(server, earlier);
    if (!NMPOP31.Pipelining() && !everyMessageCached(cached, count))
        ListSizes(NMPOP31, server);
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

void TForm1::ListForDeletion(const MailAccount& account, std::int32_t count)
{
    // The server's own unique ids, listed on this connection, confirm the message: no header is read.
    // Without one the headers must match, and match one message only, so every header is read.
    const bool byUid = m_deletionTarget && !m_deletionTarget->uid.empty();
    const MailboxListing server = ListMailbox(NMPOP31, !byUid);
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
    const MessageIdentity wanted = *line->message;
    m_deletionTarget = wanted;
    const ScopeExit notBusy([this] {
        m_mailBusy = false;
        m_logIn = LogIn::Check;
        m_deletionTarget.reset();
    });
    try {
        NMPOP31.Host = wanted.account.host;
        NMPOP31.UserID = wanted.account.user;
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
