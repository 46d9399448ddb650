// The sign-in's loopback listener: it takes the one redirect with its state, refuses any other request
// and any after it, answers on 127.0.0.1 and ::1 alike, and is reachable on no other interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>

#include "oauth/RedirectListener.h"
#include "tests/support/common/Eventually.h"

namespace
{
struct Answer
{
    int status = 0; // 0: no answer (refused, or closed without one)
    QByteArray body;
};

// One request to the listener, its answer awaited in the event loop.
Answer get(const QHostAddress& address, quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    QByteArray received;
    bool over = false;
    QObject::connect(&socket, &QTcpSocket::connected,
                     [&] { socket.write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { over = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { over = true; });
    eventually([&] { return over; });
    received += socket.readAll();
    Answer answer;
    const QList<QByteArray> words = received.left(received.indexOf("\r\n")).split(' ');
    if (words.size() >= 2)
        answer.status = words[1].toInt();
    answer.body = received.mid(received.indexOf("\r\n\r\n") + 4);
    return answer;
}

TEST(RedirectListener, TakesOnlyTheRequestWithItsStateAndNoneAfterIt)
{
    RedirectListener listener(QStringLiteral("s-123"));
    QString why;
    ASSERT_TRUE(listener.listen(&why)) << why.toStdString();
    EXPECT_EQ(listener.redirectUri(), QStringLiteral("http://localhost:%1/").arg(listener.port()));

    struct Refused
    {
        const char* name;
        QByteArray target;
    } refused[] = {
        {"no state", "/?code=c1"},
        {"another state", "/?code=c1&state=s-124"},
        {"the state's start", "/?code=c1&state=s-12"},
        {"a request line beyond the bound", "/?code=c1&state=s-123&pad=" + QByteArray(20 * 1024, 'p')},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(get(QHostAddress::LocalHost, listener.port(), r.target).status, 400);
        EXPECT_FALSE(listener.received()) << "and it waits on";
    }

    const Answer taken = get(QHostAddress::LocalHostIPv6, listener.port(), "/?code=the%20code&state=s-123");
    EXPECT_EQ(taken.status, 200) << "::1 on the same port";
    EXPECT_TRUE(taken.body.contains("Du er logget ind")) << taken.body.toStdString();
    ASSERT_TRUE(listener.received());
    EXPECT_EQ(listener.received()->code, QStringLiteral("the code"));

    // The second request, right state and all, is refused: nobody listens any more.
    EXPECT_EQ(get(QHostAddress::LocalHost, listener.port(), "/?code=other&state=s-123").status, 0);
    EXPECT_EQ(listener.received()->code, QStringLiteral("the code"));
}

TEST(RedirectListener, AnErrorRedirectIsTakenWithItsDescription)
{
    RedirectListener listener(QStringLiteral("s"));
    ASSERT_TRUE(listener.listen(nullptr));
    const Answer answer = get(QHostAddress::LocalHost, listener.port(),
                              "/?error=access_denied&error_description=Nej%20tak&state=s");
    EXPECT_EQ(answer.status, 200);
    ASSERT_TRUE(listener.received());
    EXPECT_EQ(listener.received()->error, QStringLiteral("access_denied"));
    EXPECT_EQ(listener.received()->errorDescription, QStringLiteral("Nej tak"));
    EXPECT_TRUE(listener.received()->code.isEmpty());
}

// Connects to address:port with a plain socket; whether the connection was made.
bool connects(const char* address, quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    const bool made = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return made;
}

TEST(RedirectListener, IsReachableOnNoOtherInterface)
{
    // In a network namespace of the test's own, with an address on a link beside loopback: the
    // listener's port is open on 127.0.0.1 and refused on that address. The namespace is made in a
    // child, so that nothing of it reaches the test's own network.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(2);
        // A dummy link where the kernel has the module, else a pair of virtual ethernet links.
        if (std::system(
                "{ ip link set lo up && { ip link add brevkig0 type dummy || "
                "{ ip link add brevkig0 type veth peer name brevkig1 && ip link set brevkig1 up; }; } && "
                "ip addr add 10.203.0.1/24 dev brevkig0 && ip link set brevkig0 up; } 2>/dev/null") != 0)
            _exit(2);
        RedirectListener listener(QStringLiteral("s"));
        if (!listener.listen(nullptr))
            _exit(3);
        const bool loopback = connects("127.0.0.1", listener.port());
        const bool other = connects("10.203.0.1", listener.port());
        _exit(loopback && !other ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no right to make a network namespace with a dummy link here (CAP_SYS_ADMIN, "
                        "CAP_NET_ADMIN, a dummy or veth link)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: it could not listen; 1: reachable elsewhere or not on loopback";
}
} // namespace
