#pragma once

#include <cstdint>
#include <string>

// The benchmark's mailbox on its private server.
struct BenchAccount
{
    std::string host;
    std::uint16_t port = 110;
    std::string user;
    std::string password;
    // Set for TLS from the first byte: the CA that signed the server's certificate.
    std::string caFile;
    // The account's Server cell. It names the port, so that each account of a window may have a server
    // of its own (the client's own port setting is one for all of them).
    std::string cell() const
    {
        return (caFile.empty() ? "" : "pop3s://") + host + ":" + std::to_string(port);
    }
};

// What one timed check did.
struct TimedCheck
{
    double seconds = 0;
    int lines = 0;         // message lines listed
    double cpuSeconds = 0; // processor time of the checking thread, where measured (0 = not measured)
    // Processor time of the check's helper processes, if any.
    double childCpuSeconds = 0;
};
