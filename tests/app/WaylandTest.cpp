// The program under a Wayland compositor: this test runs as a client of a headless Weston of its own
// (the with-weston launcher) on a private session bus with no tray, on Qt's Wayland platform. The
// program runs here as main runs it, and a second start is the real program.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include "app/Launch.h"
#include "config/SettingsFile.h"
#include "gui/Unit1.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/programs/Programs.h"
#include "tests/support/widgets/WindowsTest.h"

namespace
{
constexpr int kBound = 30000;

class Wayland : public WindowsTest
{
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        // The desktop's own notification area, which Wayland does not have.
        scopedTray.reset();
        tray = nullptr;
        ASSERT_TRUE(runtime.isValid());
    }

    Ran startAgain()
    {
        const char* build = std::getenv("BREVKIG_BUILD_DIR");
        return runProgram(QString::fromLocal8Bit(build ? build : ".") + QStringLiteral("/app/brevkig"),
                          {QStringLiteral("--folder"), folder.path()},
                          QProcessEnvironment::systemEnvironment(), {}, kBound);
    }

    QTemporaryDir runtime;
    const ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().toStdString()};
};

// Some EGL driver (a vendor library of libglvnd: libEGL_mesa, libEGL_nvidia) is loaded in this process.
bool eglDriverLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libEGL_") != std::string::npos)
            return true;
    return false;
}

// Counts the expose events that leave a window exposed: each is the compositor showing it (again).
class Exposures : public QObject
{
public:
    explicit Exposures(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            ++m_count;
        return false;
    }

private:
    QWindow* m_window;
    int m_count = 0;
};
} // namespace

TEST_F(Wayland, TheWindowShowsMinimerMinimisesASecondStartShowsItAndAfslutEnds)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    bool ran = false;
    const int result = RunBrevkigOnce([&] {
        ran = true;
        EXPECT_FALSE(Form1->HasNotifyArea()) << "no tray on Wayland without a StatusNotifierItem host";
        // The window is the way in: shown at start, and the compositor maps it.
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_TRUE(
            eventually([&] { return Form1->windowHandle() && Form1->windowHandle()->isExposed(); }, kBound));

        click(Form1->Button3);
        EXPECT_TRUE(eventually([&] { return Form1->isMinimized(); }, kBound));
        EXPECT_TRUE(Form1->isVisible()) << "minimised, not hidden: there is no icon to bring it back";

        const Ran second = startAgain();
        EXPECT_TRUE(second.finished);
        EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
        EXPECT_TRUE(eventually([&] { return Form1->isVisible() && !Form1->isMinimized(); }, kBound));
        EXPECT_TRUE(eventually([&] { return Form1->windowHandle()->isExposed(); }, kBound));

        // The window drew in shared memory without EGL (the test's environment keeps its client off it).
        EXPECT_FALSE(eglDriverLoaded());

        click(Form1->Button5);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(folder.files(), std::vector<std::string>{kSettingsFileName});
}

// The hand-over's request (or the notification's default action) that comes at once after "Minimer".
// Qt on Wayland reports the window normal again as soon as it has asked the compositor to minimise it,
// and still exposed until it notices, a tenth of a second later, that no more frames are called for:
// the window must be mapped anew all the same, or the compositor keeps it minimised for good.
TEST_F(Wayland, AShowRightAfterMinimerShowsTheWindow)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    bool ran = false;
    const int result = RunBrevkigOnce([&] {
        ran = true;
        EXPECT_TRUE(
            eventually([&] { return Form1->windowHandle() && Form1->windowHandle()->isExposed(); }, kBound));

        click(Form1->Button3);
        EXPECT_TRUE(eventually([&] { return !Form1->isMinimized(); }, kBound))
            << "Qt no longer reports the window normal at once: this case no longer reaches the fault";
        // Exposed it still is, for a moment, without the compositor showing anything: an exposure that
        // the compositor gives after Show is what counts.
        const Exposures exposures(Form1->windowHandle());
        Form1->Show();
        EXPECT_TRUE(
            eventually([&] { return exposures.count() > 0 && Form1->windowHandle()->isExposed(); }, kBound));
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_FALSE(Form1->isMinimized());

        click(Form1->Button5);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(result, 0);
}
