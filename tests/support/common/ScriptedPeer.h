#pragma once

// A tiny TCP server for tests: it listens on a loopback address, accepts connections one after
// another and plays a script on each, on a thread of its own (so it never depends on the client's
// event processing). It records every byte the client sends, per connection, for an exact comparison.
//
//     ScriptedPeer peer(PeerScript()
//                           .send("+OK ready\r\n")
//                           .expect("USER bob")
//                           .send("+OK\r\n")
//                           .replies({{"STAT", "+OK 2 320\r\n"}, {"QUIT", "+OK bye\r\n",
//                           PeerReply::Close}}));
//     client.Host = "127.0.0.1";
//     client.Port = peer.port();
//     ...
//     EXPECT_TRUE(peer.waitFinished());
//     EXPECT_EQ(peer.transcript(), "USER bob\r\nSTAT\r\nQUIT\r\n");
//     EXPECT_TRUE(peer.mismatches().empty());
//
// When a script has run out, the peer keeps the connection open and records what the client sends until
// the client closes it or the peer is destroyed. Only loopback addresses are accepted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/ClientProcess.h"

// One entry of a reply table: a line from the client matches `command` when it equals it, or begins
// with it followed by a blank ("USER" matches "USER bob"); the line end is not part of the match.
struct PeerReply
{
    enum After
    {
        Stay,  // keep serving
        Close, // close the connection (FIN) after the reply
        Reset  // reset the connection (RST) after the reply
    };
    std::string command;
    std::string reply; // bytes sent as they stand: put the line ends in
    After after = Stay;
};

class PeerScript
{
public:
    // Sends the bytes as they stand (one write, or one byte per write after oneByteChunks).
    PeerScript& send(std::string bytes);
    // Reads one line and checks that it is `line` followed by CR LF; a difference is recorded in
    // mismatches() and the script goes on.
    PeerScript& expect(std::string line);
    // Serves lines until the client closes: the first entry that matches a line sends its reply
    // (an exact match wins over a prefix match); a line that matches none gets `fallback`.
    PeerScript& replies(std::vector<PeerReply> table, std::string fallback = "-ERR unknown command\r\n");
    // Pauses the script.
    PeerScript& delay(std::chrono::milliseconds duration);
    // From here on, every send goes out one byte per write, with `gap` between the bytes.
    PeerScript& oneByteChunks(std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    // From here on, sends go out whole again.
    PeerScript& wholeChunks();
    // Closes the connection gracefully (a close in the middle of a reply: send a part, then close).
    PeerScript& close();
    // Resets the connection (SO_LINGER 0, so the client sees RST).
    PeerScript& reset();
    // Answers nothing more: records what comes until the client closes or the peer stops.
    PeerScript& silence();
    // Stops here, reading and sending nothing, until the test calls ScriptedPeer::release(); each
    // release lets one hold (of any connection) go on.
    PeerScript& hold();
    // Sends `line` over and over until `bytes` bytes have gone out (the last copy cut short), or the
    // client has closed: a server that floods the client. A client that stops reading holds it up.
    PeerScript& flood(std::string line, std::size_t bytes);
    // The server's side of a TLS handshake (TLS from here on, for sends and reads alike), with the
    // certificate chain and key in these PEM files. A failed handshake ends the script.
    PeerScript& tls(std::string certFile, std::string keyFile);

    struct Step;

private:
    friend class ScriptedPeer;
    std::vector<std::shared_ptr<const Step>> m_steps;
};

class ScriptedPeer
{
public:
    // Listens on address:port (port 0 picks a free one) and plays `script` on every connection.
    // Throws std::runtime_error when the address is not loopback or cannot be bound.
    explicit ScriptedPeer(PeerScript script, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
    // Connection i plays scripts[i]; connections beyond the list play the last script.
    explicit ScriptedPeer(std::vector<PeerScript> scripts, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
    // Stops the thread and closes every socket.
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::string& address() const { return m_address; }

    // Connections accepted so far.
    int connections() const;
    // Connections whose script has ended (see waitFinished); never waits.
    int finished() const;
    // Bytes the peer has sent so far, on all connections.
    std::size_t sent() const;
    // Bytes the client sent on connection i, exactly; -1: all connections, one after another.
    std::string transcript(int connection = -1) const;
    // Differences found by expect(), one text each ("connection 0: expected ..., got ...").
    std::vector<std::string> mismatches() const;
    // Lets one held script go on (see PeerScript::hold).
    void release();

    // From here on, the process that holds the client's end of each connection is found as the
    // connection is accepted (before connections() counts it): whether the program or a helper it
    // started connected.
    void noteClients() { m_noteClients = true; }
    // Connection i's client, as noteClients found it; nothing found before noteClients.
    ClientProcess client(int connection) const;

    // The waits below block the calling thread: use them once the client needs no more event
    // processing for the peer to get there (a client waiting in its own loop can be polled instead).
    //
    // Waits (at most `bound`) until `count` connections have ended: the script closed or reset it, or
    // the client closed it. True when they have.
    bool waitFinished(int count = 1, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Waits (at most `bound`) until `count` connections have been accepted.
    bool waitConnections(int count = 1, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Waits (at most `bound`) until the client has sent at least `bytes` bytes in all.
    bool waitReceived(std::size_t bytes, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

private:
    struct Shared;
    void run();
    void serve(int fd, const PeerScript& script, int index);

    std::string m_address;
    std::uint16_t m_port = 0;
    std::vector<PeerScript> m_scripts;
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_noteClients = false;
    std::thread m_thread;
};
