// The one running copy, seen from inside: the program runs here on its work folder, and the real
// program, started again on that folder, makes this copy bring its main window forward.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/Launch.h"
#include "app/SingleInstance.h"
#include "gui/Unit1.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/programs/Programs.h"
#include "tests/support/widgets/WindowsTest.h"

namespace
{
class Launch : public WindowsTest
{
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        ASSERT_TRUE(runtime.isValid());
    }

    // The program started again, as a user would, on the folder this copy runs on.
    Ran startAgain()
    {
        const char* build = std::getenv("BREVKIG_BUILD_DIR");
        return runProgram(QString::fromLocal8Bit(build ? build : ".") + QStringLiteral("/app/brevkig"),
                          {QStringLiteral("--folder"), folder.path()});
    }

    bool socketExists() const
    {
        return QFileInfo::exists(
            QString::fromStdString(SingleInstance::socketPath(folder.path().toStdString())));
    }

    QTemporaryDir runtime;
    const ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().toStdString()};
};

TEST_F(Launch, ASecondStartBringsTheHiddenMainWindowForward)
{
    bool ran = false;
    const int result = RunBrevkigOnce([&] {
        ran = true;
        EXPECT_FALSE(Form1->isVisible());
        const Ran second = startAgain();
        EXPECT_TRUE(second.finished);
        EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
        EXPECT_TRUE(Form1->isVisible());

        // Hidden again by "Minimer", it comes back the same way.
        click(Form1->Button3);
        EXPECT_FALSE(Form1->isVisible());
        EXPECT_EQ(startAgain().exitCode, 0);
        EXPECT_TRUE(Form1->isVisible());
        Form1->close();
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(result, 0);
}

TEST_F(Launch, ClosingTheMainWindowStopsAnsweringAtOnce)
{
    bool ran = false;
    EXPECT_EQ(RunBrevkigOnce([&] {
                  ran = true;
                  EXPECT_TRUE(socketExists());
                  Form1->close();
                  EXPECT_FALSE(socketExists()) << "the socket goes with the close, before the program ends";
              }),
              0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(folder.files(), std::vector<std::string>{"post.ini"})
        << "the close wrote the settings as before";
}
} // namespace
