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
constexpr char kDeleteFailed[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
constexpr char kCertificateUnasked[] =
    "Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det.";
} // namespace

bool TForm1::MailBusy() const
{
    return m_mailBusy;
}

void TForm1::InsertLine(std::size_t at, const QString& text, ListLine line)
{
    at = std::min(at, m_lines.size());
    ListBox1->InsertUnicodeItem(static_cast<int>(at), text);
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

const ListLine* TForm1::LineAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_lines.size()))
        return nullptr;
    return &m_lines[static_cast<size_t>(index)];
}

std::vector<AccountResult> TForm1::RunCheck(bool timed)
{
    if (!m_started || m_mailBusy || !Form2)
        return {};
    // The one POP3 client is in use for as long as the check runs.
    m_mailBusy = true;
    const ScopeExit notBusy([this] { MailWorkEnded(); });
    // Nobody waits at a check that the timer started: a certificate question would hold up every
    // account after it until someone answers.
    NMPOP31.UnaskedCertificateFailure = timed ? kCertificateUnasked : "";
    const ScopeExit mayAskAgain([this] { NMPOP31.UnaskedCertificateFailure.clear(); });

    ListBox1->ClearItems();
    m_lines.clear();
    // Each row is read at its turn: edits in the Setup window count at once.
    int row = 0;
    const CheckRun::RowSource rows = [&]() -> std::optional<AccountToCheck> {
        // Broken off: no later account is even connected to.
        while (!m_breakOff && ++row <= 10) {
            if (Form2->Cell(ColInclude, row) != "J")
                continue;
            AccountToCheck account;
            account.row = row;
            account.name = Form2->Cell(ColName, row);
            account.server = Form2->Cell(ColServer, row);
            account.user = Form2->Cell(ColUser, row);
            // A password kept in the keyring is fetched at this account's turn; a timed check never puts
            // up the keyring's unlock prompt.
            account.fetchPassword = [row, timed] { return keyring::passwordForLogIn(*Form2, row, !timed); };
            return account;
        }
        return std::nullopt;
    };
    m_checkRun.onAccount = [this](const AccountToCheck& account) {
        StatusBar1->SetPanelText(0, "Checker konto : " + account.name);
    };
    // Each account's lines go into its row's place as they come, whichever account is done first.
    m_checkRun.onLine = [this](std::size_t at, const ShownLine& shown) {
        InsertLine(at, shown.text, shown.line);
    };
    CheckRunReport report;
    try {
        report = m_checkRun.run(rows, timed, m_failures);
    } catch (...) {
        // Broken off while the program goes on (the machine goes to sleep): the check that did not
        // finish tells nothing and keeps nothing, as one ended by a close.
        if (!m_breakOff)
            throw;
    }
    if (m_breakOff) {
        StatusBar1->SetPanelText(0, "Venter...");
        return {};
    }
    AnnounceArrived(report.arrived);
    ReportFailures(report.results, timed);
    if (report.total > 0) {
        MediaPlayer1.Play();
        if (timed && CheckBox2->isChecked())
            Show();
    }
    StatusBar1->SetPanelText(0, "Venter...");
    ReportTotal(report.total);
    return report.results;
}

void TForm1::ReportFailures(const std::vector<AccountResult>& results, bool timed)
{
    const std::vector<std::string> news = m_failures.record(results, m_checkRun.now(), !timed);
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

void TForm1::AnnounceArrived(const std::vector<ListedMessage>& arrived)
{
    if (arrived.empty())
        return;
    std::vector<const ListedMessage*> messages;
    messages.reserve(arrived.size());
    for (const ListedMessage& m : arrived)
        messages.push_back(&m);
    m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(kNewMailTitle), newMailBody(messages));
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
    m_mailBusy = true;
    const ScopeExit notBusy([this] { MailWorkEnded(); });
    AccountDeletion deletion(*line->message, m_checkRun.mostListed(), [this] { return m_checkRun.now(); });
    // A line of a listing stored by an earlier run holds no password: its account's row has it.
    if (const int row = Form2 ? accountRow(*Form2, accountOf(*line->message)) : 0)
        deletion.setPasswordSource([row] { return keyring::passwordForLogIn(*Form2, row, true); });
    const DeletionResult done = deletion.run(NMPOP31, m_atLogIn);
    if (done.loggedIn)
        m_checkRun.loggedIn(*done.loggedIn);
    if (!done.deleted) {
        // Broken off: the message stays on the server, and nobody is asked to hear of it.
        if (!m_breakOff)
            ShowMessage(kDeleteFailed);
        return;
    }
    // The message is gone from the server: its line goes, the others stay as they were.
    ListBox1->RemoveItem(index);
    m_lines.erase(m_lines.begin() + index);
    if (m_total && *m_total > 0)
        ReportTotal(*m_total - 1);
}
