/*
 * Divides the processors this process may use between the program and its servers. split records
 * both sets in a function-local static and moves the calling thread onto the program's set, and
 * description renders both sets as ranges. OnServerCores moves the calling thread onto the
 * servers' set for its lifetime, then back onto the program's set rather than to whatever set the
 * thread had before. Until split has succeeded, made stays false, so description returns empty and
 * OnServerCores changes nothing.
 */
#include "bench/CoreSplit.h"

#include <sched.h>
#include <stdexcept>
#include <vector>

namespace coresplit
{
namespace
{
struct Split
{
    bool made = false;
    cpu_set_t program;
    cpu_set_t servers;
};

Split& theSplit()
{
    static Split split;
    return split;
}

std::string listOf(const cpu_set_t& set)
{
    std::string text;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        // Runs of neighbouring processors collapse into a range, so {2,3,4,7} becomes "2-4,7" and
        // a lone processor stays a single number.
        text += (text.empty() ? "" : ",") + std::to_string(cpu) +
                (last > cpu ? "-" + std::to_string(last) : std::string());
        cpu = last;
    }
    return text;
}

void onto(const cpu_set_t& set)
{
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("sched_setaffinity failed");
}
} // namespace

void split(int programCores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        throw std::runtime_error("sched_getaffinity failed");
    // At least one processor must be left for the servers: with 4 allowed, programCores 4 or 0
    // raises, and 3 gives one to the servers.
    if (programCores < 1 || CPU_COUNT(&allowed) <= programCores)
        throw std::runtime_error("--cores " + std::to_string(programCores) + " leaves no processor for the " +
                                 "servers: this process may use " + std::to_string(CPU_COUNT(&allowed)));
    Split& s = theSplit();
    CPU_ZERO(&s.program);
    CPU_ZERO(&s.servers);
    int given = 0;
    // Processors are dealt in ascending order: allowed {0,1,2,5} with programCores 2 gives the
    // program {0,1} and the servers {2,5}.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, given++ < programCores ? &s.program : &s.servers);
    onto(s.program);
    s.made = true;
}

std::string description()
{
    const Split& s = theSplit();
    return s.made ? listOf(s.program) + " | " + listOf(s.servers) : std::string();
}
} // namespace coresplit

OnServerCores::OnServerCores()
{
    const coresplit::Split& s = coresplit::theSplit();
    if (s.made)
        coresplit::onto(s.servers);
}

OnServerCores::~OnServerCores()
{
    const coresplit::Split& s = coresplit::theSplit();
    if (s.made)
        ::sched_setaffinity(0, sizeof s.program, &s.program);
}
