/*
 * Times main-window checks of many accounts behind delaying relays in front of one local Dovecot.
 * Three setups (one account, all accounts, and all but one plus a silent scripted peer in row 1)
 * each get a first check and a nothing-new check, with the setups' order rotated per run. One more
 * first check of all accounts is sampled for peak memory. Where a helper is given, its start is
 * then timed forked and spawned. Medians of all series are printed to stdout, each run's figures
 * to stderr, and any check that lists other than expected raises std::runtime_error.
 */
#include "bench/ManyAccountsBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/Account.h"
#include "bench/ClientCheck.h"
#include "bench/CoreSplit.h"
#include "bench/DelayRelay.h"
#include "bench/HelperStart.h"
#include "bench/Mailbox.h"
#include "bench/Median.h"
#include "bench/MemoryPeak.h"
#include "bench/WindowCheck.h"
#include "check/ForkServer.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/ScriptedPeer.h"

namespace
{
// SetupCount and CheckCount are the counts of the enums and size the series table, so a new setup
// or check must go before them and needs a name in kShort, names and goals.
enum Setup
{
    OneAccount,
    AllAccounts,
    WithSilent,
    SetupCount
};
enum Check
{
    First,
    NothingNew,
    CheckCount
};

// Zero-based index to user name: 0 gives "bench01" and 9 gives "bench10", within the 16-byte
// buffer for the 2 to 10 accounts allowed.
std::string userOf(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "bench%02d", i + 1);
    return name;
}

// One column per figure of TimedCheck, kept in step so the nth entry of each vector is from the
// same check.
struct Series
{
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    std::vector<double> childCpuSeconds;
    void add(const TimedCheck& run)
    {
        seconds.push_back(run.seconds);
        cpuSeconds.push_back(run.cpuSeconds);
        childCpuSeconds.push_back(run.childCpuSeconds);
    }
};

// Raises when a check lists other than the mailbox; `who` names the check in the message.
void expectLines(const TimedCheck& run, int lines, const std::string& who)
{
    if (run.lines != lines)
        throw std::runtime_error(who + " listed " + std::to_string(run.lines) + " of " +
                                 std::to_string(lines) + " messages");
}

// Dovecot starts anew, in the background, the mail processes that the last check's log-ins used: a
// pause lets it finish before the next timed check, so that no check waits for them or shares the
// processors with their start.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

// The executable behind a process, read from its /proc link; an empty string when the link cannot
// be read, as for a process that has already ended.
std::string executableOf(pid_t pid)
{
    std::error_code ec;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.string();
}

// Converts kibibytes to decimal megabytes: 1000 KiB gives 1.024 MB.
double megabytes(long kiB)
{
    return static_cast<double>(kiB) * 1024 / 1e6;
}
} // namespace

void runManyAccountsBench(const ManyAccountsOptions& o)
{
    // The silent setup puts one account in the first row of the Setup window, and all accounts
    // must fit its 10 rows.
    if (o.accounts < 2 || o.accounts > 10)
        throw std::runtime_error("--accounts takes 2 to 10: the Setup window has 10 rows");
    // Wall time expressed in round trips of the relay: 0.5 s at 20 ms gives "25.0"; with no delay
    // the column shows "-".
    const auto roundTrips = [&](double seconds) {
        char text[32] = "-";
        if (o.roundTripMs > 0)
            std::snprintf(text, sizeof text, "%.1f", seconds * 1000 / o.roundTripMs);
        return std::string(text);
    };

    // The servers run on processors of their own where the bench is split (--cores).
    std::optional<OnServerCores> onServers(std::in_place);
    // Port 110 only when running as root, otherwise 0 is passed to the fixture, whose chosen port
    // is read back through dovecot.port().
    DovecotFixture dovecot(o.address, geteuid() == 0 ? 110 : 0);
    // A log-in process and a mail process waiting for every account that logs in at once, and a spare.
    if (o.keepServerProcesses)
        dovecot.keepProcessesReady(o.accounts + 1);
    for (int i = 0; i < o.accounts; ++i) {
        dovecot.addUser(userOf(i), kBenchPassword);
        for (int n = 1; n <= o.messages; ++n)
            dovecot.addMessage(userOf(i), benchMessage(n));
    }
    std::string error;
    if (!dovecot.start(error))
        throw std::runtime_error("Dovecot does not start: " + error);
    // The OnServerCores scope covers only the server's start, so the timed checks below run
    // outside it.
    onServers.reset();
    // One check of every mailbox straight to the server first, so that its first reading of the
    // maildirs counts for none of the timed ones.
    for (int i = 0; i < o.accounts; ++i)
        expectLines(runClientCheck({o.address, dovecot.port(), userOf(i), kBenchPassword, {}}), o.messages,
                    "the untimed check of " + userOf(i));

    // Every relay is made inside its own OnServerCores scope, which ends when the relay has been
    // built, like the server's start above.
    const auto relay = [&](const std::string& address, std::uint16_t port) {
        DelayRelaySettings settings;
        settings.listenAddress = address;
        settings.serverAddress = address;
        settings.serverPort = port;
        settings.roundTrip = std::chrono::microseconds(o.roundTripMs * 1000);
        const OnServerCores relayCores;
        return std::make_unique<DelayRelay>(settings);
    };
    // The first `count` bench users, all reached through the same relay, so a window's accounts
    // share one delayed link.
    const auto accountsVia = [&](const DelayRelay& link, int count) {
        std::vector<BenchAccount> accounts;
        for (int i = 0; i < count; ++i)
            accounts.push_back({link.address(), link.port(), userOf(i), kBenchPassword, {}});
        return accounts;
    };

    Series series[SetupCount][CheckCount];
    const char* const kShort[SetupCount] = {"one", "all", "silent"};
    for (int i = 0; i < o.runs; ++i) {
        std::fprintf(stderr, "  %d accounts of %d messages, run %d:", o.accounts, o.messages, i + 1);
        for (int k = 0; k < SetupCount; ++k) {
            // Rotating the start by the run number lets each setup come first in turn: run 0 goes
            // one, all, silent; run 1 goes all, silent, one.
            const auto setup = static_cast<Setup>((k + i) % SetupCount);
            settle();
            // A relay of its own for every fresh window, as in the one-account run.
            const std::unique_ptr<DelayRelay> link = relay(o.address, dovecot.port());
            TimedCheck checks[CheckCount];
            // The silent account never lists, so the check runs until the other accounts' lines
            // are in: 10 accounts of 200 messages wait for 1800 lines.
            if (setup == WithSilent) {
                const int listed = (o.accounts - 1) * o.messages;
                // The scripted peer is started inside its own OnServerCores scope, which ends
                // before its relay is made.
                std::optional<OnServerCores> peerCores(std::in_place);
                ScriptedPeer silent(PeerScript().silence(), o.silentAddress);
                peerCores.reset();
                const std::unique_ptr<DelayRelay> quiet = relay(o.silentAddress, silent.port());
                std::vector<BenchAccount> accounts{
                    {quiet->address(), quiet->port(), "silent", "silent-secret", {}}};
                for (const BenchAccount& account : accountsVia(*link, o.accounts - 1))
                    accounts.push_back(account);
                WindowCheck window(accounts);
                // The shortened line deadline bounds how long the window waits on the silent
                // account.
                window.setLineDeadline(o.lineDeadlineMs);
                checks[First] = window.runUntilListed(listed);
                settle();
                checks[NothingNew] = window.runUntilListed(listed);
            } else {
                // One account or all of them; the silent setup was handled above, so it never
                // reaches here.
                const int count = setup == OneAccount ? 1 : o.accounts;
                WindowCheck window(accountsVia(*link, count));
                checks[First] = window.run();
                expectLines(checks[First], count * o.messages, std::string(kShort[setup]) + " (first check)");
                settle();
                checks[NothingNew] = window.run();
                expectLines(checks[NothingNew], count * o.messages,
                            std::string(kShort[setup]) + " (nothing new)");
            }
            // Indexed by setup, not by k, so each series gathers one setup's checks whatever order
            // the run took.
            for (int c = 0; c < CheckCount; ++c)
                series[setup][c].add(checks[c]);
            std::fprintf(stderr, " %s %.3f / %.3f s", kShort[setup], checks[First].seconds,
                         checks[NothingNew].seconds);
        }
        std::fprintf(stderr, "\n");
    }

    // The memory of one more first check of all the accounts, looked at every 2 ms: this process and
    // its children that run the helper program (not the server, which is a child of this process too).
    std::error_code ec;
    // canonical reports failure through ec and then yields an empty path, so the predicate below
    // matches no child and only this process is counted.
    const std::filesystem::path helper =
        o.helper.empty() ? std::filesystem::path() : std::filesystem::canonical(o.helper, ec);
    MemoryPeak::Peak memory;
    {
        settle();
        const std::unique_ptr<DelayRelay> link = relay(o.address, dovecot.port());
        WindowCheck window(accountsVia(*link, o.accounts));
        const std::string helperPath = helper.string();
        // Counts a child only when it runs the helper executable, which leaves Dovecot's processes
        // out of the figures.
        MemoryPeak peak([&](pid_t pid) { return !helperPath.empty() && executableOf(pid) == helperPath; },
                        std::chrono::milliseconds(2));
        expectLines(window.run(), o.accounts * o.messages, "the check measured for memory");
        memory = peak.stop();
    }

    // The start of a helper, many times in a row, forked from the fork server as the checks start them
    // (until the helper's connect call) and spawned as where no fork server runs (until its Hello); the
    // machine is otherwise as quiet as the checks had it.
    struct Starts
    {
        std::vector<double> seconds;
        std::vector<double> connect;
        std::vector<double> cpu;
        std::vector<double> connectCpu;
    };
    Starts forked;
    Starts spawned;
    if (!o.helper.empty()) {
        // The program's own fork-server setting is saved here and restored after both ways have
        // been timed.
        const bool forkedChecks = forkservers::enabled();
        for (const bool fork : {true, false}) {
            forkservers::setEnabled(fork);
            // Started before, as the program's runs between checks: a start times the fork alone.
            if (fork)
                forkservers::serverFor(o.helper);
            // Forked starts go first, then spawned, each startRuns times with a 10 s limit per
            // start.
            Starts& into = fork ? forked : spawned;
            for (int i = 0; i < o.startRuns; ++i) {
                const HelperStartTime started = timeHelperStart(o.helper, std::chrono::seconds(10), fork);
                into.seconds.push_back(started.seconds);
                into.connect.push_back(started.connectSeconds);
                into.cpu.push_back(started.cpuSeconds);
                into.connectCpu.push_back(started.connectCpuSeconds);
            }
        }
        forkservers::setEnabled(forkedChecks);
    }

    std::printf("Many accounts across a %d ms round trip: %d accounts of %d messages (a Dovecot user each, "
                "plain text, %s), one main window, hidden, medians of %d run%s\n",
                o.roundTripMs, o.accounts, o.messages,
                o.keepServerProcesses ? "its processes kept ready, one per account and a spare"
                                      : "its processes started for every connection",
                o.runs, o.runs == 1 ? "" : "s");
    std::printf("  %-62s %9s %12s %12s %12s %9s %6s\n", "", "wall (s)", "round trips", "window (s)",
                "helpers (s)", "÷ one", "goal");
    const std::string silentName =
        std::to_string(o.accounts - 1) + " accounts and a silent one in row 1, until listed";
    const std::string names[SetupCount] = {"one account", std::to_string(o.accounts) + " accounts",
                                           silentName};
    const char* const checkNames[CheckCount] = {"first check", "nothing new"};
    // Goals are ratios to one account's median of the same check; the one-account row shows none,
    // being its own reference.
    const char* const goals[CheckCount] = {"1.5", "1.2"};
    for (int s = 0; s < SetupCount; ++s)
        for (int c = 0; c < CheckCount; ++c) {
            const double seconds = median(series[s][c].seconds);
            // A zero median for one account prints a ratio of 0.00 rather than dividing by zero.
            const double one = median(series[OneAccount][c].seconds);
            const std::string name = names[s] + ": " + checkNames[c];
            std::printf("  %-62s %9.3f %12s %12.4f %12.4f %9.2f %6s\n", name.c_str(), seconds,
                        roundTrips(seconds).c_str(), median(series[s][c].cpuSeconds),
                        median(series[s][c].childCpuSeconds), one > 0 ? seconds / one : 0.0,
                        s == OneAccount ? "" : goals[c]);
        }
    // Compares the silent setup with the full setup directly, though the silent setup checks one
    // mailbox fewer.
    for (int c = 0; c < CheckCount; ++c) {
        const double all = median(series[AllAccounts][c].seconds);
        std::printf("  %s with the silent account ÷ %d accounts without it: %.2f\n", checkNames[c],
                    o.accounts, all > 0 ? median(series[WithSilent][c].seconds) / all : 0.0);
    }
    std::printf("  (the silent account's line deadline shortened to %.1f s; in use it is 120 s)\n",
                o.lineDeadlineMs / 1000.0);
    std::printf("Memory at its peak during a first check of %d accounts (%ld samples, every 2 ms):\n",
                o.accounts, memory.samples);
    std::printf("  this process:           %7.1f MB RSS %7.1f MB PSS\n", megabytes(memory.parent.rssKiB),
                megabytes(memory.parent.pssKiB));
    std::printf("  with its %2d helper%s:    %7.1f MB RSS %7.1f MB PSS (goal: 60 MB of PSS in all)\n",
                memory.mostChildren, memory.mostChildren == 1 ? " " : "s", megabytes(memory.all.rssKiB),
                megabytes(memory.all.pssKiB));
    // Empty when no helper was given or startRuns is 0; the line printed then speaks only of the
    // first case.
    if (forked.seconds.empty()) {
        std::printf("No check helper: the accounts are checked in this process, one after another.\n");
    } else {
        // Reached only with forked starts recorded, and spawned holds as many, so both vectors it
        // is applied to have entries.
        const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
        std::printf("Start of a check helper (%s), from the program's decision until its Hello is read, %zu "
                    "starts each way:\n",
                    o.helper.c_str(), forked.seconds.size());
        std::printf(
            "  forked from the fork server: median %.2f ms, worst %.2f ms; until its connect call: "
            "median %.2f ms (goal: 2 ms), worst %.2f ms; the helper's processor time until its Hello: "
            "median %.2f ms, worst %.2f ms; until its connect call: median %.2f ms\n",
            1000 * median(forked.seconds), 1000 * worst(forked.seconds), 1000 * median(forked.connect),
            1000 * worst(forked.connect), 1000 * median(forked.cpu), 1000 * worst(forked.cpu),
            1000 * median(forked.connectCpu));
        std::printf("  spawned (no fork server):    median %.2f ms, worst %.2f ms; the helper's processor "
                    "time until its Hello: median %.2f ms, worst %.2f ms\n",
                    1000 * median(spawned.seconds), 1000 * worst(spawned.seconds), 1000 * median(spawned.cpu),
                    1000 * worst(spawned.cpu));
    }
    std::fflush(stdout);
}
