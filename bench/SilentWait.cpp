/*
 * Measures what one line read on the socket component costs while a peer greets and then stays
 * silent. The greeting is read and checked first, so that the timed read waits on silence alone.
 * Thread CPU, process CPU and wall time are taken just around that read, and the message of the
 * exception that ends it becomes the outcome.
 */
#include "bench/SilentWait.h"

#include <chrono>
#include <stdexcept>

#include "net/Psock.h"
#include "tests/support/common/CpuTime.h"
#include "tests/support/common/ScriptedPeer.h"

SilentWaitCost measureSilentWait(const std::string& address, int seconds)
{
    ScriptedPeer peer(PeerScript().send("+OK ready\r\n").silence(), address);
    TPowersock sock;
    sock.Host = address;
    sock.Port = peer.port();
    // The deadline is in milliseconds, so 5 seconds gives 5000.
    sock.ReadLnTimeOut = seconds * 1000;
    sock.Connect();
    std::string line;
    sock.ReadLn(line);
    if (line != "+OK ready\r\n")
        throw std::runtime_error("unexpected greeting from the silent peer");

    SilentWaitCost cost;
    const double thread0 = cpuSeconds(RUSAGE_THREAD);
    const double process0 = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    try {
        sock.ReadLn(line);
        cost.outcome = "a line arrived";
    } catch (const Exception& e) {
        // A read that its deadline ends raises here.
        cost.outcome = e.Message();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    cost.threadCpuSeconds = cpuSeconds(RUSAGE_THREAD) - thread0;
    cost.processCpuSeconds = cpuSeconds(RUSAGE_SELF) - process0;
    cost.wallSeconds = wall.count();
    return cost;
}
