// The scripted peer that the socket and POP3 tests stand on, driven by the socket component.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "net/Psock.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/ScriptedPeer.h"

namespace
{
// A client whose waits are bounded, so that a fault of the peer fails the test instead of hanging it.
class Client : public TPowersock
{
public:
    // Both waits are bounded, so a peer that never answers makes Connect or ReadLn fail instead of
    // blocking the test. Host and port come from the peer, so the client reaches its loopback
    // listener.
    explicit Client(const ScriptedPeer& peer)
    {
        TimeOut = 5000;
        ReadLnTimeOut = 5000;
        Host = peer.address();
        Port = peer.port();
    }
    // Returns what Transaction gives back for the line, which the tests compare with the peer's
    // reply including its CR LF. The reply argument is filled too but not used here.
    std::string command(const std::string& line)
    {
        std::string reply;
        return Transaction(line, reply);
    }
};
} // namespace

TEST(ScriptedPeer, EachConnectionPlaysItsScriptAndKeepsItsOwnTranscript)
{
    // Connection 0 plays the first script; connections 1 and 2 both play the second, because
    // connections beyond the list repeat the last script.
    ScriptedPeer peer({PeerScript().send("+OK first\r\n").expect("ONE").send("+OK\r\n"),
                       PeerScript().send("+OK later\r\n").expect("TWO").send("+OK\r\n")});
    for (const char* expected : {"first", "later", "later"}) {
        SCOPED_TRACE(expected);
        Client client(peer);
        client.Connect();
        std::string greeting;
        client.ReadLn(greeting);
        EXPECT_EQ(greeting, std::string("+OK ") + expected + "\r\n");
        // Only the first connection is sent ONE, so each expect() sees its own line and no
        // mismatch is recorded.
        client.command(std::string(expected) == "first" ? "ONE" : "TWO");
    }
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_EQ(peer.connections(), 3);
    EXPECT_EQ(peer.transcript(0), "ONE\r\n");
    EXPECT_EQ(peer.transcript(1), "TWO\r\n");
    // With no argument the transcripts are joined in the order the connections were accepted.
    EXPECT_EQ(peer.transcript(), "ONE\r\nTWO\r\nTWO\r\n");
    EXPECT_TRUE(peer.mismatches().empty());
}

TEST(ScriptedPeer, AnUnexpectedLineIsRecordedAndTheScriptGoesOn)
{
    ScriptedPeer peer(PeerScript().expect("USER bob").send("+OK\r\n").expect("PASS x").send("+OK\r\n"));
    Client client(peer);
    client.Connect();
    // The peer records "USER eve" as a mismatch but still sends its +OK, because expect() never
    // stops the script.
    EXPECT_EQ(client.command("USER eve"), "+OK\r\n");
    // Written with a bare LF so that the second expect() sees a different line end; the mismatch
    // text quotes the whole line received.
    client.Write("PASS x\n");
    std::string reply;
    client.ReadLn(reply);
    EXPECT_EQ(reply, "+OK\r\n");
    const auto mismatches = peer.mismatches();
    ASSERT_EQ(mismatches.size(), 2u);
    EXPECT_EQ(mismatches[0], "connection 0: expected \"USER bob\\r\\n\", got \"USER eve\\r\\n\"");
    EXPECT_EQ(mismatches[1], "connection 0: expected \"PASS x\\r\\n\", got \"PASS x\\n\"");
}

TEST(ScriptedPeer, TheReplyTablePrefersAnExactMatchAndCanEndTheConnection)
{
    // "TOP" comes before "TOP 1 0" in the table, yet "TOP 1 0" gets the exact entry. "TOP 2 0"
    // falls to the prefix entry, and "TOPS" gets the fallback, because a prefix match needs a
    // blank after the command.
    ScriptedPeer peer(PeerScript().replies(
        {{"TOP", "+OK any top\r\n"}, {"TOP 1 0", "+OK exact\r\n"}, {"QUIT", "+OK bye\r\n", PeerReply::Close}},
        "-ERR what\r\n"));
    Client client(peer);
    client.Connect();
    const struct
    {
        const char* command;
        const char* reply;
    } cases[] = {{"TOP 1 0", "+OK exact\r\n"},
                 {"TOP 2 0", "+OK any top\r\n"},
                 {"TOPS", "-ERR what\r\n"},
                 {"NOOP", "-ERR what\r\n"},
                 {"QUIT", "+OK bye\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(client.command(c.command), c.reply);
    }
    // The QUIT entry carries Close, so the peer ends the connection and counts it as finished.
    ASSERT_TRUE(peer.waitFinished());
    std::string more;
    // After the peer's close, reading on the client side throws ESockError.
    EXPECT_THROW(client.ReadLn(more), ESockError) << "the connection ends after QUIT";
}

TEST(ScriptedPeer, ListensOnAnyLoopbackAddressAndPortButNothingElse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "port 110 takes root";
    const auto peer = std::make_unique<ScriptedPeer>(PeerScript().send("+OK on 110\r\n"), "127.0.0.4", 110);
    EXPECT_EQ(peer->port(), 110);
    Client client(*peer);
    client.Connect();
    std::string greeting;
    client.ReadLn(greeting);
    EXPECT_EQ(greeting, "+OK on 110\r\n");

    // The peer accepts none of these: a routable address, the wildcard, a host name and the IPv6
    // loopback.
    for (const char* address : {"10.0.0.1", "0.0.0.0", "localhost", "::1"}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(ScriptedPeer(PeerScript(), address), std::runtime_error);
    }
}

TEST(ScriptedPeer, NotesWhichProcessConnectedThisOneOrAChild)
{
    // silence() keeps each connection open after the greeting, so the client's socket still exists
    // while it is looked up.
    ScriptedPeer peer(PeerScript().send("+OK\r\n").silence());
    EXPECT_EQ(peer.client(0).pid, 0) << "nothing before the first connection";
    peer.noteClients();
    {
        Client client(peer);
        client.Connect();
        // Waiting for the accept guarantees the lookup has been made before client(0) is read.
        ASSERT_TRUE(peer.waitConnections(1));
        EXPECT_EQ(peer.client(0).pid, ::getpid());
    }
    // A child (bash, with its /dev/tcp) connects and holds its socket until the test has looked.
    int go[2];
    // With O_CLOEXEC, the child keeps only the read end it dups onto standard input. Otherwise
    // bash would also hold the write end, and its read would never see end of file.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0); // the child keeps only its standard input
    const std::string connect =
        "exec 3<>/dev/tcp/" + peer.address() + "/" + std::to_string(peer.port()) + " && read -r line";
    const pid_t child = ::fork();
    // In the child, _exit(127) runs only if execl fails.
    if (child == 0) {
        ::dup2(go[0], 0);
        ::execl("/bin/bash", "bash", "-c", connect.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(go[0]);
    // The connection and its client are captured while the child still holds its socket. Only then
    // is the write end closed, which gives bash end of file so it exits.
    const bool connected = peer.waitConnections(2);
    const ClientProcess found = peer.client(1);
    ::close(go[1]);
    // The child is reaped before any ASSERT can return early, so it never outlives the test.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(connected);
    EXPECT_EQ(found.pid, child);
    EXPECT_EQ(found.parent, ::getpid());
    EXPECT_EQ(found.program, "bash");
}
