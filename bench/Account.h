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
};

// What one timed check did.
struct CheckRun
{
    double seconds = 0;
    int lines = 0;         // message lines listed
    double cpuSeconds = 0; // processor time of the checking thread, where measured (0 = not measured)
};
