// One running copy per folder: the guard's socket, its answers, and how it survives a copy that died.
// The new start runs on a thread of its own, as it would in its own process, while the running copy's
// events go on here.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

    // The same, with what the start says.
    static std::pair<Start, std::string> startElsewhereSaying(const std::string& folder, int answerBoundMs)
    {
        auto started = std::async(std::launch::async, [folder, answerBoundMs] {
            SingleInstance next(folder, answerBoundMs);
            const Start start = next.start();
            return std::make_pair(start, next.warning());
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

// What a process that squats the socket's name is called in the report.
std::string thisProcess()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + std::to_string(::getpid()) + " (" + name + ")";
}

TEST_F(OneCopy, ACopyThatAcceptsButNeverAnswersIsReportedByName)
{
    const std::string path = SingleInstance::socketPath(folder());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QString::fromStdString(path)));
    const auto [start, warning] = startElsewhereSaying(folder(), 300);
    EXPECT_EQ(start, Start::NoAnswer);
    EXPECT_EQ(warning, "the one-copy socket " + path + " is held by " + thisProcess() +
                           ", which does not answer; end it to start Brevkig on this folder");
}

namespace
{
int openDescriptors()
{
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(begin(entries), end(entries)));
}

// Connections to the socket that send nothing, made from a thread of their own (as from another
// process) while the copy here takes them; closed when this goes.
class IdleClients
{
public:
    IdleClients(const std::string& path, int count)
    {
        m_made = std::async(std::launch::async, [this, path, count] {
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof(address.sun_path) - 1);
            const timeval wait = {0, 100000};
            int refused = 0;
            for (int i = 0; i < count && refused < 3; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    break;
                // A connect waits while the copy's queue is full; one that times out is kept out.
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                    ::close(fd);
                    ++refused;
                    continue;
                }
                refused = 0;
                m_fds.push_back(fd);
            }
        });
    }
    ~IdleClients()
    {
        m_made.wait();
        for (const int fd : m_fds)
            ::close(fd);
    }
    bool made() { return m_made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    int connected() const { return static_cast<int>(m_fds.size()); }
    // Whether the copy has closed every one of them.
    bool allLetGo() const
    {
        for (const int fd : m_fds) {
            pollfd p = {fd, POLLIN, 0};
            char byte = 0;
            if (::poll(&p, 1, 0) != 1 || ::recv(fd, &byte, 1, MSG_PEEK) != 0)
                return false;
        }
        return true;
    }

private:
    std::future<void> m_made;
    std::vector<int> m_fds;
};

// The process's soft limit on open descriptors, lowered for the test's time.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    bool set() const { return m_set; }

private:
    rlimit m_old = {};
    bool m_set = false;
};
} // namespace

TEST_F(OneCopy, AFloodOfIdleClientsNeitherStarvesTheCopyNorTakesItsSocket)
{
    // As on a desktop with the usual limit of 1024, where 1060 idle clients took it all.
    constexpr int kClients = 1060;
    const DescriptorLimit limit(static_cast<rlim_t>(openDescriptors() + kClients + 100));
    ASSERT_TRUE(limit.set());
    const std::string path = SingleInstance::socketPath(folder());
    SingleInstance first(folder());
    int shown = 0;
    first.setOnShow([&] { ++shown; });
    ASSERT_EQ(first.start(), Start::First);
    first.ready();
    const int before = openDescriptors();
    {
        IdleClients flood(path, kClients);
        ASSERT_TRUE(eventually([&] { return flood.made(); }, 60000));
        // The copy's own: those it serves and those Qt has taken for it (one more than asked), and the
        // thread's few.
        EXPECT_LE(openDescriptors() - before - flood.connected(), 2 * SingleInstance::kMostClients + 4);
        EXPECT_TRUE(first.answering());
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0)
            << "a check's helper could not start: " << std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        // A start that cannot even queue its request neither runs beside the copy nor takes its socket.
        EXPECT_EQ(startElsewhereSaying(folder(), 300),
                  std::make_pair(Start::NoAnswer, "the one-copy socket " + path +
                                                      " takes no connection (its queue is full); try again, "
                                                      "or end the process that fills it"));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
    }
    EXPECT_EQ(startElsewhere(folder()), Start::HandedOver);
    EXPECT_EQ(shown, 1);
}

TEST_F(OneCopy, IdleClientsAreLetGoSoThatAStartIsAnswered)
{
    // The seam: a short idle bound, so that the test never waits out the real one.
    SingleInstance first(folder(), 10000, 20);
    ASSERT_EQ(first.start(), Start::First);
    first.ready();
    IdleClients idle(SingleInstance::socketPath(folder()), 40);
    ASSERT_TRUE(eventually([&] { return idle.made(); }, 30000));
    EXPECT_EQ(idle.connected(), 40);
    EXPECT_TRUE(eventually([&] { return idle.allLetGo(); }, 10000));
    EXPECT_EQ(startElsewhere(folder()), Start::HandedOver);
}

TEST_F(OneCopy, ASocketThatGoesIsListenedOnAgain)
{
    const std::string path = SingleInstance::socketPath(folder());
    SingleInstance first(folder());
    ASSERT_EQ(first.start(), Start::First);
    first.ready();
    // As a clean-up of the runtime folder would.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(QString::fromStdString(path)); }));
    EXPECT_TRUE(first.answering());
    EXPECT_EQ(startElsewhere(folder()), Start::HandedOver);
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
