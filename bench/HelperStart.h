#pragma once

#include <chrono>
#include <string>

struct HelperStartTime
{
    double seconds = 0;
    // From the program's decision to start the helper until the helper's connection to its server is
    // accepted (the helper's connect call, on loopback); 0 when not asked for.
    double connectSeconds = 0;
    // The processor time the helper has used by its Hello, all its threads (its process CPU clock).
    double cpuSeconds = 0;
    // And by its connect call; 0 when not asked for.
    double connectCpuSeconds = 0;
};

// The start of a check helper as the program starts one (check/HelperProcess: the helper program
// spawned with one end of a socket pair as its descriptor 3, and the program's Hello and an order sent
// at once), timed from the spawn until the helper's first frame, Hello, has been read and decoded at
// the other end. With `untilConnect` the order names a listener of this process (127.0.0.1, a free
// port) and the time goes on until the helper's connection to it is accepted; else it names no server.
// The helper is then killed. Raises std::runtime_error when the helper does not start, ends, sends
// anything but a Hello of this version first, or sends nothing (or does not connect) within `bound`.
// It is forked or spawned as HelperProcess starts it (check/ForkServer).
HelperStartTime timeHelperStart(const std::string& program, std::chrono::milliseconds bound,
                                bool untilConnect = false);
