// The main window as a user meets it: its definition, the icon, "Minimer", "Setup", "Afslut" and the
// controls that drive the check timer.
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "config/AccountFile.h"
#include "gui/EnvelopeIcon.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/SoundPlayer.h"
#include "platform/widgets/StatusBar.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/common/WhenTrue.h"
#include "tests/support/widgets/Pictures.h"
#include "tests/support/widgets/WindowsTest.h"

namespace
{
constexpr int kBound = 5000; // ms for anything that has to arrive through the event loop

// Each keystroke in the interval field raises one error box with this text; the CheckTimer cases
// count one box per typed character, so "type 30" expects two.
const std::string kNoItemError = "'' is not a valid integer value.";

// Tests build the windows only through makeWindows, so a test can first write post.ini into the
// work folder and have the constructors read it. The tray, folder, sounds, click and boxes members
// used here come from WindowsTest.
class MainWindow : public WindowsTest
{
protected:
    // The two windows as start-up makes them, after whatever files the test has put down.
    void makeWindows()
    {
        // Constructing each window is expected to set the matching global pointer; a later test
        // checks that Form1 is null again once the window is destroyed.
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>();
        ASSERT_EQ(Form1, form1.get());
        ASSERT_EQ(Form2, form2.get());
    }

    void TearDown() override
    {
        // The Setup window goes first; destroying the main window is what sends the icon's
        // NIM_DELETE and clears Form1.
        form2.reset();
        form1.reset();
        // Several tests point MainForm at form1, and that pointer would dangle after the reset
        // above, so it is cleared before the base teardown runs.
        Application->MainForm = nullptr;
        WindowsTest::TearDown();
    }

    // Opens the interval list and clicks the item, as a user picks it.
    void pickInterval(const char* text)
    {
        QComboBox* box = form1->ComboBox1;
        // The item's text is looked up, not its index, so "60" finds index 4 in the list
        // 5,10,15,30,60,120,300; a missing text fails with that text in the message.
        const int index = box->findText(QString::fromLatin1(text));
        ASSERT_GE(index, 0) << text;
        box->showPopup();
        QAbstractItemView* list = box->view();
        // The popup list appears through the event loop, so the test waits for it before asking
        // where the item is drawn.
        ASSERT_TRUE(eventually([&] { return list->isVisible(); }));
        const QRect where = list->visualRect(list->model()->index(index, 0));
        // The click lands on the centre of the item's rectangle in the list's viewport, the same
        // path a user's pick takes.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where.center());
        // Waiting for the popup to close means the selection has been handled before the caller
        // checks the timer.
        ASSERT_TRUE(eventually([&] { return !list->isVisible(); }));
    }

    void typeInterval(const char* text)
    {
        // keyClicks sends one key event per character, so each character runs the field's change
        // handling once.
        QTest::keyClicks(form1->ComboBox1->lineEdit(), QString::fromLatin1(text));
    }

    // Only records of the error-box kind are counted, so other dialogs such as the certificate
    // question do not affect these counts.
    static std::vector<DialogRecord> errorBoxes() { return boxes(DialogKind::ErrorBox); }
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

// With no notification area, HasNotifyArea is false and Minimer minimises the main window instead
// of hiding it; tray->setAvailable can still add the area later.
class MainWindowWithoutTray : public MainWindow
{
protected:
    // This override is what makes WindowsTest report that no tray is present.
    bool trayAvailable() const override { return false; }
};

// Buttons and check boxes both derive from QAbstractButton, so one branch covers them; any other
// widget, such as ComboBox1, gives "" to match its placement entry.
std::string caption(const QWidget* widget)
{
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return toAnsi(button->text());
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return toAnsi(label->text());
    return {};
}
} // namespace

// Each control's geometry is read relative to its parent panel, so the rectangles below are in
// panel coordinates, not window coordinates.
TEST_F(MainWindow, ControlsSitWhereTheWindowDefinitionPutsThem)
{
    makeWindows();
    struct Placement
    {
        const char* name;
        const char* parent;
        QRect geometry;
        std::string caption;
    };
    const Placement placements[] = {
        {"Button1", "Panel1", {8, 5, 75, 22}, "Check post"},
        {"Button2", "Panel1", {88, 5, 75, 22}, "Slet post"},
        {"Button3", "Panel1", {224, 5, 75, 22}, "Minimer"},
        {"Button4", "Panel1", {352, 5, 75, 22}, "Setup"},
        {"Button5", "Panel1", {432, 5, 75, 22}, "Afslut"},
        {"CheckBox1", "Panel2", {16, 8, 113, 17}, "Aktiver check hver"},
        {"ComboBox1", "Panel2", {132, 8, 71, 21}, ""},
        {"CheckBox2",
         "Panel2",
         {392, 8, 105, 17},
         "\xC5"
         "ben ved ny post"},
    };
    // SCOPED_TRACE adds the control's name to any failure inside the loop, so a wrong rectangle
    // shows which control it belongs to.
    for (const auto& p : placements) {
        SCOPED_TRACE(p.name);
        auto* widget = form1->findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(p.parent));
        EXPECT_EQ(widget->geometry(), p.geometry);
        EXPECT_EQ(caption(widget), p.caption);
    }
    // Label1 is checked by position and caption only; its size is not part of what this test
    // fixes.
    EXPECT_EQ(form1->Label1->parentWidget(), form1->Panel2);
    EXPECT_EQ(form1->Label1->pos(), QPoint(209, 9));
    EXPECT_EQ(caption(form1->Label1), "sekundt");

    EXPECT_EQ(form1->minimumSize(), QSize(524, 215));
    // Three panels, 200, 200 and 50 wide; the drawing test further down relies on panel n starting
    // at x = 200 * n.
    ASSERT_EQ(form1->StatusBar1->PanelCount(), 3);
    EXPECT_EQ(form1->StatusBar1->PanelWidth(0), 200);
    EXPECT_EQ(form1->StatusBar1->PanelWidth(1), 200);
    EXPECT_EQ(form1->StatusBar1->PanelWidth(2), 50);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form1->StatusBar1->PanelText(i), "");
    EXPECT_EQ(form1->ListBox1->ItemCount(), 0);

    // The POP3 client starts with these defaults; the account details come from the Setup grid at
    // check time.
    EXPECT_EQ(form1->NMPOP31.Port, 110);
    EXPECT_EQ(form1->NMPOP31.ReportLevel, 0);
    EXPECT_EQ(form1->NMPOP31.Host, "127.0.0.1");
    EXPECT_EQ(form1->NMPOP31.UserID, "");
    EXPECT_EQ(form1->NMPOP31.Password, "");
    EXPECT_FALSE(form1->NMPOP31.DeleteOnRead);
    // OnConnect must already be assigned when the window is built.
    EXPECT_TRUE(static_cast<bool>(form1->NMPOP31.OnConnect));
}

TEST_F(MainWindow, PanelsStayDockedAtTheBottomAtAnySize)
{
    makeWindows();
    form1->Show();
    // The last size, 600x260, is smaller than the one before it, so shrinking is checked as well
    // as growing.
    for (const QSize size : {QSize(524, 215), QSize(800, 600), QSize(600, 260)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        form1->resize(size);
        // Layout after a resize comes through the event loop, so the test waits for the status bar
        // before reading the other geometries.
        ASSERT_TRUE(eventually(
            [&] { return form1->StatusBar1->geometry() == QRect(0, size.height() - 19, size.width(), 19); }));
        // Bands from the bottom: status bar 19 high, then Panel1 and Panel2 33 each. At 800x600
        // that gives y = 581, 548 and 515, and the list fills the top 515 pixels.
        EXPECT_EQ(form1->StatusBar1->geometry(), QRect(0, size.height() - 19, size.width(), 19));
        EXPECT_EQ(form1->Panel1->geometry(), QRect(0, size.height() - 52, size.width(), 33));
        EXPECT_EQ(form1->Panel2->geometry(), QRect(0, size.height() - 85, size.width(), 33));
        EXPECT_EQ(form1->ListBox1->geometry(), QRect(0, 0, size.width(), size.height() - 85));
    }
    form1->resize(300, 100);
    // A resize below the minimum is clamped to 524x215.
    EXPECT_EQ(form1->size(), QSize(524, 215)) << "the window can't be made smaller than its minimum";
}

TEST_F(MainWindow, StartsWithNothingTickedAndTheTimerOff)
{
    makeWindows();
    EXPECT_FALSE(form1->isVisible());
    EXPECT_FALSE(form2->isVisible());
    EXPECT_FALSE(form1->CheckBox1->isChecked());
    EXPECT_FALSE(form1->CheckBox2->isChecked());
    QStringList items;
    for (int i = 0; i < form1->ComboBox1->count(); ++i)
        items << form1->ComboBox1->itemText(i);
    EXPECT_EQ(items.join(QLatin1Char(',')), QStringLiteral("5,10,15,30,60,120,300"));
    EXPECT_TRUE(form1->ComboBox1->isEditable());
    // The field shows 20, which is not an item, so IntervalIndex is -1. The timer still holds that
    // value as 20 * 1000 = 20000 ms.
    EXPECT_EQ(form1->ComboBox1->currentText(), QStringLiteral("20"));
    EXPECT_EQ(form1->IntervalIndex(), -1);
    EXPECT_FALSE(form1->Timer1.isActive());
    EXPECT_EQ(form1->Timer1.interval(), 20000);
    EXPECT_FALSE(form1->Started());
    EXPECT_TRUE(dialogs::shown().empty());
    // No post.ini is written at start; it appears only when the main window closes.
    EXPECT_TRUE(folder.files().empty()) << "building the windows writes nothing";
}

TEST_F(MainWindow, AddsItsIconWhenCreatedAndRemovesItWhenDestroyed)
{
    makeWindows();
    // The tray double records every notify-icon call in order, so exactly one call means
    // construction added the icon and did nothing else.
    ASSERT_EQ(tray->calls().size(), 1u);
    const auto& added = tray->calls()[0];
    EXPECT_EQ(added.message, NIM_ADD);
    EXPECT_EQ(added.data.hWnd, form1->Handle());
    EXPECT_EQ(added.data.uID, 0u);
    EXPECT_EQ(added.data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    // RegisterWindowMessageA returns the same id for the same string, so the window's IconMessage
    // and the icon's callback message can be compared directly.
    EXPECT_EQ(added.data.uCallbackMessage, RegisterWindowMessageA("IconNotify"));
    EXPECT_EQ(form1->IconMessage, RegisterWindowMessageA("IconNotify"));
    ASSERT_NE(added.data.hIcon, nullptr);
    EXPECT_FALSE(added.data.hIcon->pixmap(32, 32).isNull());
    EXPECT_EQ(std::string(added.data.szTip), "Brevkig");
    EXPECT_TRUE(form1->HasNotifyArea());

    // The handle is kept now, because the window is gone by the time the delete call is checked.
    const HWND window = form1->Handle();
    // The Setup window is destroyed first to show that its destruction makes no tray call.
    form2.reset();
    EXPECT_EQ(tray->icons().size(), 1u) << "the Setup window has nothing to do with the icon";
    form1.reset();
    ASSERT_EQ(tray->calls().size(), 2u);
    // Only the main window's destruction removes the icon, using the same window handle and uID 0
    // that it was added with.
    EXPECT_EQ(tray->calls()[1].message, NIM_DELETE);
    EXPECT_EQ(tray->calls()[1].data.hWnd, window);
    EXPECT_EQ(tray->calls()[1].data.uID, 0u);
    EXPECT_TRUE(tray->icons().empty());
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(MainWindow, AClickOrADoubleClickOnTheIconShowsTheMainWindow)
{
    makeWindows();
    struct Case
    {
        const char* name;
        std::vector<UINT> mouse;
        bool shows;
    };
    // A StatusNotifierItem host's Activate reaches the window as a click; the host never double-clicks.
    const Case cases[] = {
        {"single click", {WM_LBUTTONDOWN, WM_LBUTTONUP}, true},
        {"right click", {WM_RBUTTONDOWN, WM_RBUTTONUP}, false},
        {"middle click", {WM_MBUTTONUP}, false},
        {"mouse over", {WM_MOUSEMOVE}, false},
        {"button pressed only", {WM_LBUTTONDOWN}, false},
        {"double click", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}, true},
        {"double click alone", {WM_LBUTTONDBLCLK}, true},
    };
    // Each case starts from a hidden window, so a case that shows it cannot leave the next case
    // starting visible.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form1->Hide();
        for (const UINT m : c.mouse)
            tray->mouse(m);
        // Mouse messages are handled through the message loop; after this, a case that must not
        // show the window is checked at once, while a showing case is waited for.
        Application->ProcessMessages();
        if (c.shows)
            ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
        else
            EXPECT_FALSE(form1->isVisible());
        // None of the mouse cases may open the Setup window.
        EXPECT_FALSE(form2->isVisible());
    }
    EXPECT_TRUE(dialogs::shown().empty());
}

// An XEmbed tray reports a double-click as a click, then the double-click: the window must not go away
// and come back on the way.
TEST_F(MainWindow, NoClickOnTheIconHidesTheShownWindow)
{
    makeWindows();
    form1->Show();
    ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
    // isVisible alone would miss a hide followed by a show, so every Hide event reaching the
    // window is counted.
    int hidden = 0;
    struct HideCounter : QObject
    {
        int& count;
        explicit HideCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Hide;
            // Returning false lets the event go on to the window, so the counter only watches.
            return false;
        }
    } counter(hidden);
    form1->installEventFilter(&counter);
    // Two clicks followed by a double-click, as an XEmbed tray reports them; none of these may
    // hide the already shown window.
    for (const UINT m :
         {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        tray->mouse(m);
    Application->ProcessMessages();
    EXPECT_TRUE(form1->isVisible());
    EXPECT_EQ(hidden, 0);
    // The filter is detached while the counter still exists.
    form1->removeEventFilter(&counter);
}

TEST_F(MainWindow, TheIconsMenuOffersShowCheckAndCloseInThatOrder)
{
    makeWindows();
    // The "-" entry is the menu's separator between the check and the close item.
    EXPECT_EQ(tray->menuCaptions(), (std::vector<std::string>{"Vis Brevkig", "Check post", "-", "Afslut"}));
}

TEST_F(MainWindow, VisBrevkigShowsTheWindowFromTheEventLoop)
{
    makeWindows();
    // choose returns true when an item with this caption exists; its action is queued, not run.
    ASSERT_TRUE(tray->choose("Vis Brevkig"));
    EXPECT_FALSE(form1->isVisible()) << "the choice is posted, not run inside the menu";
    Application->ProcessMessages();
    ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
    EXPECT_FALSE(form2->isVisible());
}

TEST_F(MainWindow, CheckPostInTheMenuChecksAsTheButtonDoes)
{
    makeWindows();
    // Started() is false on a fresh window; this test sets it before asking for a check.
    form1->MarkStarted();
    ASSERT_TRUE(tray->choose("Check post"));
    // Panel 1 stays empty until the queued choice runs in ProcessMessages.
    EXPECT_EQ(form1->StatusBar1->PanelText(1), "") << "posted, not run inside the menu";
    Application->ProcessMessages();
    EXPECT_EQ(form1->StatusBar1->PanelText(0), "Venter...");
    // The Setup grid is left unfilled here, and the count comes out as 0.
    EXPECT_EQ(form1->StatusBar1->PanelText(1), "Der er 0 beskeder til afhentning.");
    EXPECT_FALSE(form1->isVisible()) << "a check from the menu leaves the window as it was";
    EXPECT_TRUE(dialogs::shown().empty());
}

TEST_F(MainWindow, CheckPostInTheMenuWhileACheckWaitsDoesNothingAndTheCheckGoesOn)
{
    // The server holds before its greeting until the test lets it go.
    ScriptedPeer peer(mailbox({}, "+OK POP3 ready\r\n", PeerScript().hold()), "127.0.0.101", 110);
    makeWindows();
    form1->MarkStarted();
    // Grid row 1 points at the peer; with the include column set, this row is the account the
    // check visits.
    form2->SetCell(ColName, 1, "Hjem");
    form2->SetCell(ColServer, 1, "127.0.0.101");
    form2->SetCell(ColUser, 1, "ole");
    form2->SetCell(ColPassword, 1, "pw");
    form2->SetCell(ColInclude, 1, "J");
    // While the check waits: the menu's "Check post", then "Vis Brevkig"; once the window shows, both
    // choices have been handled inside the wait, and the server goes on.
    WhenTrue chosen([&] { return peer.connections() == 1; },
                    [&] {
                        tray->choose("Check post");
                        tray->choose("Vis Brevkig");
                    });
    // The server is released only after both choices were made and the window was shown, which
    // proves they ran while the check was still waiting.
    WhenTrue release([&] { return chosen.done() && form1->isVisible(); }, [&] { peer.release(); });
    // click returns only after the check has finished, since the next lines already expect both
    // messages to be listed.
    click(form1->Button1);
    EXPECT_TRUE(release.done());
    // A single connection shows that the menu's "Check post" started no second session.
    EXPECT_EQ(peer.connections(), 1) << "no second check while one runs";
    EXPECT_EQ(form1->ListBox1->ItemCount(), 2) << "the check went on to its end";
    EXPECT_EQ(form1->StatusBar1->PanelText(1), "Der er 2 beskeder til afhentning.");
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
}

TEST_F(MainWindow, AfslutInTheMenuClosesAsTheButtonDoes)
{
    makeWindows();
    // With MainForm set, closing the main window ends the application instead of only hiding it.
    Application->MainForm = form1.get();
    ASSERT_TRUE(tray->choose("Afslut"));
    EXPECT_FALSE(Application->Terminated()) << "posted, not run inside the menu";
    Application->ProcessMessages();
    EXPECT_TRUE(Application->Terminated());
    // The settings are written as part of the close, and post.ini is the only file that appears.
    EXPECT_EQ(folder.files(), std::vector<std::string>{"post.ini"});
}

TEST_F(MainWindow, ADoubleClickBringsAVisibleWindowToTheFront)
{
    makeWindows();
    form1->Show();
    form2->Show();
    // The Setup window was shown last and becomes active; the double-click has to take the focus
    // back to the main window.
    ASSERT_TRUE(eventually([&] { return form2->isActiveWindow(); }));
    tray->mouse(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(eventually([&] { return form1->isActiveWindow(); }));
    EXPECT_TRUE(form2->isVisible()) << "the Setup window is left as it was";
}

TEST_F(MainWindow, MinimerHidesBothWindowsAndTheIconBringsBackOnlyTheMainWindow)
{
    makeWindows();
    form1->Show();
    // Button4 is Setup and Button3 is Minimer; the Setup window is opened first so Minimer can be
    // seen hiding it too.
    click(form1->Button4);
    ASSERT_TRUE(form2->isVisible());
    click(form1->Button3);
    EXPECT_FALSE(form1->isVisible());
    EXPECT_FALSE(form2->isVisible());
    EXPECT_FALSE(Application->Terminated()) << "Minimer never ends the program";
    EXPECT_TRUE(folder.files().empty()) << "nor does it write the settings";

    // Only the main window comes back, and it is not minimised; the Setup window stays hidden.
    tray->mouse(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
    EXPECT_FALSE(form1->isMinimized());
    EXPECT_FALSE(form2->isVisible());
}

TEST_F(MainWindowWithoutTray, MinimerMinimisesTheMainWindowAndHidesTheSetupWindow)
{
    makeWindows();
    // Without a tray, Minimer falls back to minimising, and Show brings the window back.
    EXPECT_FALSE(form1->HasNotifyArea());
    form1->Show();
    click(form1->Button4);
    click(form1->Button3);
    EXPECT_FALSE(form2->isVisible());
    ASSERT_TRUE(eventually([&] { return form1->isMinimized(); }));
    EXPECT_FALSE(Application->Terminated());

    form1->Show();
    ASSERT_TRUE(eventually([&] { return !form1->isMinimized(); }));
    EXPECT_TRUE(form1->isVisible());
}

TEST_F(MainWindowWithoutTray, ATrayThatComesLaterLeavesTheWindowAndMinimerThenHidesIt)
{
    makeWindows();
    form1->Show();
    ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
    // A tray that becomes available after construction is reported at once, but the already shown
    // window is not hidden.
    tray->setAvailable(true);
    EXPECT_TRUE(form1->HasNotifyArea());
    EXPECT_TRUE(form1->isVisible()) << "the window stays as the user left it";
    click(form1->Button3);
    EXPECT_FALSE(form1->isVisible());
    EXPECT_FALSE(form1->isMinimized());
    // A left-button release on its own is enough to show the window again.
    tray->mouse(WM_LBUTTONUP);
    ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
}

TEST_F(MainWindow, SetupTwiceGivesOneSetupWindowAndLeavesTheMainWindowAlone)
{
    makeWindows();
    form1->Show();
    const QRect before = form1->geometry();
    // A second Setup click must reuse the same Setup window, not create another one.
    click(form1->Button4);
    click(form1->Button4);
    EXPECT_TRUE(form2->isVisible());
    int setupWindows = 0;
    // All top-level widgets are counted, so a second TForm2 would be caught even if it were never
    // shown.
    for (QWidget* w : QApplication::topLevelWidgets())
        setupWindows += qobject_cast<TForm2*>(w) != nullptr;
    EXPECT_EQ(setupWindows, 1);
    EXPECT_TRUE(form1->isVisible());
    EXPECT_EQ(form1->geometry(), before);
    // The Setup window is not modal, so the main window stays usable beside it.
    EXPECT_FALSE(form2->isModal());
}

// The check timer's states, from a window with nothing ticked and no interval chosen.
struct TimerCase
{
    const char* name;
    // "pick N" clicks list item N, and "type T" sends the characters of T to the field one at a
    // time.
    std::vector<std::string> steps; // "tick", "clear", "pick N", "type T"
    bool active;
    // The expected timer interval in ms after all steps; the timer keeps its last interval even
    // while stopped.
    int interval;
    bool ticked;
    // One error box is expected per typed character.
    int errorBoxes;

    // Gives gtest the case's name when it prints the parameter.
    friend void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }
};

class CheckTimer : public MainWindow, public ::testing::WithParamInterface<TimerCase>
{
};

TEST_P(CheckTimer, FollowsTheTickAndTheIntervalChoice)
{
    makeWindows();
    form1->Show();
    for (const std::string& step : GetParam().steps) {
        // "tick" and "clear" both click the box, but each first asserts the opposite state. In
        // {"tick","clear"}, the first step needs the box clear and the second needs it ticked, so
        // a misordered case fails instead of silently toggling.
        if (step == "tick" || step == "clear") {
            ASSERT_EQ(form1->CheckBox1->isChecked(), step == "clear") << step;
            click(form1->CheckBox1);
        } else if (step.rfind("pick ", 0) == 0) {
            pickInterval(step.substr(5).c_str());
        } else if (step.rfind("type ", 0) == 0) {
            typeInterval(step.substr(5).c_str());
        }
    }
    // For "pick 10","type 5": the pick starts the timer at 10000 ms even though the box is clear,
    // then the keystroke raises one box and stops it. The result is inactive, still 10000,
    // unticked, one box.
    EXPECT_EQ(form1->Timer1.isActive(), GetParam().active);
    EXPECT_EQ(form1->Timer1.interval(), GetParam().interval);
    EXPECT_EQ(form1->CheckBox1->isChecked(), GetParam().ticked);
    const auto boxes = errorBoxes();
    ASSERT_EQ(static_cast<int>(boxes.size()), GetParam().errorBoxes);
    for (const auto& box : boxes) {
        // Every error box from typing carries the same text, caption and OK-with-error-icon flags.
        EXPECT_EQ(box.text, kNoItemError);
        EXPECT_EQ(box.caption, "Brevkig");
        EXPECT_EQ(box.flags, MB_OK | MB_ICONERROR);
    }
}

// CaseName turns each case's name into the parameter's suffix in the test name.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, CheckTimer,
    ::testing::Values(
        TimerCase{"TickStartsTheTimerAtItsInterval", {"tick"}, true, 20000, true, 0},
        TimerCase{"ClearStopsIt", {"tick", "clear"}, false, 20000, false, 0},
        TimerCase{"PickingFiveRunsEveryFiveSecondsWithTheBoxClear", {"pick 5"}, true, 5000, false, 0},
        TimerCase{"TickingAfterAPickChangesNothing", {"pick 60", "tick"}, true, 60000, true, 0},
        TimerCase{"ClearingAfterAPickStopsTheChecks", {"pick 60", "tick", "clear"}, false, 60000, false, 0},
        TimerCase{"PickingWhileTickedKeepsItOn", {"tick", "pick 300"}, true, 300000, true, 0},
        TimerCase{"TypingSwitchesTheTimerOffAndKeepsTheTick", {"tick", "type 3"}, false, 20000, true, 1},
        TimerCase{"EveryKeystrokeRunsTheChange", {"tick", "type 30"}, false, 20000, true, 2},
        TimerCase{"TypingAfterAPickStopsThePickedInterval", {"pick 10", "type 5"}, false, 10000, false, 1},
        TimerCase{"APickAfterTypingStartsItAgain", {"tick", "type 7", "pick 15"}, true, 15000, true, 1}),
    CaseName());

TEST_F(MainWindow, PickingFiveMakesTheFirstTickComeOneFullIntervalLater)
{
    makeWindows();
    form1->Show();
    pickInterval("5");
    // Picking an item starts the timer even though the box is clear.
    ASSERT_TRUE(form1->Timer1.isActive());
    // A coarse timer may come up to 5 % late.
    EXPECT_GT(form1->Timer1.remainingTime(), 4500);
    EXPECT_LE(form1->Timer1.remainingTime(), 5250);
    // "5" is item 0 in the list.
    EXPECT_EQ(form1->IntervalIndex(), 0);
    EXPECT_EQ(form1->ComboBox1->currentText(), QStringLiteral("5"));
}

TEST_F(MainWindow, TypedTextStaysInTheFieldWithNoItemSelected)
{
    makeWindows();
    form1->Show();
    // The field can only take focus and keystrokes once the window is active.
    ASSERT_TRUE(eventually([&] { return form1->isActiveWindow(); }));
    pickInterval("60");
    QLineEdit* field = form1->ComboBox1->lineEdit();
    field->setFocus();
    field->setCursorPosition(1);
    // "2" is typed after the first character of "60", giving "620"; the cursor moves to 2 instead
    // of jumping to the end.
    QTest::keyClicks(field, QStringLiteral("2"));
    EXPECT_EQ(field->text(), QStringLiteral("620"));
    EXPECT_EQ(field->cursorPosition(), 2) << "the cursor stays where the user typed";
    // Any typing drops the selection, so IntervalIndex is -1 even though "620" contains no item.
    EXPECT_EQ(form1->IntervalIndex(), -1);
    EXPECT_EQ(errorBoxes().size(), 1u);

    // Typing an item's text is still typing, not a pick.
    field->clear();
    // The record is cleared after clear(), so the count below covers only the two keystrokes of
    // "60".
    dialogs::clearShown();
    QTest::keyClicks(field, QStringLiteral("60"));
    // Typing "60" matches an item's text, yet the selection stays at -1 and the timer stays off.
    EXPECT_EQ(form1->IntervalIndex(), -1);
    EXPECT_FALSE(form1->Timer1.isActive());
    EXPECT_EQ(errorBoxes().size(), 2u);

    // Nor does Enter or leaving the field turn it into one.
    QTest::keyClick(field, Qt::Key_Return);
    form1->ListBox1->setFocus();
    ASSERT_TRUE(eventually([&] { return form1->ListBox1->hasFocus(); }));
    EXPECT_EQ(form1->IntervalIndex(), -1);
    EXPECT_EQ(field->text(), QStringLiteral("60"));
    EXPECT_FALSE(form1->Timer1.isActive());
    EXPECT_EQ(errorBoxes().size(), 2u);
}

// What the settings load does to the window: the program's own changes.
TEST_F(MainWindow, ProgramChangesOfTheControlsActAsTheSettingsSay)
{
    makeWindows();
    // Index 4 is "60", so the interval becomes 60 * 1000 = 60000 ms, but the timer stays off.
    form1->SetIntervalIndex(4);
    EXPECT_EQ(form1->IntervalIndex(), 4);
    EXPECT_EQ(form1->ComboBox1->currentText(), QStringLiteral("60"));
    EXPECT_EQ(form1->Timer1.interval(), 60000);
    EXPECT_FALSE(form1->Timer1.isActive()) << "selecting by program runs no change handler";

    // There are seven items, so index 8 selects nothing: IntervalIndex becomes -1 and the interval
    // keeps 60000.
    form1->SetIntervalIndex(8);
    EXPECT_EQ(form1->IntervalIndex(), -1);
    EXPECT_EQ(form1->Timer1.interval(), 60000) << "an index that names no item leaves the interval";

    // Setting the tick by program goes through the click handler, so the timer starts; clearing it
    // stops the timer again.
    form1->SetCheckEnabled(true);
    EXPECT_TRUE(form1->Timer1.isActive()) << "setting the tick by program runs the click handler";
    EXPECT_TRUE(form1->CheckEnabled());
    form1->SetCheckEnabled(false);
    EXPECT_FALSE(form1->Timer1.isActive());

    // CheckBox2 only records the setting, and no error box appears from any of these program
    // changes.
    form1->SetOpenOnNewMail(true);
    EXPECT_TRUE(form1->OpenOnNewMail());
    EXPECT_TRUE(form1->CheckBox2->isChecked());
    EXPECT_FALSE(form1->Timer1.isActive()) << "the second box has no handler of its own";
    EXPECT_TRUE(errorBoxes().empty());
}

// post.ini as found at start -> the window after construction.
struct RestoreCase
{
    const char* name;
    // nullopt means no post.ini is put down before the windows are built.
    std::optional<std::string> file;
    bool checkEnabled;
    bool openOnNewMail;
    int index;
    const char* text;
    bool active;
    int interval;
    // When true, exactly one box with the caption "File Error" is expected while the windows are
    // built.
    bool fileErrorBox;

    friend void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }
};

class RestoredSettings : public MainWindow, public ::testing::WithParamInterface<RestoreCase>
{
};

TEST_P(RestoredSettings, AreInTheControlsAndTheTimer)
{
    const RestoreCase& c = GetParam();
    // The file must exist before makeWindows, because the settings are read during construction.
    if (c.file)
        writeFile("post.ini", *c.file);
    makeWindows();
    EXPECT_EQ(form1->CheckBox1->isChecked(), c.checkEnabled);
    EXPECT_EQ(form1->CheckBox2->isChecked(), c.openOnNewMail);
    EXPECT_EQ(form1->IntervalIndex(), c.index);
    EXPECT_EQ(form1->ComboBox1->currentText(), QString::fromLatin1(c.text));
    EXPECT_EQ(form1->Timer1.isActive(), c.active);
    EXPECT_EQ(form1->Timer1.interval(), c.interval);
    int fileErrors = 0;
    for (const auto& box : dialogs::shown())
        fileErrors += box.caption == "File Error";
    EXPECT_EQ(fileErrors, c.fileErrorBox ? 1 : 0);
    EXPECT_TRUE(errorBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, RestoredSettings,
    ::testing::Values(
        RestoreCase{"NoFile", std::nullopt, false, false, -1, "20", false, 20000, false},
        RestoreCase{"NothingChosen", std::string("FF-1"), false, false, -1, "20", false, 20000, false},
        RestoreCase{"BothTickedAndSixty", std::string("TT4\0", 4), true, true, 4, "60", true, 60000, false},
        RestoreCase{"OnlyTheFirstByte", std::string("T"), true, false, -1, "20", true, 20000, false},
        RestoreCase{"ChoiceWithoutTick", std::string("FF0\0", 4), false, false, 0, "5", false, 5000, false},
        RestoreCase{"IndexNamingNoItem", std::string("TF8\0", 4), true, false, -1, "20", true, 20000, false},
        RestoreCase{"BrokenIndexByte", std::string("TTx\0", 4), true, true, -1, "20", true, 20000, true}),
    CaseName());

// Closing the main window writes the settings and ends the message loop.
struct CloseCase
{
    const char* name;
    std::vector<std::string> steps;
    // The exact post.ini content expected after the steps, in the same layout the RestoredSettings
    // cases read.
    std::string bytes;

    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class ClosingTheMainWindow : public MainWindow, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(ClosingTheMainWindow, WritesPostIniAndTerminates)
{
    makeWindows();
    Application->MainForm = form1.get();
    form1->Show();
    for (const std::string& step : GetParam().steps) {
        // "tick" and "open" toggle CheckBox1 and CheckBox2; "close box" calls close() as the
        // title-bar close button would.
        if (step == "tick")
            click(form1->CheckBox1);
        else if (step == "open")
            click(form1->CheckBox2);
        else if (step.rfind("pick ", 0) == 0)
            pickInterval(step.substr(5).c_str());
        else if (step == "Afslut")
            click(form1->Button5);
        else if (step == "close box")
            form1->close();
    }
    // Both sides are compared as hex so that a mismatch shows the bytes, including the trailing
    // zero.
    EXPECT_EQ(hex(readFile("post.ini")), hex(GetParam().bytes));
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form1->isVisible());
}

INSTANTIATE_TEST_SUITE_P(MainWindow, ClosingTheMainWindow,
                         ::testing::Values(CloseCase{"AfslutWithNothingChosen", {"Afslut"}, "FF-1"},
                                           CloseCase{"CloseBoxWithNothingChosen", {"close box"}, "FF-1"},
                                           CloseCase{"AfslutAfterTickAndSixty",
                                                     {"tick", "pick 60", "Afslut"},
                                                     std::string("TF4\0", 4)},
                                           CloseCase{"CloseBoxWithBothTickedAndFive",
                                                     {"tick", "open", "pick 5", "close box"},
                                                     std::string("TT0\0", 4)}),
                         CaseName());

TEST_F(MainWindow, ClosingTheSetupWindowNeitherWritesNorEnds)
{
    makeWindows();
    Application->MainForm = form1.get();
    form2->Show();
    // Closing the Setup window only hides it; it writes no settings and does not end the
    // application.
    form2->close();
    EXPECT_FALSE(form2->isVisible());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(folder.files().empty());
}

namespace
{
struct QuestionCase
{
    const char* name;
    // The button id the scripted answerer returns when the box is shown.
    int button; // pressed in the box
    // The trust value the handler must leave behind after that button.
    bool trusted;

    friend void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }
};

class CertificateQuestion : public MainWindow, public ::testing::WithParamInterface<QuestionCase>
{
};
} // namespace

// The POP3 client shows nothing itself: its certificate question comes to the window, which puts it in
// the application's box.
TEST_P(CertificateQuestion, IsTheApplicationsBoxWithAnnullerForItsDefault)
{
    makeWindows();
    // The window must assign this handler, otherwise the client's question would have nowhere to
    // go.
    ASSERT_TRUE(form1->NMPOP31.OnCertificateQuestion) << "the window puts the client's question to the user";
    const int button = GetParam().button;
    // setAnswerer returns the answerer it replaces, which is put back straight after the call so
    // later dialogs are not answered by this lambda.
    const dialogs::Answerer before = dialogs::setAnswerer([button](const DialogRecord&) { return button; });
    const std::string question = "Serverens certifikat kan ikke godkendes.\nServer: mail.example.dk:995";
    // trust starts opposite to the expected result, so the check proves the handler writes it.
    bool trust = !GetParam().trusted;
    // The question text is passed on unchanged as the box's text.
    form1->NMPOP31.OnCertificateQuestion(&form1->NMPOP31, question, trust);
    dialogs::setAnswerer(before);
    EXPECT_EQ(trust, GetParam().trusted);
    ASSERT_EQ(dialogs::shown().size(), 1u);
    const DialogRecord& box = dialogs::shown()[0];
    EXPECT_EQ(box.kind, DialogKind::MessageBox);
    EXPECT_EQ(box.caption, "Brevkig");
    EXPECT_EQ(box.text, question);
    // OK and Cancel buttons with a warning icon; MB_DEFBUTTON2 makes Cancel the default.
    EXPECT_EQ(box.flags, MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2)
        << "OK and Annuller, Annuller the default";
}

// IDOK must set trust to true and IDCANCEL must set it to false.
INSTANTIATE_TEST_SUITE_P(Buttons, CertificateQuestion,
                         ::testing::Values(QuestionCase{"OkTrusts", IDOK, true},
                                           QuestionCase{"AnnullerRefuses", IDCANCEL, false}),
                         CaseName());

TEST_F(MainWindow, ASoundFileThatCannotBeOpenedStopsTheWindowBeforeTheIcon)
{
    // The media folder is pointed at an empty folder, so the window's sound file cannot be found
    // when it is opened.
    WorkFolder emptyMedia;
    const std::string previous = soundplayer::setMediaFolder(emptyMedia.path().toStdString());
    std::string message;
    try {
        // Construction must throw before it returns; reaching the next line is a failure.
        TForm1 form;
        ADD_FAILURE() << "the window was built without its sound";
    } catch (const Exception& e) {
        message = e.Message();
    }
    // The previous media folder is put back before any expectation, so later tests find the sound
    // again.
    soundplayer::setMediaFolder(previous);
    EXPECT_NE(message.find("Notify.wav"), std::string::npos) << message;
    // No tray call at all means the sound is opened before the icon is added.
    EXPECT_TRUE(tray->calls().empty()) << "no icon before the sound is open";
    // After the failed construction Form1 is null, with no pointer left to a half-built window.
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(MainWindow, OpensItsShippedSoundAndPlaysItFromTheStartEachTime)
{
    makeWindows();
    EXPECT_TRUE(form1->MediaPlayer1.IsOpen());
    EXPECT_TRUE(sounds.starts().empty()) << "building the window plays nothing";
    // The shipped file, parsed directly from disk, is the reference for format and samples.
    const auto shipped = soundplayer::parseWave(readFile(soundplayer::resolve(form1->MediaPlayer1.FileName)));
    ASSERT_TRUE(shipped);
    // Two plays must give two starts, each carrying the whole sound, so a second play begins from
    // the first sample and does not carry on from where the first ended.
    form1->MediaPlayer1.Play();
    form1->MediaPlayer1.Play();
    const auto starts = sounds.starts();
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& start : starts) {
        EXPECT_EQ(start.format.rate, shipped->rate);
        EXPECT_EQ(start.format.channels, shipped->channels);
        EXPECT_EQ(start.format.bits, shipped->bits);
        EXPECT_EQ(start.samples, shipped->samples) << "the whole sound, from its start";
    }
    EXPECT_TRUE(dialogs::shown().empty()) << "playing reports nothing";
}

TEST_F(MainWindow, DrawsItsLinesAndStatusAndLeavesAPictureOfItself)
{
    makeWindows();
    form1->Show();
    ASSERT_TRUE(eventually([&] { return form1->isVisible(); }));
    // The window is grabbed before and after filling it; changedPixels compares the two images
    // inside a rectangle.
    const QImage empty = form1->grab().toImage();
    form1->ListBox1->AddItem(" Ane Hansen <ane@eksempel.dk>   M\xF8"
                             "de i morgen");
    form1->ListBox1->AddItem(" bogklub@eksempel.dk   N\xE6ste bog: \xC5"
                             "rets roman");
    form1->ListBox1->AddItem("No Messages");
    form1->StatusBar1->SetPanelText(0, "Venter...");
    form1->StatusBar1->SetPanelText(1, "Der er 2 beskeder til afhentning.");
    const QImage filled = form1->grab().toImage();

    TListBox* list = form1->ListBox1;
    // Item rectangles are in viewport coordinates; this maps them into window coordinates so they
    // can be used on the grabbed images.
    auto inWindow = [&](const QRect& r) {
        return QRect(list->viewport()->mapTo(form1.get(), r.topLeft()), r.size());
    };
    QRect lines;
    // Each of the three lines must change some pixels, and their union gives the area the lines
    // cover.
    for (int i = 0; i < list->count(); ++i) {
        const QRect line = inWindow(list->visualItemRect(list->item(i)));
        EXPECT_GT(changedPixels(empty, filled, line), 0) << "line " << i << " is not drawn";
        lines |= line;
    }
    const QRect viewport = inWindow(list->viewport()->rect());
    // The strip runs from just under the last line to the bottom of the viewport; it must exist
    // and stay unchanged.
    const QRect below(lines.left(), lines.bottom() + 1, lines.width(), viewport.bottom() - lines.bottom());
    ASSERT_GT(below.height(), 0);
    EXPECT_EQ(changedPixels(empty, filled, below), 0) << "nothing is drawn below the last line";
    const QRect bar = form1->StatusBar1->geometry();
    // Panels 0 and 1 start at x = 0 and 200, each 200 wide, matching the panel widths checked
    // earlier.
    for (int panel : {0, 1})
        EXPECT_GT(changedPixels(empty, filled, QRect(bar.left() + 200 * panel, bar.top(), 200, bar.height())),
                  0)
            << "panel " << panel << " shows no text";
    // The button panel must look the same before and after the list and status text change.
    EXPECT_EQ(changedPixels(empty, filled, form1->Panel1->geometry()), 0)
        << "the buttons are left as they were";

    const QString path = savePicture(*form1, QStringLiteral("Form1"));
    QLabel icon;
    icon.setPixmap(ApplicationIcon().pixmap(64, 64));
    icon.resize(64, 64);
    savePicture(icon, QStringLiteral("Icon"));
    // A saved picture's path is required only when BREVKIG_BUILD_DIR is set.
    if (qEnvironmentVariableIsSet("BREVKIG_BUILD_DIR")) {
        EXPECT_FALSE(path.isEmpty());
    }
}
