#pragma once

// Loopback endpoints that misbehave at the TCP level, for connect failures in tests.

#include <cstdint>
#include <string>
#include <vector>

// A port on 127.0.0.1 that refuses every connection: bound for the object's life, never listening.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A listener on a loopback address whose accept queue is full and never emptied, so the handshake of any
// further connect never completes: the client's connect stays under way, as at an address that nobody
// answers. By default on a fresh port of 127.0.0.1; the main window's client needs a given address and
// port (110). Throws std::runtime_error when the address is not loopback or cannot be bound.
class StalledListener
{
public:
    StalledListener();
    StalledListener(const std::string& address, std::uint16_t port);
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    std::uint16_t m_port = 0;
};

// A listener on 127.0.0.1 that the test drives by hand: resetAccepted() takes the next connection off
// the queue and resets it at once, so a client sees its handshake complete and then the reset, both
// before its own event loop has run.
class ResettingListener
{
public:
    ResettingListener();
    ~ResettingListener();
    ResettingListener(const ResettingListener&) = delete;
    ResettingListener& operator=(const ResettingListener&) = delete;
    std::uint16_t port() const { return m_port; }
    // Waits up to a few seconds for a connection; false when none came.
    bool resetAccepted();

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
};
