// Start-up and shutdown through the entry function's own code, in an empty temporary folder, with a
// stand-in for the notification area. The user's actions run inside the message loop.
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/Startup.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/SoundPlayer.h"
#include "platform/widgets/StatusBar.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/widgets/WindowsTest.h"

namespace
{
// Bound, in milliseconds, on how long a script may wait; the clock starts once in start() and is
// never restarted, so the bound covers the whole script rather than each step.
constexpr qint64 kBoundMs = 10000;

// Steps that a user takes once the loop runs: each waits for its condition, then acts. A script
// that does not get through in time fails the test and ends the loop, so that nothing hangs.
class UserScript
{
public:
    // Appends a step and returns the script so that calls chain; steps run strictly in the order
    // added, and a step is tried only once the one before it has run.
    UserScript& when(std::function<bool()> condition, std::function<void()> action)
    {
        m_steps.push_back({std::move(condition), std::move(action)});
        return *this;
    }
    UserScript& then(std::function<void()> action)
    {
        // A step whose condition always holds, so its action runs on the first tick after the
        // previous step's action.
        return when([] { return true; }, std::move(action));
    }

    // Called from the start-up hook.
    void start()
    {
        m_clock.start();
        // Each 5 ms tick tries only the current step, so at most one action runs per tick and the
        // event loop handles what the last action caused before the next condition is polled.
        m_timer.setInterval(5);
        // The lambda captures this: the script must outlive the loop's run, and the connection
        // ends when m_timer is destroyed with the script.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start();
    }
    // An empty script counts as finished from the start.
    bool finished() const { return m_next == m_steps.size(); }

private:
    void step()
    {
        // After the last step the timer stops but the program keeps running; ending the loop is up
        // to the script's own last action.
        if (finished()) {
            m_timer.stop();
            return;
        }
        if (m_steps[m_next].condition()) {
            // The action is copied and m_next advanced before the call, so the call stays valid if
            // it appends steps, and a tick that fires while it runs tries the next step rather
            // than this one again.
            auto action = m_steps[m_next++].action;
            action();
        } else if (m_clock.elapsed() > kBoundMs) {
            m_timer.stop();
            ADD_FAILURE() << "step " << m_next << " of the user script never became possible";
            // Ending the application ends the loop, so RunBrevkig returns and run() reports the
            // unfinished script instead of hanging.
            Application->Terminate();
        }
    }

    // A condition that is polled on each tick, and the action that runs once it first holds.
    struct Step
    {
        std::function<bool()> condition;
        std::function<void()> action;
    };
    std::vector<Step> m_steps;
    // Index of the step to try next; it equals m_steps.size() once every action has run.
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

class Startup : public WindowsTest
{
protected:
    // Runs the program; the script starts when start-up is over.
    int run(UserScript& script)
    {
        // The hook runs once start-up is over: running records that the loop was reached,
        // atRunning checks the state at that moment, and only then does the script begin polling.
        const int result = RunBrevkig([&] {
            running = true;
            atRunning();
            script.start();
        });
        // Fails when the loop ended before every step had run, including after a timeout.
        EXPECT_TRUE(script.finished());
        return result;
    }

    // What a test checks at the moment the loop starts.
    std::function<void()> atRunning = [] {};

    // The user's way to the main window: a double-click on the icon.
    void showByIcon(UserScript& script)
    {
        // The empty action makes the script wait until Form1 is shown before any later step runs.
        script.then([this] { tray->mouse(WM_LBUTTONDBLCLK); }).when([] { return Form1->isVisible(); }, [] {});
    }

    // Set only from inside the start-up hook, so it stays false when start-up ends before the
    // loop.
    bool running = false;
};

class StartupWithoutTray : public Startup
{
protected:
    // Makes the program start with no notification area available.
    bool trayAvailable() const override { return false; }
};

// Answers the boxes with the given button and lets the test look around while a box is open.
class BoxWatch
{
public:
    // Each box is first passed to look, then answered with answer; the answerer it replaces is
    // kept and put back by the destructor, so the watch's scope bounds its effect.
    BoxWatch(int answer, std::function<void(const DialogRecord&)> look)
        : m_previous(dialogs::setAnswerer([answer, look](const DialogRecord& box) {
              look(box);
              return answer;
          }))
    {
    }
    ~BoxWatch() { dialogs::setAnswerer(m_previous); }

private:
    dialogs::Answerer m_previous;
};
} // namespace

// One way of closing the main window; name labels the test case through PrintTo.
struct CloseWay
{
    const char* name;
    std::function<void()> close;

    friend void PrintTo(const CloseWay& c, std::ostream* os) { *os << c.name; }
};

class StartupAndClose : public Startup, public ::testing::WithParamInterface<CloseWay>
{
};

TEST_P(StartupAndClose, AnEmptyFolderStaysEmptyUntilTheCloseWritesTheDefaults)
{
    std::vector<std::string> destroyed;
    atRunning = [&] {
        EXPECT_TRUE(folder.files().empty()) << "nothing is written while the program runs";
        ASSERT_NE(Form1, nullptr);
        ASSERT_NE(Form2, nullptr);
        EXPECT_EQ(Application->MainForm, Form1);
        EXPECT_EQ(Application->Title, "Brevkig");
        EXPECT_FALSE(Application->ShowMainForm);
        EXPECT_FALSE(Form1->isVisible()) << "nothing but the icon is shown";
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_TRUE(Form1->Started());
        ASSERT_EQ(tray->icons().size(), 1u);
        EXPECT_EQ(tray->icons()[0].hWnd, Form1->Handle());
        // Records the order in which the windows are destroyed, and how many icons remained at
        // each moment, for the check at the end of the test.
        QObject::connect(Form2, &QObject::destroyed,
                         [&] { destroyed.push_back("Setup, icon " + std::to_string(tray->icons().size())); });
        QObject::connect(Form1, &QObject::destroyed,
                         [&] { destroyed.push_back("Main, icon " + std::to_string(tray->icons().size())); });
    };
    UserScript script;
    showByIcon(script);
    // The close comes as the step right after the window is shown.
    script.then(GetParam().close);

    EXPECT_EQ(run(script), 0);
    EXPECT_TRUE(running);
    EXPECT_EQ(folder.files(), std::vector<std::string>{"post.ini"});
    EXPECT_EQ(hex(readFile("post.ini")), "46 46 2D 31");
    // The setup window goes first, while the icon is still registered; the main window goes after
    // the icon has been removed.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"Setup, icon 1", "Main, icon 0"}));
    EXPECT_TRUE(tray->icons().empty());
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Form2, nullptr);
    EXPECT_TRUE(dialogs::shown().empty());
}

// Both ways of closing must give the same file, the same order of destruction and no box.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupAndClose,
    ::testing::Values(CloseWay{"Afslut", [] { QTest::mouseClick(Form1->Button5, Qt::LeftButton); }},
                      CloseWay{"CloseBox", [] { Form1->close(); }}),
    CaseName());

TEST_F(Startup, HidingWindowsNeverEndsTheProgram)
{
    UserScript script;
    showByIcon(script);
    script.then([] { click(Form1->Button4); })
        .when([] { return Form2->isVisible(); }, [] { click(Form2->Button2); })
        .then([] { Form2->Show(); })
        .then([] { Form2->close(); })
        .then([] { click(Form1->Button4); })
        .then([] { click(Form1->Button3); })
        .then([this] {
            // By this step both windows have been hidden by the preceding clicks and close, yet
            // the program still runs and has written nothing.
            EXPECT_FALSE(Form1->isVisible());
            EXPECT_FALSE(Form2->isVisible());
            EXPECT_FALSE(Application->Terminated());
            EXPECT_TRUE(folder.files().empty());
        });
    // The icon must still bring the main window back after it was hidden.
    showByIcon(script);
    script.then([] { click(Form1->Button5); });
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(hex(readFile("post.ini")), "46 46 2D 31");
}

TEST_F(Startup, AFailingHandlerIsShownAndTheLoopGoesOn)
{
    UserScript script;
    showByIcon(script);
    script.then([] { click(Form1->CheckBox1); })
        .then([] { QTest::keyClicks(Form1->ComboBox1->lineEdit(), QStringLiteral("9")); })
        .then([] {
            // After the failing input the timer stays off and the loop keeps running; the failure
            // shows up only as the error box checked below.
            EXPECT_FALSE(Form1->Timer1.isActive());
            EXPECT_FALSE(Application->Terminated());
        })
        .then([] { click(Form1->Button5); });
    EXPECT_EQ(run(script), 0);
    const auto errors = boxes(DialogKind::ErrorBox);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "'' is not a valid integer value.");
    EXPECT_EQ(errors[0].caption, "Brevkig");
    // The file differs from the defaults written in the other tests only in its first byte.
    EXPECT_EQ(hex(readFile("post.ini")), "54 46 2D 31");
}

TEST_F(StartupWithoutTray, ShowsTheMainWindowAndMinimerMinimisesIt)
{
    atRunning = [] {
        EXPECT_TRUE(Form1->isVisible()) << "without a tray the window is the only way in";
        EXPECT_FALSE(Form2->isVisible());
    };
    UserScript script;
    // Without a tray, Form1 is visible from the start, so the script needs no double-click on the
    // icon.
    script.then([] { click(Form1->Button4); })
        .when([] { return Form2->isVisible(); }, [] { click(Form1->Button3); })
        .when([] { return Form1->isMinimized(); },
              [] {
                  EXPECT_FALSE(Form2->isVisible());
                  EXPECT_FALSE(Application->Terminated());
              })
        .then([] { Form1->close(); });
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(hex(readFile("post.ini")), "46 46 2D 31");
}

TEST_F(Startup, ASoundThatCannotBeOpenedEndsTheStartWithTheErrorBoxAndZero)
{
    // An empty media folder means the sound cannot be opened, so start-up fails; the previous
    // folder is put back right after the run.
    WorkFolder emptyMedia;
    const std::string previousMedia = soundplayer::setMediaFolder(emptyMedia.path().toStdString());
    QDir::setCurrent(folder.path());
    // The defaults are the opposite of what is expected, so a box that never appears leaves them
    // unchanged and fails the checks below.
    struct AtTheBox
    {
        bool setupWindowExists = true;
        size_t trayCalls = 99;
    } seen;
    int result = -1;
    {
        // While the box is open, records whether a setup window exists, either through the global
        // or as any top-level TForm2, and how many tray calls have been made.
        BoxWatch watch(IDOK, [&](const DialogRecord&) {
            seen.setupWindowExists = Form2 != nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                seen.setupWindowExists |= qobject_cast<TForm2*>(w) != nullptr;
            seen.trayCalls = tray->calls().size();
        });
        UserScript script;
        // The hook only sets running, so it stays false if start-up ends before the loop.
        result = RunBrevkig([&] { running = true; });
    }
    soundplayer::setMediaFolder(previousMedia);

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(running) << "the loop never ran";
    const auto errors = boxes(DialogKind::ErrorBox);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, "Brevkig");
    EXPECT_NE(errors[0].text.find("Notify.wav"), std::string::npos) << errors[0].text;
    EXPECT_EQ(errors[0].text.back(), '.');
    EXPECT_FALSE(seen.setupWindowExists);
    EXPECT_EQ(seen.trayCalls, 0u) << "the icon is not added before the sound is open";
    EXPECT_TRUE(tray->calls().empty());
    EXPECT_TRUE(folder.files().empty());
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(Startup, TheFileErrorBoxOfStartUpComesBeforeTheStartIsOver)
{
    // These four bytes make start-up show its File Error box, as the checks below require.
    writeFile("post.ini", std::string("TTx\0", 4));
    // As in the previous test, each default is the opposite of what is expected, so a box that is
    // never seen fails the checks.
    struct AtTheBox
    {
        bool mainWindow = false;
        bool started = true;
        bool setupWindow = true;
        bool timerOn = false;
        std::string statusAfterTick = "not looked at";
    } seen;
    {
        // Boxes with any other caption are ignored; cancelling shows that start-up goes on even
        // so.
        BoxWatch watch(IDCANCEL, [&](const DialogRecord& box) {
            if (box.caption != "File Error")
                return;
            seen.mainWindow = Form1 != nullptr;
            seen.started = Form1 && Form1->Started();
            seen.setupWindow = Form2 != nullptr;
            seen.timerOn = Form1 && Form1->Timer1.isActive();
            if (Form1) {
                // A tick of the check timer, as the timer delivers it; a check that ran would have
                // reported its total in the status bar.
                guarded([] { Form1->Timer1Timer(Form1); });
                seen.statusAfterTick =
                    Form1->StatusBar1->PanelText(0) + "|" + Form1->StatusBar1->PanelText(1);
            }
        });
        // By the time the loop runs, start-up has finished and the setup window exists, unlike at
        // the moment of the box.
        atRunning = [] {
            EXPECT_TRUE(Form1->Started());
            EXPECT_NE(Form2, nullptr);
        };
        UserScript script;
        script.then([] { Form1->close(); });
        EXPECT_EQ(run(script), 0);
    }
    const auto fileErrors = boxes(DialogKind::MessageBox);
    ASSERT_EQ(fileErrors.size(), 1u);
    EXPECT_EQ(fileErrors[0].caption, "File Error");
    EXPECT_EQ(fileErrors[0].flags, MB_OKCANCEL);
    EXPECT_TRUE(seen.mainWindow);
    EXPECT_FALSE(seen.started);
    EXPECT_EQ(seen.statusAfterTick, "|") << "a tick during the box must not start a check";
    EXPECT_FALSE(seen.setupWindow);
    EXPECT_TRUE(seen.timerOn) << "the restored tick has switched the timer on by then";
    EXPECT_TRUE(running) << "either answer lets start-up go on";
    // After the close the file has been rewritten and no longer holds the bytes written at the
    // start.
    EXPECT_EQ(hex(readFile("post.ini")), "54 54 2D 31");
}
