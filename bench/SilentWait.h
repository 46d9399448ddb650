#pragma once

#include <string>

// What a line read costs while the server stays silent.
struct SilentWaitCost
{
    double wallSeconds = 0;
    double threadCpuSeconds = 0;  // user + system time of the program's (GUI) thread
    double processCpuSeconds = 0; // the same for the whole process, the silent peer's thread included
    std::string outcome;          // how the read ended
};

// Connects the project's socket component to a peer on `address` that greets and then says nothing,
// and measures one ReadLn that waits `seconds` for a reply before its deadline ends it.
SilentWaitCost measureSilentWait(const std::string& address, int seconds);
