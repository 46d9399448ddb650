#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "check/AccountCheck.h"
#include "check/AccountResult.h"
#include "check/CheckControl.h"
#include "check/CheckRun.h"
#include "check/FailureWatch.h"
#include "check/ListingsStore.h"
#include "check/LogInSlot.h"
#include "check/MessageLines.h"
#include "check/ServerAlerts.h"
#include "check/WatchRun.h"
#include "config/SettingsFile.h"
#include "gui/ShownRows.h"
#include "platform/core/Windows.h"
#include "platform/widgets/DesktopNotifications.h"
#include "platform/widgets/Form.h"
#include "platform/widgets/SoundPlayer.h"
#include "pop3/NMpop3.h"

// Why a check or marking that nobody waits at fails on a certificate that it may not ask about.
inline constexpr char kCertificateUnasked[] =
    "Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det.";

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class TListBox;
class TStatusBar;

// The main window: the message list, the buttons, the periodic check's controls and the status bar;
// it owns the check timer, the sound player and the POP3 client, and the notification-area icon.
// The check cycle and the deletion (Timer1Timer, Button1Click, Button2Click, NMPOP31Connect) live in
// gui/CheckCycle.cpp, where they hand the work to CheckRun and AccountDeletion and show what comes back;
// the rest of the window in gui/Unit1.cpp.
class TForm1 : public TForm, public SettingsControls, public CheckControl
{
    Q_OBJECT
public:
    // Builds the window hidden, adds the icon (FormCreate) and restores post.ini. Raises when the
    // sound file can't be opened; the icon is not added then.
    explicit TForm1(TComponent* owner = nullptr);
    ~TForm1() override;

    QTimer Timer1;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    TListBox* ListBox1 = nullptr;
    QPushButton* Button1 = nullptr; // "Check post"
    QPushButton* Button2 = nullptr; // "Slet post"
    QPushButton* Button3 = nullptr; // "Minimer"
    QPushButton* Button4 = nullptr; // "Setup"
    QPushButton* Button5 = nullptr; // "Afslut"
    QCheckBox* CheckBox1 = nullptr; // "Aktiver check hver"
    QComboBox* ComboBox1 = nullptr; // the interval
    QCheckBox* CheckBox2 = nullptr; // "Åben ved ny post"
    QLabel* Label1 = nullptr;
    TNMPOP3 NMPOP31;
    TStatusBar* StatusBar1 = nullptr;
    TMediaPlayer MediaPlayer1;
    UINT IconMessage = 0;

    void FormCreate(TComponent* Sender);
    void FormClose(TComponent* Sender, TCloseAction& Action);
    void FormDestroy(TComponent* Sender);
    void Timer1Timer(TComponent* Sender);
    void CheckBox1Click(TComponent* Sender);
    void ComboBox1Change(TComponent* Sender);
    void Button1Click(TComponent* Sender);
    void Button2Click(TComponent* Sender);
    void Button3Click(TComponent* Sender);
    void Button4Click(TComponent* Sender);
    void Button5Click(TComponent* Sender);
    void NMPOP31Connect(TComponent* Sender);
    // The client's certificate question, in the application's message box: "OK" trusts the certificate,
    // "Annuller" (the default, and Escape) refuses it.
    void NMPOP31CertificateQuestion(TComponent* Sender, const std::string& Question, bool& Trust);

    void WndProc(TMessage& message) override;

    // Start-up is over: from now on the timer's ticks may run checks, and the IMAP rows are watched.
    void MarkStarted();
    bool Started() const { return m_started; }
    // A check or a deletion is under way.
    bool MailBusy() const;
    // What the message list's line at index (from 0) stands for; nullptr when there is no such line.
    const ListLine* LineAt(int index) const;

    // At most this many messages of a mailbox are listed (kMostListedMessages); a test lowers it so that
    // a small mailbox shows what a vast one does.
    void SetMostListed(std::int32_t most) { m_checkRun.setMostListed(most); }
    // Where the check takes the time from (for the pace of log-ins and how long an account has been
    // failing); a test puts its own clock here.
    using Clock = std::chrono::steady_clock;
    void SetClock(std::function<Clock::time_point()> clock) { m_checkRun.setClock(std::move(clock)); }
    // The wall clock that the pace of log-ins counts on (it is kept across runs).
    using WallClock = std::chrono::system_clock;
    void SetWallClock(std::function<WallClock::time_point()> clock)
    {
        m_checkRun.setWallClock(std::move(clock));
    }
    // A check helper silent for longer than the line deadline and this margin is taken to hang; a test
    // shortens it.
    void SetHangMargin(std::chrono::milliseconds margin) { m_checkRun.setHangMargin(margin); }
    // What accounts' checks bring within this moment of the first end is told as one: one "Ny post",
    // one sound. A test makes it long, and tells the news itself (TellNews).
    void SetNewsMoment(std::chrono::milliseconds moment) { m_newsMoment.setInterval(moment); }
    // Tells at once what the checks that ended have brought and is not told yet: the "Ny post"
    // notification, the sound, and the window brought forward where a timed check asks for it.
    void TellNews();

    // Whether the desktop has a notification area now (one may come after start-up). Without one the
    // window is the only way to reach the program: it is shown at start and "Minimer" minimises it.
    bool HasNotifyArea() const;

    // The settings that post.ini keeps.
    bool CheckEnabled() const override;
    void SetCheckEnabled(bool on) override;
    bool OpenOnNewMail() const override;
    void SetOpenOnNewMail(bool on) override;
    int IntervalIndex() const override;
    void SetIntervalIndex(int index) override;

    // What the watch over sleep and the network asks of the check.
    bool TimerOn() const override;
    bool LastCheckFailedOnConnection() const override;
    void TimedCheckNow() override;
    void BreakOffMailWork(std::function<void()> ended) override;
    void StopWatches() override;
    void RestartWatches() override;

    // The included IMAP rows of the account table as they stand now are watched (start-up, "Gem"):
    // each shows its mail as it comes, with no timer (gui/CheckCycle.cpp).
    void FollowWatches();
    // The watches' processes, and their times (a test shortens them).
    std::vector<pid_t> WatchProcesses() const { return m_watchRun.pids(); }
    void SetWatchTimes(WatchRun::Times times) { m_watchRun.setTimes(times); }

private:
    void BuildComponents();
    void AddNotifyIcon();
    void RemoveNotifyIcon();
    void SetTimerEnabled(bool on);
    // Panel 1, the icon's tip and its drawing tell the total of the last check.
    void ReportTotal(std::int32_t total);
    // The icon shows the tip, the mail mark while mail waits, and the warning mark and the failing
    // accounts' lines while any account failed at its last check.
    void SetNotifyIcon(const std::string& tip, bool mailWaiting);
    // The interval field's text has been typed: the list then has no selection, as on Windows.
    void DropSelectionKeepText();

    // The check cycle and the deletion (app/CheckCycle.cpp). Every included account whose last check
    // has ended is checked. A timed check with check helpers returns as its checks start; "Check post"
    // and a check without helpers return at their end, with what each account came to, in row order
    // (nothing when no check could run).
    std::vector<AccountResult> RunCheck(bool timed);
    // An account's check has ended: its lines are in, its share of the total and its failure count
    // at once, and its new mail joins the news.
    void AccountEnded(const AccountEnd& end);
    // Keeps the check's failures from check to check and has the notices that are due sent with the
    // news; a timed check's failures are announced by notification, "Check post" shows its own in a box.
    void ReportFailures(const std::vector<AccountResult>& results, bool timed);
    // A line of the list, and what it stands for, at the end of its row's lines.
    void InsertLine(int row, const QString& text, ListLine line);
    // The row's lines go from the list.
    void ClearRow(int row);
    // The messages that a check found new are announced.
    void AnnounceArrived(const std::vector<ListedMessage>& arrived);
    // "Marker som læst" for a notification of these messages, where all of them are on IMAP accounts;
    // none else (gui/MarkRead.cpp).
    std::vector<NotificationAction> MarkReadActions(const std::vector<ListedMessage>& arrived);
    // The messages become read on their servers, account by account, and their lines go; an account
    // waits while its check runs, and every account while the client is in use.
    void MarkRead(const std::vector<MessageIdentity>& messages);
    // Marks the first account that waits and may be marked now.
    void MarkPendingRead();
    // The check or the deletion has returned: the client is free, a break-off is over, and what waited
    // for the end runs from the event loop. Raises nothing.
    void MailWorkEnded() noexcept;

    bool m_started = false;
    // The POP3 client is in use: a deletion, or a check without check helpers.
    bool m_mailBusy = false;
    // A "Check post" waits for its accounts: another does nothing meanwhile.
    bool m_checkPostWaits = false;
    // One entry per line of ListBox1, in the same order.
    std::vector<ListLine> m_lines;
    // Which row each line belongs to, and each row's share of the total.
    ShownRows m_rows;
    // The news that ended checks have brought and that is not told yet: the arrived messages by row,
    // the failures' notices, whether mail waits in those accounts, and whether a timed check among them
    // found it.
    std::vector<std::pair<int, ListedMessage>> m_newsArrived;
    std::vector<std::string> m_newsFailures;
    // The servers' alerts not told before in this run: those of timed checks, told with the news, and
    // those of a "Check post", told in its box.
    ServerAlerts m_serverAlerts;
    std::vector<std::string> m_newsAlerts;
    std::vector<std::string> m_boxAlerts;
    bool m_newsMailWaits = false;
    bool m_newsTimedMail = false;
    QTimer m_newsMoment;
    // What runs when NMPOP31 has logged in: the running check's listing or the deletion's look.
    LogInSlot m_atLogIn;
    // Where the accounts' last listings are kept between runs: read from start-up on, taken by the first
    // check, written after each check that listed an account. The data folder is the current folder by
    // then. Made before the run that uses it, and gone after it.
    ListingsStore m_listingsStore{ListingsFile(".")};
    // The check of the included rows, with each account's last listing and its server's pace of log-ins.
    CheckRun m_checkRun{NMPOP31, m_atLogIn, &m_listingsStore};
    // The watches of the IMAP rows whose servers list IDLE; a timed check leaves their rows alone.
    WatchRun m_watchRun{m_checkRun};
    DesktopNotifier m_notifier;
    FailureWatch m_failures;
    bool m_iconAdded = false;
    // In force from a break-off until the check or deletion it ends has returned.
    std::optional<NetworkBreakOff> m_breakOff;
    // What waits for the running check or deletion to end.
    std::vector<std::function<void()>> m_whenEnded;
    bool m_timedCheckDue = false;
    // The announced messages to be marked read, one entry per account, that wait for a check's end.
    std::vector<std::vector<MessageIdentity>> m_seenPending;
};

extern TForm1* Form1;
