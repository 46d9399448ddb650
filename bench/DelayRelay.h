#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// A TCP relay on loopback that stands for a network link with a round-trip time: it listens on a
// loopback address, and for every connection it accepts it connects to the real server and forwards
// the bytes both ways, each way held back for half the round trip, in order and otherwise as fast as
// loopback carries them. All of it runs on a thread of its own, which wakes when bytes arrive or when
// held-back bytes fall due.
//
// With dropPipelining the relay plays a server that does not pipeline: from the server's reply to
// CAPA it removes the capability line PIPELINING (in any case) and nothing else. For that it follows
// the POP3 exchange in plain text (which command each reply answers, and where a multi-line reply
// ends); a connection that turns to TLS with STLS is closed, as its capabilities could no longer be
// changed.
struct DelayRelaySettings
{
    std::string listenAddress = "127.0.0.1";
    std::uint16_t listenPort = 0; // 0: any free port of the address
    std::string serverAddress = "127.0.0.1";
    std::uint16_t serverPort = 110;
    std::chrono::microseconds roundTrip{20000};
    bool dropPipelining = false;
};

class DelayRelay
{
public:
    // Listens at once; raises std::runtime_error when the address cannot be used (loopback only).
    explicit DelayRelay(const DelayRelaySettings& settings);
    // Stops the thread and closes every connection.
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    const std::string& address() const;
    std::uint16_t port() const;
    // The round trips that clients have waited for so far, on all connections: the times the server's
    // bytes reached a client that had sent since they last did. Commands pipelined before their answers
    // come cost one with the first; a client's last bytes that nothing answers (a TLS close) none.
    int roundTrips() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
