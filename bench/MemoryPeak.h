#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Resident memory of a process as /proc/<pid>/smaps_rollup gives it, in KiB: RSS counts every page
// the process has in memory, shared ones in full; PSS shares each page out among the processes that
// map it, so that PSS adds up across processes and RSS does not.
struct MemoryUse
{
    long rssKiB = 0;
    long pssKiB = 0;
};

// Nothing when the process is gone (or was never there).
std::optional<MemoryUse> memoryOf(pid_t pid);
// The calling process's children, from /proc/self/task/*/children (the children of all its threads),
// and their children (the helpers that a fork server forked).
std::vector<pid_t> childrenOfThisProcess();
// The processor time (user + system, in seconds) that the children of this process named `name` (as
// /proc/<pid>/stat gives it) have used so far, those that have ended but were not waited for yet
// included, and those that a child of theirs has waited for (a fork server's ended helpers); in steps
// of the kernel's clock tick.
double cpuSecondsOfChildren(const std::string& name);

// The peak memory of this process and of its children that `counts` picks (for example the helpers of
// a check, not the benchmark's server), looked at every `every` on a thread of its own from
// construction until stop().
class MemoryPeak
{
public:
    struct Peak
    {
        MemoryUse parent;     // this process at its own peak
        MemoryUse all;        // this process and the children counted, each figure at its peak sum
        int mostChildren = 0; // children counted at once, at most
        long samples = 0;
    };

    MemoryPeak(std::function<bool(pid_t)> counts, std::chrono::microseconds every);
    ~MemoryPeak();
    MemoryPeak(const MemoryPeak&) = delete;
    MemoryPeak& operator=(const MemoryPeak&) = delete;

    // Ends the sampling (at once) and gives the peaks.
    Peak stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
