// "Marker som læst" on the new-mail notification: the announced messages of IMAP accounts become read on
// their servers, and their lines go, as after "Slet post". The work is SeenMarking's; it runs in the
// window's process as the deletion does, and an account whose check runs is marked after that check.
#include <algorithm>
#include <set>

#include "check/MailProtocol.h"
#include "check/NewMail.h"
#include "check/SeenMarking.h"
#include "config/AccountFile.h"
#include "config/KeyringPasswords.h"
#include "gui/RowTokens.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "net/Psock.h"
#include "platform/core/Application.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/ListBox.h"

namespace
{
constexpr char kMarkRead[] = "Marker som l\xE6st";

bool sameAccount(const MailAccount& a, const MailAccount& b)
{
    return a.host == b.host && a.user == b.user;
}
} // namespace

std::vector<NotificationAction> TForm1::MarkReadActions(const std::vector<ListedMessage>& arrived)
{
    std::vector<MessageIdentity> messages;
    messages.reserve(arrived.size());
    for (const ListedMessage& m : arrived) {
        // A POP3 server keeps no flag to set: such a notification has no action.
        if (!m.identity.account || !speaksImap(m.identity.account->host))
            return {};
        messages.push_back(m.identity);
    }
    if (messages.empty())
        return {};
    return {{QStringLiteral("mark-read"), fromAnsi(kMarkRead),
             [this, messages = std::move(messages)] { MarkRead(messages); }}};
}

void TForm1::MarkRead(const std::vector<MessageIdentity>& messages)
{
    // One marking per account, in the order the notification named them.
    for (const MessageIdentity& m : messages) {
        const auto group = std::find_if(m_seenPending.begin(), m_seenPending.end(), [&](const auto& g) {
            return sameAccount(accountOf(g.front()), accountOf(m));
        });
        if (group == m_seenPending.end())
            m_seenPending.push_back({m});
        else
            group->push_back(m);
    }
    MarkPendingRead();
}

void TForm1::MarkPendingRead()
{
    // A deletion, or a check in this process, holds the client: the marking follows its end.
    if (!m_started || m_mailBusy || m_breakOff)
        return;
    // Beside the check of its own account a log-in may meet the server's lock, and the account's lines
    // are being made again: that account waits for its check's end (AccountEnded).
    const auto checking = [this](const std::vector<MessageIdentity>& group) {
        const MailAccount& account = accountOf(group.front());
        const int row = Form2 ? accountRow(*Form2, account) : 0;
        return m_checkRun.checking(account) || (row != 0 && m_checkRun.checking(row));
    };
    const auto due = std::find_if_not(m_seenPending.begin(), m_seenPending.end(), checking);
    if (due == m_seenPending.end())
        return;
    std::vector<MessageIdentity> messages = std::move(*due);
    m_seenPending.erase(due);
    // What else is due runs after this one, from the event loop (MailWorkEnded).
    m_mailBusy = true;
    const ScopeExit notBusy([this] {
        m_mailBusy = false;
        MailWorkEnded();
    });
    const MailAccount account = accountOf(messages.front());
    const int row = Form2 ? accountRow(*Form2, account) : 0;
    SeenMarking marking(std::move(messages), [this] { return m_checkRun.wallNow(); });
    // A line of a listing stored by an earlier run holds no password: its account's row has it.
    // A row that logs in with a token marks with it too.
    if (row) {
        marking.setPasswordSource([row] { return keyring::passwordForLogIn(*Form2, row, true); });
        marking.setTokenSource(rowTokenSource(row, false));
    }
    // The user clicked a notification, not the window: nobody is there to answer a certificate question.
    const std::string asked = std::exchange(NMPOP31.UnaskedCertificateFailure, kCertificateUnasked);
    SeenResult done = marking.run(NMPOP31);
    NMPOP31.UnaskedCertificateFailure = asked;
    if (done.loggedIn)
        m_checkRun.loggedIn(*done.loggedIn);
    // Ended by a close or a sleep: nobody is to hear of it.
    if (m_breakOff || Closing())
        return;
    if (!done.marked) {
        std::string name = row ? Form2->Cell(ColName, row) : std::string();
        if (name.empty())
            name = account.host;
        m_notifier.Notify(fromAnsi(Application->Title), fromAnsi(Application->Title),
                          notificationEscaped(fromAnsi(seenFailureText(name, done.reason))));
        return;
    }
    // The messages are read: their lines go from every row that shows the account, and the total drops.
    const std::set<std::string> marked(done.markedIds.begin(), done.markedIds.end());
    for (std::size_t at = m_lines.size(); at-- > 0;) {
        const std::optional<MessageIdentity>& shown = m_lines[at].message;
        if (!shown || !marked.count(shown->uid) || !sameAccount(accountOf(*shown), account))
            continue;
        const int lineRow = m_rows.placeOf(at).row;
        ListBox1->RemoveItem(static_cast<int>(at));
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
        m_rows.removeOne(lineRow);
        if (m_rows.share(lineRow) > 0)
            m_rows.setShare(lineRow, m_rows.share(lineRow) - 1);
    }
    ReportTotal(m_rows.total());
}
