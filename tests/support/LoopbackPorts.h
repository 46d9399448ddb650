#pragma once

// Loopback endpoints that misbehave at the TCP level, for connect failures in tests.

#include <cstdint>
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

// A listener on 127.0.0.1 whose accept queue is full and never emptied, so the handshake of any further
// connect never completes: the client's connect stays under way.
class StalledListener
{
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    std::uint16_t m_port = 0;
};
