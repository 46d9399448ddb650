// One running copy per folder: the guard's socket, its answers, and how it survives a copy that died.
// The new start runs on a thread of its own, as it would in its own process, while the running copy's
// events go on here.
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>

#include "app/SingleInstance.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScopedVariable.h"

namespace
{
using Start = SingleInstance::Start;

class OneCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        ASSERT_TRUE(folders.isValid());
        ASSERT_TRUE(QDir(folders.path()).mkpath(QStringLiteral("a/b")));
    }

    std::string folder(const char* name = "a") const { return folders.path().toStdString() + "/" + name; }

    // A start on the folder from elsewhere; the copy here answers while the test waits for it.
    static Start startElsewhere(const std::string& folder, int answerBoundMs = 10000)
    {
        auto started = std::async(std::launch::async, [folder, answerBoundMs] {
            return SingleInstance(folder, answerBoundMs).start();
        });
        EXPECT_TRUE(
            eventually([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       answerBoundMs + 10000));
        return started.get();
    }

    QTemporaryDir runtime;
    QTemporaryDir folders;
    const ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().toStdString()};
};

TEST_F(OneCopy, TheSocketIsNamedAfterTheFolderNotItsSpelling)
{
    const std::string path = SingleInstance::socketPath(folder());
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).path(), runtime.path());
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).fileName().size(),
              QStringLiteral("brevkig-").size() + 32);
    ASSERT_TRUE(QFile::link(QString::fromStdString(folder()), QString::fromStdString(folder("link"))));
    for (const std::string& same : {folder() + "/", folder() + "/.", folder() + "/b/..", folder("link")})
        EXPECT_EQ(SingleInstance::socketPath(same), path) << same;
    for (const std::string& other : {folder("a/b"), folders.path().toStdString()})
        EXPECT_NE(SingleInstance::socketPath(other), path) << other;
}

TEST_F(OneCopy, ASecondStartOnTheFolderMakesTheFirstShowItselfAndEnds)
{
    SingleInstance first(folder());
    int shown = 0;
    first.setOnShow([&] { ++shown; });
    ASSERT_EQ(first.start(), Start::First);
    EXPECT_TRUE(first.answering());
    first.ready();

    EXPECT_EQ(startElsewhere(folder() + "/."), Start::HandedOver);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(startElsewhere(folder()), Start::HandedOver);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(first.answering());
}

TEST_F(OneCopy, AnotherFolderGetsItsOwnCopy)
{
    SingleInstance first(folder());
    int shown = 0;
    first.setOnShow([&] { ++shown; });
    ASSERT_EQ(first.start(), Start::First);
    first.ready();

    SingleInstance other(folder("a/b"));
    EXPECT_EQ(other.start(), Start::First);
    EXPECT_TRUE(other.answering());
    EXPECT_EQ(shown, 0);
}

TEST_F(OneCopy, ARequestDuringStartUpIsAnsweredWhenReady)
{
    SingleInstance first(folder());
    int shown = 0;
    first.setOnShow([&] { ++shown; });
    ASSERT_EQ(first.start(), Start::First);

    auto started = std::async(std::launch::async, [this] { return SingleInstance(folder()).start(); });
    ASSERT_TRUE(eventually([&] { return first.heldRequests() == 1; }));
    EXPECT_EQ(shown, 0) << "no window is shown before start-up is over";
    first.ready();
    ASSERT_TRUE(
        eventually([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(started.get(), Start::HandedOver);
    EXPECT_EQ(shown, 1);
}

TEST_F(OneCopy, ASocketLeftByACopyThatDiedIsTakenOver)
{
    // What a killed copy leaves: the socket file, with nobody listening on it.
    const std::string path = SingleInstance::socketPath(folder());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(path)));

    SingleInstance next(folder());
    ASSERT_EQ(next.start(), Start::First);
    EXPECT_TRUE(next.answering());
    EXPECT_EQ(next.warning(), "");
    next.ready();
    EXPECT_EQ(startElsewhere(folder()), Start::HandedOver);
}

TEST_F(OneCopy, ACopyThatAcceptsButNeverAnswersIsReported)
{
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QString::fromStdString(SingleInstance::socketPath(folder()))));
    EXPECT_EQ(startElsewhere(folder(), 300), Start::NoAnswer);
}

// A main window whose close handler looks at the guard, as the real one writes its settings.
class WatchingWindow : public QWidget
{
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        onClose();
        QWidget::closeEvent(event);
    }
};

TEST_F(OneCopy, AClosingCopyStopsAnsweringBeforeItsCloseHandlerRuns)
{
    WatchingWindow mainWindow;
    SingleInstance first(folder());
    ASSERT_EQ(first.start(), Start::First);
    first.stopWhenClosing(&mainWindow);
    first.ready();
    std::optional<bool> answeringInHandler;
    mainWindow.onClose = [&] { answeringInHandler = first.answering(); };

    mainWindow.close();
    EXPECT_EQ(answeringInHandler, false);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(SingleInstance::socketPath(folder()))));
    SingleInstance next(folder());
    EXPECT_EQ(next.start(), Start::First);
    EXPECT_TRUE(next.answering());
}

TEST_F(OneCopy, OtherTalkOnTheSocketIsDroppedUnanswered)
{
    SingleInstance first(folder());
    int shown = 0;
    first.setOnShow([&] { ++shown; });
    ASSERT_EQ(first.start(), Start::First);
    first.ready();
    const std::string path = SingleInstance::socketPath(folder());
    for (const QByteArray& talk : {QByteArray("quit\n"), QByteArray("show"), QByteArray(200, 'x')}) {
        auto reply = std::async(std::launch::async, [&] {
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(path));
            if (!socket.waitForConnected(5000))
                return QByteArray("not connected");
            socket.write(talk);
            socket.waitForBytesWritten(5000);
            // A request without its line end stays unanswered until the client gives up.
            QByteArray got;
            while (socket.waitForReadyRead(talk == "show" ? 300 : 5000))
                got += socket.readAll();
            return got;
        });
        ASSERT_TRUE(eventually(
            [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
        EXPECT_EQ(reply.get(), QByteArray()) << talk.toStdString();
    }
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(first.answering());
}
} // namespace
