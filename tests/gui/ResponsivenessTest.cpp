// The main window stays usable while a check waits for a slow server: timers keep ticking, the window
// opens from the icon, repaints, takes a click and a new size, all while the check is still running.
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "config/AccountFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/ListBox.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/widgets/PostedInput.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
using namespace std::chrono_literals;

// A loopback address of its own: the main window's client always uses port 110.
constexpr char kServer[] = "127.0.0.61";

// A mailbox whose server takes `pause` over every TOP.
PeerScript slowMailbox(int messages, std::chrono::milliseconds pause)
{
    PeerScript script;
    script.send("+OK ready\r\n")
        .expect("CAPA")
        .send("-ERR\r\n")
        .expect("USER ole")
        .send("+OK\r\n")
        .expect("PASS pw")
        .send("+OK\r\n");
    script.expect("STAT").send("+OK " + std::to_string(messages) + " 9000\r\n").expect("UIDL");
    std::string listing = "+OK\r\n";
    for (int n = 1; n <= messages; ++n)
        listing += std::to_string(n) + " uid" + std::to_string(n) + "\r\n";
    script.send(listing + ".\r\n").expect("LIST");
    std::string sizes = "+OK\r\n";
    for (int n = 1; n <= messages; ++n)
        sizes += std::to_string(n) + " 450\r\n";
    script.send(sizes + ".\r\n");
    for (int n = 1; n <= messages; ++n) {
        const std::string number = std::to_string(n);
        script.expect("TOP " + number + " 0")
            .delay(pause)
            .send("+OK\r\nFrom: afsender" + number + "@example.dk\r\nSubject: Besked " + number +
                  "\r\n\r\n.\r\n");
    }
    return script.expect("QUIT").send("+OK bye\r\n").close();
}

// Counts the paint events a widget gets while a condition holds.
class PaintCounter : public QObject
{
public:
    PaintCounter(QWidget* widget, std::function<bool()> counting) : m_counting(std::move(counting))
    {
        widget->installEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_counting())
            ++m_count;
        return false;
    }

private:
    std::function<bool()> m_counting;
    int m_count = 0;
};

class Responsiveness : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }
};
} // namespace

TEST_F(Responsiveness, TheWindowOpensRepaintsAndTakesClicksWhileACheckWaits)
{
    constexpr int kMessages = 24;
    ScriptedPeer peer(slowMailbox(kMessages, 25ms), kServer, 110);
    account(1, "Hjem", kServer, "ole", "pw");
    ASSERT_FALSE(form1->isVisible());
    auto busy = [&] { return form1->MailBusy(); };
    auto listed = [&] { return form1->ListBox1->ItemCount(); };

    // A timer of the user's desktop: its ticks, and the longest pause between two, while the check runs.
    int ticks = 0;
    qint64 longestPause = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (busy()) {
            if (ticks > 0)
                longestPause = std::max(longestPause, sinceTick.elapsed());
            ++ticks;
        }
        sinceTick.start();
    });
    ticker.start();

    // What the user does meanwhile, each step once the list has grown so far, and what it leads to.
    bool opened = false;
    bool resized = false;
    bool setupSeen = false;
    int paintsAfterOpening = 0;
    int paintsAfterResizing = 0;
    PaintCounter paints(form1->ListBox1->viewport(), busy);
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!busy())
            return;
        if (!opened && listed() >= 3) {
            opened = true;
            (*tray)->mouse(WM_LBUTTONDBLCLK); // a double-click on the icon opens the window
            paintsAfterOpening = -paints.count();
        } else if (opened && !resized && listed() >= 10) {
            resized = true;
            paintsAfterOpening += paints.count();
            paintsAfterResizing = -paints.count();
            form1->resize(form1->width() + 120, form1->height() + 60);
            postClick(form1->Button4); // "Setup"
        } else if (resized && form2->isVisible()) {
            setupSeen = true;
        }
    });
    user.start();

    timedCheck();
    paintsAfterResizing += paints.count();

    EXPECT_EQ(listed(), kMessages);
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_TRUE(peer.mismatches().empty());
    EXPECT_GE(ticks, 20) << "timers tick while the check waits";
    EXPECT_LT(longestPause, 250) << "no round of the check holds the window up";
    EXPECT_TRUE(opened);
    EXPECT_TRUE(form1->isVisible());
    EXPECT_GE(paintsAfterOpening, 1) << "the opened window paints its list while the check runs";
    EXPECT_TRUE(resized);
    // Lines keep coming after that, and the list shows them as they come (if not after every one).
    EXPECT_GE(paintsAfterResizing, 3) << "the list repaints as lines are added while the check runs";
    EXPECT_TRUE(setupSeen) << "the click on \"Setup\" was handled while the check ran";
}
