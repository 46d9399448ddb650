/*
 * Reads the memory and processor time of this process and its children from /proc, and samples
 * peak memory on a thread of its own. memoryOf parses one process's smaps_rollup, and
 * childrenOfThisProcess gathers children and grandchildren from the task directories. MemoryPeak's
 * thread combines both on every sample and keeps running maxima under a mutex that it shares with
 * stop(). stop() sets the flag, wakes the thread and joins it.
 */
#include "bench/MemoryPeak.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// A pid with no /proc entry gives a file that cannot be opened, and so nothing.
std::optional<MemoryUse> memoryOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in)
        return std::nullopt;
    MemoryUse use;
    bool any = false;
    std::string name;
    long kiB = 0;
    std::string unit;
    // Lines such as "Rss:    123456 kB"; the first line names the mapping range and is skipped as
    // it does not read as a name and a number.
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> name >> kiB))
            continue;
        if (name == "Rss:") {
            use.rssKiB = kiB;
            any = true;
        } else if (name == "Pss:") {
            use.pssKiB = kiB;
        }
    }
    // A process that has exited but was not waited for yet has an empty file.
    if (!any)
        return std::nullopt;
    return use;
}

namespace
{
// Reads the children file of each thread of `process` ("self" or a pid). When the task directory
// cannot be listed, as for a process that is gone, the error code makes the iterator an empty
// range and the result is empty.
std::vector<pid_t> childrenOf(const std::string& process)
{
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + process + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid)
            children.push_back(pid);
    }
    return children;
}
} // namespace

std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> children = childrenOf("self");
    // The helpers forked by the program's fork server are the server's children.
    const std::size_t direct = children.size();
    // Only the direct children found first are looked into, so the search goes two levels deep and
    // no further. The count is taken before the loop because the loop appends to the same vector.
    for (std::size_t i = 0; i < direct; ++i)
        for (const pid_t grandchild : childrenOf(std::to_string(children[i])))
            children.push_back(grandchild);
    // Sorting and then unique give each pid once.
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    return children;
}

double cpuSecondsOfChildren(const std::string& name)
{
    // Ticks per second. With 100, a utime of 250 and an stime of 50 give 3.0 s.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (const pid_t child : childrenOfThisProcess()) {
        std::ifstream in("/proc/" + std::to_string(child) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold blanks, so the fields are counted after its
        // closing parenthesis; utime and stime are fields 14 and 15.
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            stat.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // Skips fields 3 to 13 so that the next read gets utime. A short line ends the skip early,
        // and the reads after it fail and add nothing.
        for (int i = 3; i <= 13 && fields >> field; ++i) {
        }
        long user = 0;
        long system = 0;
        // A fork server's reaped children: fields 16 and 17.
        long childrenUser = 0;
        long childrenSystem = 0;
        if (fields >> user >> system)
            seconds += static_cast<double>(user + system) / tick;
        if (fields >> childrenUser >> childrenSystem)
            seconds += static_cast<double>(childrenUser + childrenSystem) / tick;
    }
    return seconds;
}

struct MemoryPeak::State
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    Peak peak;
    std::thread thread;
};

// State lives on the heap, so the reference the thread holds stays valid for the object's life.
// The destructor's stop() joins the thread before State is freed.
MemoryPeak::MemoryPeak(std::function<bool(pid_t)> counts, std::chrono::microseconds every)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.thread = std::thread([&state, counts = std::move(counts), every] {
        const pid_t self = ::getpid();
        std::unique_lock lock(state.mutex);
        // At least one look, however soon the sampling is stopped.
        for (;;) {
            // The lock is released while /proc is read, so stop() can set its flag without waiting
            // for a sample to end.
            lock.unlock();
            const MemoryUse parent = memoryOf(self).value_or(MemoryUse{});
            MemoryUse all = parent;
            int children = 0;
            for (const pid_t child : childrenOfThisProcess()) {
                if (!counts(child))
                    continue;
                if (const std::optional<MemoryUse> use = memoryOf(child)) {
                    all.rssKiB += use->rssKiB;
                    all.pssKiB += use->pssKiB;
                    ++children;
                }
            }
            lock.lock();
            Peak& peak = state.peak;
            peak.parent.rssKiB = std::max(peak.parent.rssKiB, parent.rssKiB);
            peak.parent.pssKiB = std::max(peak.parent.pssKiB, parent.pssKiB);
            // One sample's sums are compared, so `all` is the highest total seen at one moment,
            // not the sum of each process's own peak.
            peak.all.rssKiB = std::max(peak.all.rssKiB, all.rssKiB);
            peak.all.pssKiB = std::max(peak.all.pssKiB, all.pssKiB);
            peak.mostChildren = std::max(peak.mostChildren, children);
            ++peak.samples;
            // Waits `every`, or until stop() sets the flag. With the flag already set, the
            // predicate holds at once and the loop ends after this sample.
            if (state.wake.wait_for(lock, every, [&] { return state.stopping; }))
                break;
        }
    });
}

MemoryPeak::~MemoryPeak()
{
    stop();
}

// A second call, such as the destructor's after an explicit stop(), finds the thread no longer
// joinable and returns the same peaks.
MemoryPeak::Peak MemoryPeak::stop()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_state->thread.joinable())
        m_state->thread.join();
    return m_state->peak;
}
