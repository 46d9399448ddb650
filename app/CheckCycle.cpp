// The main job of the main window: the mail check cycle (timer and "Check post"), the list fill
// that the POP3 client's connect event runs, and the deletion of the selected message.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include <QCheckBox>

#include "app/Unit1.h"
#include "config/AccountFile.h"
#include "config/Unit2.h"
#include "platform/Conversions.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/ListBox.h"
#include "platform/ScopeExit.h"
#include "platform/StatusBar.h"
#include "pop3/UidlListing.h"

namespace
{
constexpr char kNoMessages[] = "No Messages";
constexpr char kDeleteFailed[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
} // namespace

bool TForm1::MailBusy() const
{
    return m_mailBusy;
}

void TForm1::AddLine(const std::string& text, ListLine line)
{
    ListBox1->AddItem(text);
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
    std::int32_t total = 0;
    for (int row = 1; row <= 10; ++row) {
        if (Form2->Cell(ColInclude, row) != "J")
            continue;
        NMPOP31.Host = Form2->Cell(ColServer, row);
        NMPOP31.UserID = Form2->Cell(ColUser, row);
        NMPOP31.Password = Form2->Cell(ColPassword, row);
        StatusBar1->SetPanelText(0, "Checker konto : " + Form2->Cell(ColName, row));
        try {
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
    if (total > 0) {
        MediaPlayer1.Play();
        if (timed && CheckBox2->isChecked())
            Show();
    }
    StatusBar1->SetPanelText(0, "Venter...");
    StatusBar1->SetPanelText(1, "Der er " + IntToStr(total) + " beskeder til afhentning.");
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
    const std::int32_t count = NMPOP31.MailCount();
    if (count <= 0) {
        AddLine(kNoMessages, ListLine{});
        return;
    }
    const MailAccount account{NMPOP31.Host, NMPOP31.UserID, NMPOP31.Password};
    // After a refused STAT the connection is closed: GetSummary then reports that, as it should.
    const std::map<int, std::string> uids =
        NMPOP31.Connected ? ListUniqueIds(NMPOP31) : std::map<int, std::string>{};
    for (std::int32_t n = 1; n <= count; ++n) {
        NMPOP31.GetSummary(n);
        MessageIdentity identity;
        identity.account = account;
        identity.number = n;
        if (auto it = uids.find(n); it != uids.end())
            identity.uid = it->second;
        identity.messageId = NMPOP31.Summary.MessageId;
        identity.from = NMPOP31.Summary.From;
        identity.subject = NMPOP31.Summary.Subject;
        identity.bytes = NMPOP31.Summary.Bytes;
        m_listed.push_back(identity);
        AddLine(NMPOP31.Summary.From + "  " + NMPOP31.Summary.Subject, ListLine{identity});
    }
}

void TForm1::Button2Click(TComponent*)
{
    if (!m_started || m_mailBusy)
        return;
    const ListLine* line = LineAt(ListBox1->ItemIndex());
    if (!line || !line->message)
        return; // no selection, or a "No Messages" line: nothing to delete
    m_mailBusy = true;
    const ScopeExit notBusy([this] { m_mailBusy = false; });
    const MessageIdentity wanted = *line->message;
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
    }
}
