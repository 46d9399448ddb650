#pragma once

#include <sys/resource.h>

// User + system processor time, in seconds, of the calling thread (RUSAGE_THREAD) or of the whole
// process (RUSAGE_SELF).
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
