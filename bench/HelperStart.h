#pragma once

#include <chrono>
#include <string>

struct HelperStartTime
{
    double seconds = 0;
    // The processor time the helper has used by then, all its threads (/proc/<pid>/task/*/schedstat).
    double cpuSeconds = 0;
};

// The start of a check helper as the program starts one (check/HelperProcess: the helper program
// spawned with one end of a socket pair as its descriptor 3, and the program's Hello and an order sent
// at once), timed from the spawn until the helper's first frame, Hello, has been read and decoded at
// the other end. The helper is then killed: its order names no server. Raises std::runtime_error when
// the helper does not start, ends, sends anything but a Hello of this version first, or sends nothing
// within `bound`.
HelperStartTime timeHelperStart(const std::string& program, std::chrono::milliseconds bound);
