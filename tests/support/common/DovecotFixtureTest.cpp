// The Dovecot fixture itself, driven by a plain blocking client: later tests trust what it serves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/common/DovecotFixture.h"

namespace
{
// A minimal blocking POP3 line client with a receive bound, so a silent server fails the test.
class LineClient
{
public:
    // Opens a TCP socket and records whether connect succeeded; connected() is false when nothing
    // listens at the address, which the last test relies on after stop().
    LineClient(const std::string& address, std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A 5-second receive bound: once it passes, recv fails and line() returns whatever it has
        // read so far, possibly nothing.
        timeval tv{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~LineClient() { ::close(m_fd); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return m_connected; }
    // Reads one byte at a time so nothing past the newline is taken from the socket, leaving the
    // next reply intact. Returns a partial line on timeout or close, and an empty string when
    // nothing arrives.
    std::string line()
    {
        std::string text;
        char c;
        while (::recv(m_fd, &c, 1, 0) == 1) {
            text += c;
            if (c == '\n')
                break;
        }
        return text;
    }
    // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
    // SIGPIPE in the test process. Only the first reply line is returned, so multi-line replies
    // need block() afterwards.
    std::string command(const std::string& text)
    {
        const std::string wire = text + "\r\n";
        ::send(m_fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        return line();
    }
    // The lines of a multi-line reply up to and including the closing ".".
    std::string block()
    {
        std::string text;
        // An empty line means a timeout or a closed connection, so a reply that never sends "."
        // ends the loop instead of spinning.
        for (std::string l = line(); !l.empty(); l = line()) {
            text += l;
            if (l == ".\r\n")
                break;
        }
        return text;
    }

private:
    int m_fd;
    bool m_connected = false;
};

// The sizes of these strings, CRLF endings included, are what STAT and LIST must report, since the
// fixture stores the bytes exactly as given.
const std::string First = "From: Ann <ann@example.org>\r\nSubject: one\r\n\r\nfirst body\r\n";
const std::string Second = "From: Bo <bo@example.org>\r\nSubject: two\r\n\r\nsecond\r\n";
const std::string Third = "Subject: three\r\n\r\nx\r\n";
} // namespace

TEST(DovecotFixture, ServesSeededMessagesInOrderAndRemovesOnlyWhatQuitCommits)
{
    DovecotFixture dovecot;
    dovecot.addUser("ann", "pw1");
    const std::string first = dovecot.addMessage("ann", First);
    const std::string second = dovecot.addMessage("ann", Second);
    const std::string third = dovecot.addMessage("ann", Third);
    BREVKIG_START_DOVECOT(dovecot);
    ASSERT_NE(dovecot.port(), 0);

    {
        LineClient pop(dovecot.address(), dovecot.port());
        ASSERT_TRUE(pop.connected());
        // rfind(prefix, 0) == 0 is a prefix test: the greeting begins with "+OK".
        EXPECT_EQ(pop.line().rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.command("USER ann").rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.command("PASS pw1").rfind("+OK", 0), 0u);
        // STAT reports the message count and the total octets; here 3 and the sum of the three
        // sizes.
        EXPECT_EQ(pop.command("STAT"),
                  "+OK 3 " + std::to_string(First.size() + Second.size() + Third.size()) + "\r\n");
        EXPECT_EQ(pop.command("LIST 2"), "+OK 2 " + std::to_string(Second.size()) + "\r\n");
        // TOP with 0 lines sends the headers and the blank line that ends them, then the closing
        // ".", with no body lines.
        EXPECT_EQ(pop.command("TOP 1 0"), "+OK\r\n");
        EXPECT_EQ(pop.block(), "From: Ann <ann@example.org>\r\nSubject: one\r\n\r\n.\r\n");
        EXPECT_EQ(pop.command("UIDL 3").rfind("+OK 3 ", 0), 0u);
        EXPECT_EQ(pop.command("DELE 2").rfind("+OK", 0), 0u);
        // Dropped without QUIT: the mark is forgotten.
    }
    // POP3 deletes only in the update state that QUIT begins, so all three files are still in the
    // maildir.
    EXPECT_EQ(dovecot.messages("ann").size(), 3u);

    {
        LineClient pop(dovecot.address(), dovecot.port());
        pop.line();
        pop.command("USER ann");
        pop.command("PASS pw1");
        EXPECT_EQ(pop.command("DELE 2").rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.command("QUIT").rfind("+OK", 0), 0u);
        // After QUIT the server closes the connection, so recv returns 0 and line() is empty.
        EXPECT_EQ(pop.line(), "");
    }
    const auto left = dovecot.messages("ann");
    ASSERT_EQ(left.size(), 2u);
    // Keys are the unique names addMessage returned: the first and third messages keep theirs and
    // the second's is gone.
    EXPECT_EQ(left.at(first), First);
    EXPECT_EQ(left.count(second), 0u);
    EXPECT_EQ(left.at(third), Third);
}

TEST(DovecotFixture, RefusesAWrongPasswordAndKeepsUsersApart)
{
    DovecotFixture dovecot;
    dovecot.addUser("ann", "right");
    dovecot.addUser("bo", "other");
    dovecot.addMessage("bo", Second);
    BREVKIG_START_DOVECOT(dovecot);

    {
        LineClient pop(dovecot.address(), dovecot.port());
        pop.line();
        pop.command("USER bo");
        EXPECT_EQ(pop.command("PASS other").rfind("+OK", 0), 0u);
        EXPECT_EQ(pop.command("STAT"), "+OK 1 " + std::to_string(Second.size()) + "\r\n");
    }
    {
        LineClient pop(dovecot.address(), dovecot.port());
        pop.line();
        pop.command("USER ann");
        // Bo's password is refused for ann, so each password is checked against its own user.
        EXPECT_EQ(pop.command("PASS other").rfind("-ERR", 0), 0u);
    }
}

TEST(DovecotFixture, ListensOnAGivenLoopbackAddressAndPort)
{
    // The main window's tests need the fixed POP3 port on their own loopback address.
    if (::geteuid() != 0)
        GTEST_SKIP() << "port 110 needs root";
    DovecotFixture dovecot("127.0.0.5", 110);
    dovecot.addUser("ann", "pw");
    BREVKIG_START_DOVECOT(dovecot);
    EXPECT_EQ(dovecot.port(), 110);
    LineClient pop("127.0.0.5", 110);
    ASSERT_TRUE(pop.connected());
    EXPECT_EQ(pop.line().rfind("+OK", 0), 0u);
    dovecot.stop();
    LineClient after("127.0.0.5", 110);
    EXPECT_FALSE(after.connected());
}
