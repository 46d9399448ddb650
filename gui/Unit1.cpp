#include "gui/Unit1.h"

#include <chrono>
#include <cstring>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "check/ForkServer.h"
#include "desktop/DesktopId.h"
#include "gui/EnvelopeIcon.h"
#include "gui/MailProgramAction.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Conversions.h"
#include "platform/core/Dialogs.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/StatusBar.h"
#include "platform/widgets/TrayIcon.h"

TForm1* Form1 = nullptr;

namespace
{
// The commands of the icon's menu.
constexpr UINT kShowCommand = 1;
constexpr UINT kCheckCommand = 2;
constexpr UINT kCloseCommand = 3;
// Accounts whose checks end within this of the first are told in one notification.
constexpr std::chrono::milliseconds kNewsMoment{500};

QFrame* makePanel(QWidget* parent, const char* name, int height)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    // A lowered outer and a raised inner bevel.
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setFixedHeight(height);
    return panel;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int left, int top)
{
    auto* button = new QPushButton(fromAnsi(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 75, 22);
    return button;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* caption, int left, int top, int width)
{
    auto* box = new QCheckBox(fromAnsi(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(left, top, width, 17);
    return box;
}
} // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner), NMPOP31(this), MediaPlayer1(this)
{
    Form1 = this;
    // A window that fails to build is no main window, and leaves no icon behind.
    ScopeExit undo([this] {
        RemoveNotifyIcon();
        Form1 = nullptr;
    });
    BuildComponents();
    FormCreate(this);
    // The construction code proper: restore the three settings.
    LoadSettings(*this);
    undo.release();
}

TForm1::~TForm1()
{
    BeginDestroy();
    Timer1.stop();
    guarded([this] { FormDestroy(this); });
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildComponents()
{
    setObjectName(QStringLiteral("Form1"));
    SetCaption("Brevkig");
    SetFontHeight(10);
    setMinimumSize(524, 215);
    resize(560, 320);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(20000);
    Timer1.stop();
    connect(&Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(this); }); });
    m_newsMoment.setSingleShot(true);
    m_newsMoment.setInterval(kNewsMoment);
    connect(&m_newsMoment, &QTimer::timeout, this, [this] { guarded([this] { TellNews(); }); });

    Panel1 = makePanel(this, "Panel1", 33);
    Panel2 = makePanel(this, "Panel2", 33);

    ListBox1 = new TListBox(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));

    Button1 = makeButton(Panel1, "Button1", "Check post", 8, 5);
    Button2 = makeButton(Panel1, "Button2", "Slet post", 88, 5);
    Button3 = makeButton(Panel1, "Button3", "Minimer", 224, 5);
    Button4 = makeButton(Panel1, "Button4", "Setup", 352, 5);
    Button5 = makeButton(Panel1, "Button5", "Afslut", 432, 5);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(this); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(this); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(this); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { guarded([this] { Button4Click(this); }); });
    connect(Button5, &QPushButton::clicked, this, [this] { guarded([this] { Button5Click(this); }); });

    CheckBox1 = makeCheckBox(Panel2, "CheckBox1", "Aktiver check hver", 16, 8, 113);
    // Fires on every change of state, the program's own included.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { guarded([this] { CheckBox1Click(this); }); });

    ComboBox1 = new QComboBox(Panel2);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // Typed text must not turn into a selection of its own accord: no completion, and no matching of
    // the text against the items when the field is left or Enter is pressed.
    ComboBox1->setCompleter(nullptr);
    disconnect(ComboBox1->lineEdit(), &QLineEdit::editingFinished, ComboBox1, nullptr);
    disconnect(ComboBox1->lineEdit(), &QLineEdit::returnPressed, ComboBox1, nullptr);
    for (const char* item : {"5", "10", "15", "30", "60", "120", "300"})
        ComboBox1->addItem(QString::fromLatin1(item));
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QStringLiteral("20"));
    ComboBox1->setGeometry(132, 8, 71, 21);
    // A pick from the list and every edit of the text are changes; the program's own selection is not.
    connect(ComboBox1, &QComboBox::activated, this, [this] { guarded([this] { ComboBox1Change(this); }); });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this] {
        guarded([this] {
            DropSelectionKeepText();
            ComboBox1Change(this);
        });
    });

    CheckBox2 = makeCheckBox(Panel2, "CheckBox2",
                             "\xC5"
                             "ben ved ny post",
                             392, 8, 105);

    Label1 = new QLabel(fromAnsi("sekundt"), Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(209, 9);
    Label1->adjustSize();

    StatusBar1 = new TStatusBar({200, 200, 50}, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);

    // Docked from the bottom up: status bar, the button panel, the options panel; the list fills the rest.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListBox1, 1);
    layout->addWidget(Panel2);
    layout->addWidget(Panel1);
    layout->addWidget(StatusBar1);

    NMPOP31.Name = "NMPOP31";
    NMPOP31.Port = 110;
    NMPOP31.ReportLevel = 0;
    NMPOP31.DeleteOnRead = false;
    // The check cycle puts each account's server here; until then the local machine.
    NMPOP31.Host = "127.0.0.1";
    NMPOP31.OnConnect = [this](TComponent* sender) { NMPOP31Connect(sender); };
    NMPOP31.OnCertificateQuestion = [this](TComponent* sender, const std::string& question, bool& trust) {
        NMPOP31CertificateQuestion(sender, question, trust);
    };

    MediaPlayer1.Name = "MediaPlayer1";
    MediaPlayer1.FileName = "C:\\WINDOWS\\MEDIA\\Notify.wav";
    MediaPlayer1.Open();

    OnClose = [this](TComponent* sender, TCloseAction& action) { FormClose(sender, action); };
    // A click on the new-mail notification does what a double-click on the icon does.
    m_notifier.OnDefaultAction = [this] { Show(); };
    m_notifier.MoreActions = mailProgramActions;
    m_notifier.DesktopEntry = QString::fromLatin1(kDesktopId);
}

void TForm1::NMPOP31CertificateQuestion(TComponent*, const std::string& Question, bool& Trust)
{
    Trust = Application && Application->MessageBox(Question, "Brevkig",
                                                   MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
}

void TForm1::FormCreate(TComponent*)
{
    IconMessage = RegisterWindowMessageA("IconNotify");
    AddNotifyIcon();
}

void TForm1::FormClose(TComponent*, TCloseAction&)
{
    SaveSettings(*this);
    // Every watch ends at once, as the check helpers do.
    m_watchRun.stop();
}

void TForm1::FormDestroy(TComponent*)
{
    RemoveNotifyIcon();
}

bool TForm1::HasNotifyArea() const
{
    return notifyarea::shell().available();
}

void TForm1::AddNotifyIcon()
{
    NOTIFYICONDATAA icon;
    icon.hWnd = Handle();
    icon.uID = 0;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = IconMessage;
    icon.hIcon = &ApplicationIcon();
    // The tip names the program until a check has something to tell.
    std::strncpy(icon.szTip, "Brevkig", sizeof icon.szTip - 1);
    Shell_NotifyIconA(NIM_ADD, &icon);
    m_iconAdded = true;
    notifyarea::setMenu(
        icon,
        {{kShowCommand, "Vis Brevkig"}, {kCheckCommand, "Check post"}, {0, ""}, {kCloseCommand, "Afslut"}});
}

void TForm1::SetNotifyIcon(const std::string& tip, bool mailWaiting)
{
    if (!m_iconAdded)
        return;
    NOTIFYICONDATAA icon;
    icon.hWnd = Handle();
    icon.uID = 0;
    icon.uFlags = NIF_ICON | NIF_TIP;
    icon.hIcon = &NotifyIconFor(mailWaiting, m_failures.anyFailing());
    std::strncpy(icon.szTip, tip.c_str(), sizeof icon.szTip - 1);
    Shell_NotifyIconA(NIM_MODIFY, &icon);
    // The failing accounts' lines do not fit the record's tip: they go on the icon's own tooltip.
    std::string full;
    if (m_failures.anyFailing()) {
        full = tip;
        for (const std::string& line : m_failures.tipLines())
            full += "\n" + line;
    }
    SetNotifyIconLongTip(icon, full);
}

void TForm1::RemoveNotifyIcon()
{
    if (!m_iconAdded)
        return;
    NOTIFYICONDATAA icon;
    icon.hWnd = Handle();
    icon.uID = 0;
    Shell_NotifyIconA(NIM_DELETE, &icon);
    m_iconAdded = false;
}

void TForm1::WndProc(TMessage& message)
{
    if (IconMessage != 0 && message.Msg == IconMessage) {
        // A click shows the window as a double-click does: a StatusNotifierItem host sends no
        // double-click at all. Neither hides it, so the click that starts a double-click changes nothing.
        if (message.LParam == static_cast<LPARAM>(WM_LBUTTONDBLCLK) ||
            message.LParam == static_cast<LPARAM>(WM_LBUTTONUP))
            Show();
        message.Result = 0;
        return;
    }
    if (message.Msg == WM_COMMAND) {
        // The icon's menu, its choice posted here: each item does what its button does.
        switch (LOWORD(static_cast<LPARAM>(message.WParam))) {
        case kShowCommand:
            Show();
            break;
        case kCheckCommand:
            Button1Click(this);
            break;
        case kCloseCommand:
            Button5Click(this);
            break;
        }
        message.Result = 0;
        return;
    }
    TForm::WndProc(message);
}

void TForm1::Button3Click(TComponent*)
{
    if (Form2)
        Form2->Close();
    if (HasNotifyArea())
        Hide();
    else
        showMinimized();
}

void TForm1::Button4Click(TComponent*)
{
    if (Form2)
        Form2->Show();
}

void TForm1::Button5Click(TComponent*)
{
    Close();
}

void TForm1::CheckBox1Click(TComponent*)
{
    SetTimerEnabled(CheckBox1->isChecked());
}

void TForm1::ComboBox1Change(TComponent*)
{
    Timer1.stop();
    // The selected item by its index, not the text in the field: with none selected this is "".
    const std::string item = toAnsi(ComboBox1->itemText(ComboBox1->currentIndex()));
    Timer1.setInterval(StrToInt(item) * 1000);
    Timer1.start();
}

void TForm1::SetTimerEnabled(bool on)
{
    if (!on)
        Timer1.stop();
    else if (!Timer1.isActive())
        Timer1.start();
}

void TForm1::DropSelectionKeepText()
{
    QLineEdit* edit = ComboBox1->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const QSignalBlocker blockBox(ComboBox1);
    const QSignalBlocker blockEdit(edit);
    ComboBox1->setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

bool TForm1::CheckEnabled() const
{
    return CheckBox1->isChecked();
}

void TForm1::SetCheckEnabled(bool on)
{
    CheckBox1->setChecked(on);
}

bool TForm1::OpenOnNewMail() const
{
    return CheckBox2->isChecked();
}

void TForm1::SetOpenOnNewMail(bool on)
{
    CheckBox2->setChecked(on);
}

int TForm1::IntervalIndex() const
{
    return ComboBox1->currentIndex();
}

void TForm1::SetIntervalIndex(int index)
{
    if (index < 0 || index >= ComboBox1->count()) {
        DropSelectionKeepText();
        return;
    }
    {
        const QSignalBlocker block(ComboBox1);
        ComboBox1->setCurrentIndex(index);
    }
    // In force at once, on or off as the timer is.
    Timer1.setInterval(StrToInt(toAnsi(ComboBox1->itemText(index))) * 1000);
}

bool TForm1::TimerOn() const
{
    return Timer1.isActive();
}

bool TForm1::LastCheckFailedOnConnection() const
{
    return m_failures.anyFailingOnConnection();
}

void TForm1::TimedCheckNow()
{
    if (!Timer1.isActive())
        return;
    if (m_mailBusy || m_breakOff) {
        m_timedCheckDue = true;
        return;
    }
    // The interval counts from this check: a tick due just after it would check again for nothing.
    Timer1.start();
    Timer1Timer(this);
}

void TForm1::BreakOffMailWork(std::function<void()> ended)
{
    if (ended)
        m_whenEnded.push_back(std::move(ended));
    // Every check helper ends at once; an account whose check had not ended tells nothing.
    if (m_checkRun.checking()) {
        m_checkRun.breakOff();
        StatusBar1->SetPanelText(0, "Venter...");
    }
    // Nothing of the helpers stays through a sleep: the next check starts their fork server again.
    forkservers::endAll();
    if (!m_mailBusy && !m_checkPostWaits) {
        MailWorkEnded();
        return;
    }
    // The waits of the check or deletion end as the handler that called this returns.
    if (!m_breakOff)
        m_breakOff.emplace();
}

void TForm1::MailWorkEnded() noexcept
{
    // A deletion beside a "Check post" that waits: that wait ends the work.
    if (m_mailBusy || m_checkPostWaits)
        return;
    m_breakOff.reset();
    guarded([this] {
        for (std::function<void()>& ended : std::exchange(m_whenEnded, {}))
            QTimer::singleShot(0, this, [ended = std::move(ended)] { guarded(ended); });
        if (std::exchange(m_timedCheckDue, false))
            QTimer::singleShot(0, this, [this] { guarded([this] { TimedCheckNow(); }); });
        if (!m_seenPending.empty())
            QTimer::singleShot(0, this, [this] { guarded([this] { MarkPendingRead(); }); });
    });
}
