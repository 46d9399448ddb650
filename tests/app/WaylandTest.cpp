// The program under a Wayland compositor: this test runs as a client of a headless Weston of its own
// (the with-weston launcher) on a private session bus with no tray, on Qt's Wayland platform. The
// program runs here as main runs it, and a second start is the real program.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QGuiApplication>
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
        // Not asserted here: that the compositor exposes the window mapped anew. Now and then (about one
        // run in six on a loaded machine) headless Weston never does; that fault is still open.

        click(Form1->Button5);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(folder.files(), std::vector<std::string>{kSettingsFileName});
}
