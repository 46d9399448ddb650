// The main job of the main window: the mail check cycle (timer and "Check post"), the list fill
// that the POP3 client's connect event runs, and the deletion of the selected message. The work is
// CheckRun's and AccountDeletion's; the window shows what they give back.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <QCheckBox>

#include "check/AccountDeletion.h"
#include "check/NewMail.h"
#include "config/AccountFile.h"
#include "config/KeyringPasswords.h"
#include "gui/RowTokens.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Conversions.h"
#include "platform/core/Dialogs.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/StatusBar.h"

namespace
{
// The row of Setup as a check or a watch logs in with it. A password kept in the keyring is fetched at
// the account's turn; a row signed in through the browser, or one the desktop's online accounts serve,
// logs in with a bearer token. Unasked (timed), neither puts up the keyring's unlock prompt, and no
// check ever opens a browser.
AccountToCheck rowAccount(int row, bool timed)
{
    AccountToCheck account;
    account.row = row;
    account.name = Form2->Cell(ColName, row);
    account.server = Form2->Cell(ColServer, row);
    account.user = Form2->Cell(ColUser, row);
    account.fetchPassword = [row, timed] { return keyring::passwordForLogIn(*Form2, row, !timed); };
    account.fetchToken = rowTokenSource(row, timed);
    return account;
}

constexpr char kDeleteFailed[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
} // namespace

bool TForm1::MailBusy() const
{
    return m_mailBusy || m_checkPostWaits || m_checkRun.checking();
}

void TForm1::InsertLine(int row, const QString& text, ListLine line)
{
    const std::size_t at = std::min(m_rows.add(row), m_lines.size());
    ListBox1->InsertUnicodeItem(static_cast<int>(at), text);
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void TForm1::ClearRow(int row)
{
    const auto [first, count] = m_rows.clear(row);
    if (count == 0)
        return;
    if (count == m_lines.size()) {
        ListBox1->ClearItems();
        m_lines.clear();
        return;
    }
    ListBox1->RemoveItems(static_cast<int>(first), static_cast<int>(count));
    const auto from = m_lines.begin() + static_cast<std::ptrdiff_t>(first);
    m_lines.erase(from, from + static_cast<std::ptrdiff_t>(count));
}

const ListLine* TForm1::LineAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_lines.size()))
        return nullptr;
    return &m_lines[static_cast<size_t>(index)];
}

std::vector<AccountResult> TForm1::RunCheck(bool timed)
{
    // While a break-off is in force (until the wait it ends has returned) nothing starts either.
    if (!m_started || m_mailBusy || m_breakOff || !Form2 || (!timed && m_checkPostWaits))
        return {};
    // Without check helpers the check holds the one POP3 client until it ends. "Check post" waits for its
    // accounts, to show their failures in one box; a timed check starts its accounts and returns, so
    // that the next tick checks again every account whose check has ended while a slow one still waits.
    const bool here = CheckRun::inThisProcess();
    bool* const waiting = here ? &m_mailBusy : timed ? nullptr : &m_checkPostWaits;
    if (waiting)
        *waiting = true;
    const ScopeExit notBusy([this, waiting] {
        if (!waiting)
            return;
        *waiting = false;
        MailWorkEnded();
    });
    // Nobody waits at a check that the timer started: a certificate question would hold up every
    // account after it until someone answers.
    NMPOP31.UnaskedCertificateFailure = timed ? kCertificateUnasked : "";
    const ScopeExit mayAskAgain([this] { NMPOP31.UnaskedCertificateFailure.clear(); });

    // Each row's lines go as its check begins; a row whose check has not ended keeps its own, and so
    // does, at a tick, a row whose watch is live: it is current already.
    const auto watched = [this, timed](int row) { return timed && m_watchRun.live(row); };
    for (int row = 1; row <= 10; ++row)
        if (!m_checkRun.checking(row) && !watched(row))
            ClearRow(row);
    // Each row is read at its turn: edits in the Setup window count at once.
    int row = 0;
    std::vector<int> included;
    const CheckRun::RowSource rows = [&]() -> std::optional<AccountToCheck> {
        // Broken off: no later account is even connected to.
        while (!m_breakOff && ++row <= 10) {
            if (Form2->Cell(ColInclude, row) != "J")
                continue;
            included.push_back(row);
            if (watched(row))
                continue;
            return rowAccount(row, timed);
        }
        return std::nullopt;
    };
    m_checkRun.onAccount = [this](const AccountToCheck& account) {
        StatusBar1->SetPanelText(0, "Checker konto : " + account.name);
    };
    // Each account's lines go into its row's place as they come, whichever account is done first.
    m_checkRun.onLine = [this](int at, const ShownLine& shown) { InsertLine(at, shown.text, shown.line); };
    m_checkRun.onEnded = [this](const AccountEnd& end) { AccountEnded(end); };
    std::vector<AccountResult> results;
    try {
        if (waiting)
            results = m_checkRun.run(rows, timed, m_failures).results;
        else
            m_checkRun.start(rows, timed, m_failures);
    } catch (...) {
        // Broken off while the program goes on (the machine goes to sleep): the accounts that did not
        // finish tell nothing and keep nothing, as those ended by a close.
        if (!m_breakOff)
            throw;
    }
    if (m_breakOff) {
        StatusBar1->SetPanelText(0, "Venter...");
        return {};
    }
    // A row that is neither included nor being checked any more counts for nothing.
    for (int r = 1; r <= 10; ++r)
        if (std::find(included.begin(), included.end(), r) == included.end() && !m_checkRun.checking(r))
            m_rows.dropShare(r);
    std::vector<int> kept = included;
    for (int r = 1; r <= 10; ++r)
        if (m_checkRun.checking(r))
            kept.push_back(r);
    m_failures.keepRows(kept);
    // What the accounts of a check that waited for them brought is told as it ends.
    if (waiting)
        TellNews();
    if (!m_checkRun.checking())
        StatusBar1->SetPanelText(0, "Venter...");
    ReportTotal(m_rows.total());
    return results;
}

void TForm1::MarkStarted()
{
    m_started = true;
    FollowWatches();
}

void TForm1::FollowWatches()
{
    if (!m_started || !Form2)
        return;
    std::vector<AccountToCheck> rows;
    for (int row = 1; row <= 10; ++row) {
        if (Form2->Cell(ColInclude, row) != "J")
            continue;
        // Nobody asked for this log-in: as for a timed check.
        rows.push_back(rowAccount(row, true));
    }
    // A watch's state stands in its row's place, as a check's lines do, and ends as a timed check's
    // account ends: the total, the icon, the news.
    m_watchRun.onLines = [this](int row, const std::vector<ShownLine>& lines) {
        ClearRow(row);
        for (const ShownLine& shown : lines)
            InsertLine(row, shown.text, shown.line);
    };
    m_checkRun.onEnded = [this](const AccountEnd& end) { AccountEnded(end); };
    m_watchRun.setUnaskedCertificate(kCertificateUnasked);
    const std::chrono::milliseconds interval{CheckBox1->isChecked() ? Timer1.interval() : 0};
    m_watchRun.follow(rows, interval);
}

void TForm1::StopWatches()
{
    m_watchRun.stop();
}

void TForm1::RestartWatches()
{
    m_watchRun.restart();
}

void TForm1::AccountEnded(const AccountEnd& end)
{
    ReportFailures(end.results, end.timed);
    // A server's alert is told once in the program's run: with the news of a timed check, in the box
    // that ends a "Check post".
    for (std::string& line : m_serverAlerts.fresh(end.results))
        (end.timed ? m_newsAlerts : m_boxAlerts).push_back(std::move(line));
    bool mailWaits = false;
    for (const AccountResult& result : end.results) {
        m_rows.setShare(result.row, result.count);
        mailWaits = mailWaits || result.count > 0;
    }
    // A watch tells a state each time the mailbox changes: a message read elsewhere is no call for the
    // sound.
    if (end.watched && end.arrived.empty())
        mailWaits = false;
    const int row = end.results.empty() ? 0 : end.results.front().row;
    for (const ListedMessage& m : end.arrived)
        m_newsArrived.emplace_back(row, m);
    m_newsMailWaits = m_newsMailWaits || mailWaits;
    m_newsTimedMail = m_newsTimedMail || (mailWaits && end.timed);
    ReportTotal(m_rows.total());
    if (!m_checkRun.checking())
        StatusBar1->SetPanelText(0, "Venter...");
    // A marking that waited for this account's check follows it.
    if (!m_seenPending.empty())
        QTimer::singleShot(0, this, [this] { guarded([this] { MarkPendingRead(); }); });
    // Ends that come close together are told as one; a check in this process tells its news at its end.
    // A watch's state is one account's, whenever its server speaks: it is told at once, unless checks'
    // ends are being gathered.
    if (!CheckRun::inThisProcess() && !m_newsMoment.isActive()) {
        if (end.watched)
            TellNews();
        else
            m_newsMoment.start();
    }
}

void TForm1::TellNews()
{
    m_newsMoment.stop();
    std::stable_sort(m_newsArrived.begin(), m_newsArrived.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ListedMessage> arrived;
    arrived.reserve(m_newsArrived.size());
    for (auto& [row, message] : std::exchange(m_newsArrived, {}))
        arrived.push_back(std::move(message));
    AnnounceArrived(arrived);
    for (const std::string& line : std::exchange(m_newsFailures, {}))
        m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(Application->Title),
                          notificationEscaped(fromAnsi(line)));
    for (const std::string& line : std::exchange(m_newsAlerts, {}))
        m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(Application->Title),
                          notificationEscaped(fromAnsi(line)));
    const bool mailWaits = std::exchange(m_newsMailWaits, false);
    const bool timedMail = std::exchange(m_newsTimedMail, false);
    if (mailWaits) {
        MediaPlayer1.Play();
        if (timedMail && CheckBox2->isChecked())
            Show();
    }
}

void TForm1::ReportFailures(const std::vector<AccountResult>& results, bool timed)
{
    // Told with the news, after "Ny post".
    for (std::string& line : m_failures.record(results, m_checkRun.now(), !timed))
        m_newsFailures.push_back(std::move(line));
}

void TForm1::ReportTotal(std::int32_t total)
{
    const std::string text = "Der er " + IntToStr(total) + " beskeder til afhentning.";
    StatusBar1->SetPanelText(1, text);
    SetNotifyIcon(text, total > 0);
}

void TForm1::AnnounceArrived(const std::vector<ListedMessage>& arrived)
{
    if (arrived.empty())
        return;
    std::vector<const ListedMessage*> messages;
    messages.reserve(arrived.size());
    for (const ListedMessage& m : arrived)
        messages.push_back(&m);
    m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(kNewMailTitle), newMailBody(messages),
                      MarkReadActions(arrived));
}

void TForm1::Timer1Timer(TComponent*)
{
    RunCheck(true);
}

void TForm1::Button1Click(TComponent*)
{
    // The check is over and the client free before the box asks for a click: ticks go on meanwhile.
    const std::string failures = failureBoxText(RunCheck(false));
    std::string alerts;
    for (const std::string& line : std::exchange(m_boxAlerts, {}))
        alerts += (alerts.empty() ? "" : "\n") + line;
    // The servers' alerts follow the failures in their box, or have an information box of their own.
    if (!failures.empty())
        showDialog(DialogKind::ErrorBox, Application->Title,
                   alerts.empty() ? failures : failures + "\n" + alerts, MB_OK | MB_ICONERROR);
    else if (!alerts.empty())
        showDialog(DialogKind::MessageBox, Application->Title, alerts, MB_OK | MB_ICONINFORMATION);
}

void TForm1::NMPOP31Connect(TComponent*)
{
    // The running check lists the mailbox here, line by line; a deletion looks for its message.
    m_atLogIn.fire();
}

void TForm1::Button2Click(TComponent*)
{
    if (!m_started || m_mailBusy)
        return;
    const int index = ListBox1->ItemIndex();
    const ListLine* line = LineAt(index);
    if (!line || !line->message)
        return; // no selection, or a "No Messages" line: nothing to delete
    // Beside the check of its own account a deletion would meet the server's lock, and the line's row
    // may still change; the lines of other rows may come meanwhile.
    const ShownRows::Place place = m_rows.placeOf(static_cast<std::size_t>(index));
    if (m_checkRun.checking(accountOf(*line->message)) || m_checkRun.checking(place.row))
        return;
    m_mailBusy = true;
    const ScopeExit notBusy([this] {
        m_mailBusy = false;
        MailWorkEnded();
    });
    AccountDeletion deletion(*line->message, m_checkRun.mostListed(),
                             [this] { return m_checkRun.wallNow(); });
    // A line of a listing stored by an earlier run holds no password: its account's row has it.
    // A row that logs in with a token deletes with it too.
    if (const int row = Form2 ? accountRow(*Form2, accountOf(*line->message)) : 0) {
        deletion.setPasswordSource([row] { return keyring::passwordForLogIn(*Form2, row, true); });
        deletion.setTokenSource(rowTokenSource(row, false));
    }
    const DeletionResult done = deletion.run(NMPOP31, m_atLogIn);
    if (done.loggedIn)
        m_checkRun.loggedIn(*done.loggedIn);
    if (!done.deleted) {
        // Broken off: the message stays on the server, and nobody is asked to hear of it.
        // The reason, where the deletion names one, follows the box's own text.
        if (!m_breakOff)
            ShowMessage(done.reason.empty() ? std::string(kDeleteFailed)
                                            : std::string(kDeleteFailed) + "\n" + done.reason);
        return;
    }
    // The message is gone from the server: its line goes, the others stay as they were.
    const std::size_t at = m_rows.indexOf(place);
    ListBox1->RemoveItem(static_cast<int>(at));
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
    m_rows.removeOne(place.row);
    if (m_rows.share(place.row) > 0) {
        m_rows.setShare(place.row, m_rows.share(place.row) - 1);
        ReportTotal(m_rows.total());
    }
}
