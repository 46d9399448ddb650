/*
 * Times one account's check across a delaying relay in front of a private Dovecot, for each
 * mailbox size and server kind, and prints medians beside a poplib reference. Each run opens a
 * fresh relay and WindowCheck per project side and makes four checks, in the order of kScenarios:
 * a first check, one with nothing new, one after kArriving messages are added, and one after a
 * restart. The added messages are taken out of the maildir after the third check, so every later
 * check and run sees the same mailbox. Figures are gathered per side and scenario, then the table
 * is printed once all sizes are done.
 */
#include "bench/LinkDelayBench.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "bench/Account.h"
#include "bench/ClientCheck.h"
#include "bench/CoreSplit.h"
#include "bench/DelayRelay.h"
#include "bench/Mailbox.h"
#include "bench/Median.h"
#include "bench/ReferenceClient.h"
#include "bench/WindowCheck.h"
#include "tests/support/common/DovecotFixture.h"

namespace
{
// Messages added before the third check; the scenario label "second check, 5 new" spells the same
// number out, so both must change together.
constexpr int kArriving = 5;

const char* const kScenarios[] = {"first check", "second check, nothing new", "second check, 5 new",
                                  "first check after a restart, nothing new"};
// Four, one per check a window makes; index c into ServerResult::window follows the order the
// checks are pushed.
constexpr std::size_t kScenarioCount = std::size(kScenarios);

struct Figures
{
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
};

// Throws when a check listed a count other than `messages`, naming `who` and both numbers.
void expectLines(const TimedCheck& run, int messages, const std::string& who)
{
    if (run.lines != messages)
        throw std::runtime_error(who + " listed " + std::to_string(run.lines) + " of " +
                                 std::to_string(messages) + " messages");
}

// Takes the messages added for one run out of the maildir again, wherever the server has moved them
// (new/ or cur/, with flags after a colon).
void removeMessages(const DovecotFixture& dovecot, const std::string& user,
                    const std::vector<std::string>& names)
{
    namespace fs = std::filesystem;
    // The server may have moved a delivered message from new/ to cur/, so both are searched.
    for (const char* sub : {"new", "cur"}) {
        // With the error code, a missing folder yields an empty iteration instead of throwing.
        std::error_code ec;
        // Paths are gathered first and removed only after the directory iteration has ended.
        std::vector<fs::path> doomed;
        for (const auto& entry : fs::directory_iterator(dovecot.folder() / "mail" / user / sub, ec)) {
            const std::string file = entry.path().filename().string();
            for (const std::string& name : names)
                if (file.substr(0, file.find(':')) == name)
                    doomed.push_back(entry.path());
        }
        for (const fs::path& path : doomed)
            fs::remove(path);
    }
}

struct ServerResult
{
    std::string server;
    // Per project side, per scenario.
    std::vector<std::vector<Figures>> window;
    // One value per reference run.
    Figures reference;
};

std::string describeServer(const std::string& server)
{
    // Any name other than "pipelining" is described as a server without PIPELINING.
    return server == "pipelining" ? "Dovecot (lists PIPELINING)" : "server without PIPELINING";
}

std::string describeSide(const std::string& side)
{
    return side == "shown" ? "main window, shown" : "main window, hidden";
}
} // namespace

void runLinkDelayBench(const LinkDelayOptions& o)
{
    // A time in round trips: what a check costs across any link, whatever its delay.
    const auto roundTrips = [&](double seconds) {
        // Stays "-" when no round trip is set; with 20 ms, 0.45 s prints as "22.5".
        char text[32] = "-";
        if (o.roundTripMs > 0)
            std::snprintf(text, sizeof text, "%.1f", seconds * 1000 / o.roundTripMs);
        return std::string(text);
    };
    std::vector<std::pair<int, std::vector<ServerResult>>> all;
    for (int messages : o.sizes) {
        // Port 110, as the main window's client uses it by default, needs root; elsewhere any free port
        // does. The relay listens on the same address, on a port of its own.
        DovecotFixture dovecot(o.address, geteuid() == 0 ? 110 : 0);
        if (o.keepServerProcesses)
            dovecot.keepProcessesReady();
        {
            // On the servers' processors where the bench is split (--cores).
            const OnServerCores serverCores;
            startBenchMailbox(dovecot, messages);
        }
        // One check straight to the server first, so that its first reading of the maildir counts for
        // none of the timed ones.
        expectLines(runClientCheck({o.address, dovecot.port(), kBenchUser, kBenchPassword, {}}), messages,
                    "the untimed check");

        std::vector<ServerResult> results;
        for (const std::string& server : o.servers) {
            // Every side and scenario starts with empty Figures, filled one run at a time below.
            ServerResult result{
                server,
                std::vector<std::vector<Figures>>(o.project.size(), std::vector<Figures>(kScenarioCount)),
                {}};
            // A relay of its own for every fresh window, so that nothing an earlier window's checks
            // remember, wherever it is kept, counts for the next first check: its port differs.
            const auto relay = [&] {
                DelayRelaySettings settings;
                settings.listenAddress = o.address;
                settings.serverAddress = o.address;
                settings.serverPort = dovecot.port();
                settings.roundTrip = std::chrono::microseconds(o.roundTripMs * 1000);
                // Only the name "no-pipelining" makes the relay drop PIPELINING; any other keeps
                // the server's reply.
                settings.dropPipelining = server == "no-pipelining";
                const OnServerCores relayCores;
                return std::make_unique<DelayRelay>(settings);
            };
            for (int i = 0; i < o.runs; ++i) {
                std::fprintf(stderr, "  %5d messages, %s, run %d:", messages, server.c_str(), i + 1);
                for (std::size_t k = 0; k < o.project.size(); ++k) {
                    // The starting side rotates with the run: with sides {shown, hidden}, run 0
                    // takes 0 then 1 and run 1 takes 1 then 0, so no side always goes first.
                    const std::size_t s = (k + static_cast<std::size_t>(i)) % o.project.size();
                    const std::string& side = o.project[s];
                    // Destroyed at the end of this side's run, together with the window that uses
                    // its port.
                    const std::unique_ptr<DelayRelay> link = relay();
                    WindowCheck window({o.address, link->port(), kBenchUser, kBenchPassword, {}});
                    window.setShown(side == "shown");
                    std::vector<TimedCheck> checks;
                    checks.push_back(window.run());
                    expectLines(checks.back(), messages, side + " (first check)");
                    checks.push_back(window.run());
                    expectLines(checks.back(), messages, side + " (nothing new)");
                    std::vector<std::string> arrived;
                    for (int n = 1; n <= kArriving; ++n)
                        arrived.push_back(dovecot.addMessage(kBenchUser, benchMessage(messages + n)));
                    // The added messages must leave the maildir even when the check throws, or the
                    // next run's counts would be off by kArriving.
                    try {
                        checks.push_back(window.run());
                    } catch (...) {
                        removeMessages(dovecot, kBenchUser, arrived);
                        throw;
                    }
                    removeMessages(dovecot, kBenchUser, arrived);
                    // Checked after the removal so that a wrong count still leaves the maildir as
                    // it was.
                    expectLines(checks.back(), messages + kArriving, side + " (5 new)");
                    // The program closed and started again on the same folder: the listing kept on disk
                    // holds every message still there.
                    window.restart();
                    checks.push_back(window.run());
                    // Expects the original count, since the five added messages were already
                    // removed.
                    expectLines(checks.back(), messages, side + " (after a restart)");
                    // c follows push order, which matches kScenarios: 0 first, 1 nothing new, 2
                    // five new, 3 after a restart.
                    for (std::size_t c = 0; c < checks.size(); ++c) {
                        result.window[s][c].seconds.push_back(checks[c].seconds);
                        result.window[s][c].cpuSeconds.push_back(checks[c].cpuSeconds);
                    }
                    std::fprintf(stderr, " %s %.3f / %.3f / %.3f / %.3f s", side.c_str(), checks[0].seconds,
                                 checks[1].seconds, checks[2].seconds, checks[3].seconds);
                }
                std::fprintf(stderr, "\n");
            }
            // One relay serves every reference run; each poplib check starts from nothing, so a
            // shared port changes nothing for it.
            const std::unique_ptr<DelayRelay> link = relay();
            for (const TimedCheck& run :
                 runReferenceChecks(o.reference, {o.address, link->port(), kBenchUser, kBenchPassword, {}},
                                    o.referenceRuns)) {
                expectLines(run, messages, "poplib");
                result.reference.seconds.push_back(run.seconds);
                result.reference.cpuSeconds.push_back(run.cpuSeconds);
                std::fprintf(stderr, "  %5d messages, %s, poplib: %.3f s\n", messages, server.c_str(),
                             run.seconds);
            }
            results.push_back(std::move(result));
        }
        all.emplace_back(messages, std::move(results));
    }

    std::printf("Check of one account across a %d ms round trip (a delaying relay on %s in front of Dovecot, "
                "plain text, its processes %s), medians of %d run%s; poplib: %d run%s per size and server "
                "(it remembers nothing, so every check of it is a first one)\n",
                o.roundTripMs, o.address.c_str(),
                o.keepServerProcesses ? "kept ready" : "started for every connection", o.runs,
                o.runs == 1 ? "" : "s", o.referenceRuns, o.referenceRuns == 1 ? "" : "s");
    for (const auto& [messages, results] : all) {
        for (const ServerResult& r : results) {
            // The median poplib wall time is the divisor for every row of this size and server.
            const double reference = median(r.reference.seconds);
            std::printf("%d messages, %-30s %22s %10s %12s %13s %10s\n", messages,
                        describeServer(r.server).c_str(), "", "wall (s)", "round trips", "processor (s)",
                        "÷ poplib");
            for (std::size_t s = 0; s < o.project.size(); ++s)
                for (std::size_t c = 0; c < kScenarioCount; ++c) {
                    const double seconds = median(r.window[s][c].seconds);
                    const std::string name = describeSide(o.project[s]) + ": " + kScenarios[c];
                    std::printf("  %-64s %10.3f %12s %13.4f %10.3f\n", name.c_str(), seconds,
                                roundTrips(seconds).c_str(), median(r.window[s][c].cpuSeconds),
                                reference > 0 ? seconds / reference : 0.0);
                }
            // The reference row divides by itself, so its ratio is printed as 1.0.
            std::printf("  %-64s %10.3f %12s %13.4f %10.3f\n", "poplib reference: any check", reference,
                        roundTrips(reference).c_str(), median(r.reference.cpuSeconds), 1.0);
        }
    }
    std::fflush(stdout);
}
