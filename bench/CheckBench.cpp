// The check benchmark: the program's check of one account against a private Dovecot on loopback, side
// by side with a plain blocking POP3 client (Python's poplib) listing the same messages one command at
// a time (TOP n 0 and LIST n for each), for mailboxes of several sizes; then the processor time that a
// wait for a silent server costs. Every check of the program's side is a first check: every header is
// fetched.
//
//     brevkig_bench [--messages 100,1000] [--runs 9] [--silent 10] [--address 127.0.0.50]
//                   [--project hidden,shown,client] [--reference bench/poplib_reference.py]
//                   [--security plain,tls]
//     brevkig_bench --rtt 20 [--messages 200,1000] [--runs 3] [--project hidden,shown]
//                   [--server pipelining,no-pipelining | --no-pipelining] [--reference-runs 1]
//                   [--silent 10] [--dovecot kept|per-connection] [--part one,many]
//                   [--accounts 10] [--helper build-bench/app/brevkig-check] [--start-runs 100] ...
//     either, with --helpers forked|spawned (the checks' helpers from the fork server, or spawned as
//     where none runs) and --cores N: the program and its helpers on N processors, the servers (Dovecot, the
//     relays, the scripted peers of the many accounts' part) on the others (bench/CoreSplit.h)
//
// With tls, the account is pop3s:// (port 995 as root) with a certificate made for the run, and the
// reference speaks POP3_SSL.
//
// The program's side, each timed from the call until it returns:
//   hidden  the main window's check (Button1Click) with the window hidden, as after start-up and as
//           the timed check runs;
//   shown   the same with the window on screen (offscreen), repainting its list as lines come;
//   client  the POP3 client alone with the window's exchanges, without the window's list.
// Every run times each of them and the reference once, in turn, so that a change of load on the
// machine falls on all of them alike.
//
// With --rtt MS the checks go across a simulated network instead (bench/LinkDelayBench.h): plain text,
// through a relay that delays each direction by half the round trip, the first check of a fresh
// window, two more of the same window after it, and the first check after the windows were made anew
// in the same folder (a restart), against Dovecot with and without PIPELINING (--part one); then
// many accounts in one window, one account and a silent server beside them, the memory of the
// program and its check helpers, and the start of a helper (--part many, bench/ManyAccountsBench.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/Account.h"
#include "bench/ClientCheck.h"
#include "bench/CoreSplit.h"
#include "bench/LinkDelayBench.h"
#include "bench/Mailbox.h"
#include "bench/ManyAccountsBench.h"
#include "bench/Median.h"
#include "bench/OptionText.h"
#include "bench/ReferenceClient.h"
#include "bench/SilentWait.h"
#include "bench/WindowCheck.h"
#include "check/CheckHelper.h"
#include "check/ForkServer.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/main/HeadlessApp.h"

namespace
{
struct Options
{
    std::vector<int> sizes{100, 1000};
    int runs = 9;
    int silentSeconds = 10;
    std::string address = "127.0.0.50";
    std::vector<std::string> project{"hidden", "shown", "client"};
    std::string reference = "bench/poplib_reference.py";
    std::vector<std::string> security{"plain", "tls"};
    // Set by --rtt: the checks across a simulated network instead of the loopback figures, of one
    // account and of many (either may be left out).
    std::optional<LinkDelayOptions> linkDelay;
    std::optional<ManyAccountsOptions> manyAccounts;
    // --cores: the processors of the program and its helpers; 0, all of them, beside the servers.
    int cores = 0;
    // --helpers spawned: every helper spawned, as where no fork server runs (the checks' figures).
    bool spawned = false;
};

// Across the simulated network the defaults are other ones: those checks take seconds, not
// milliseconds, while nothing is remembered yet.
Options withLinkDelay(Options o, LinkDelayOptions delayed, ManyAccountsOptions many,
                      const std::vector<std::string>& parts, const std::set<std::string>& given)
{
    delayed.address = o.address;
    delayed.reference = o.reference;
    if (given.count("--messages"))
        delayed.sizes = o.sizes;
    if (given.count("--runs"))
        delayed.runs = o.runs;
    if (given.count("--project"))
        delayed.project = o.project;
    if (given.count("--security") && o.security != std::vector<std::string>{"plain"})
        throw std::runtime_error("the checks across --rtt are plain text only");
    if (delayed.roundTripMs < 0 || delayed.runs < 1 || delayed.referenceRuns < 1 || delayed.sizes.empty() ||
        delayed.project.empty() || delayed.servers.empty())
        throw std::runtime_error("nothing to run");
    for (const std::string& side : delayed.project)
        if (side != "hidden" && side != "shown")
            throw std::runtime_error("with --rtt, --project takes hidden and shown: the second checks are "
                                     "the main window's");
    for (const std::string& server : delayed.servers)
        if (server != "pipelining" && server != "no-pipelining")
            throw std::runtime_error("--server takes pipelining and no-pipelining");
    many.roundTripMs = delayed.roundTripMs;
    many.address = o.address;
    many.runs = delayed.runs;
    many.keepServerProcesses = delayed.keepServerProcesses;
    // The helper that the window's checks start (the build tree's, unless --helper names another).
    if (given.count("--helper"))
        checkhelper::setProgram(many.helper);
    many.helper = checkhelper::program();
    if (many.startRuns < 1)
        throw std::runtime_error("nothing to run");
    for (const std::string& part : parts) {
        if (part == "one")
            o.linkDelay = delayed;
        else if (part == "many")
            o.manyAccounts = many;
        else
            throw std::runtime_error("--part takes one and many");
    }
    return o;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    LinkDelayOptions delayed;
    ManyAccountsOptions many;
    std::vector<std::string> parts{"one", "many"};
    std::set<std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // The one option without a value: the server without PIPELINING only.
        if (name == "--no-pipelining") {
            given.insert("--server");
            delayed.servers = {"no-pipelining"};
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + name);
        const std::string value = argv[++i];
        given.insert(name);
        if (name == "--messages") {
            o.sizes.clear();
            for (const std::string& size : splitAtCommas(value))
                o.sizes.push_back(std::stoi(size));
        } else if (name == "--runs") {
            o.runs = std::stoi(value);
        } else if (name == "--silent") {
            o.silentSeconds = std::stoi(value);
        } else if (name == "--address") {
            o.address = value;
        } else if (name == "--project") {
            o.project = splitAtCommas(value);
        } else if (name == "--reference") {
            o.reference = value;
        } else if (name == "--security") {
            o.security = splitAtCommas(value);
        } else if (name == "--rtt") {
            delayed.roundTripMs = std::stoi(value);
        } else if (name == "--server") {
            delayed.servers = splitAtCommas(value);
        } else if (name == "--reference-runs") {
            delayed.referenceRuns = std::stoi(value);
        } else if (name == "--dovecot") {
            if (value != "kept" && value != "per-connection")
                throw std::runtime_error("--dovecot takes kept or per-connection");
            delayed.keepServerProcesses = value == "kept";
        } else if (name == "--part") {
            parts = splitAtCommas(value);
        } else if (name == "--accounts") {
            many.accounts = std::stoi(value);
        } else if (name == "--helper") {
            many.helper = value;
        } else if (name == "--start-runs") {
            many.startRuns = std::stoi(value);
        } else if (name == "--cores") {
            o.cores = std::stoi(value);
        } else if (name == "--helpers") {
            if (value != "forked" && value != "spawned")
                throw std::runtime_error("--helpers takes forked and spawned");
            o.spawned = value == "spawned";
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    // The main window's checks run in a temporary current folder.
    o.reference = std::filesystem::absolute(o.reference).string();
    if (given.count("--rtt"))
        return withLinkDelay(o, delayed, many, parts, given);
    for (const char* name :
         {"--server", "--reference-runs", "--dovecot", "--part", "--accounts", "--helper", "--start-runs"})
        if (given.count(name))
            throw std::runtime_error(std::string(name) + " goes with --rtt");
    for (const std::string& kind : o.security)
        if (kind != "plain" && kind != "tls")
            throw std::runtime_error("--security takes plain and tls");
    if (o.runs < 1 || o.sizes.empty() || o.project.empty() || o.security.empty())
        throw std::runtime_error("nothing to run");
    for (const std::string& side : o.project)
        if (side != "hidden" && side != "shown" && side != "client")
            throw std::runtime_error("--project takes hidden, shown and client");
    return o;
}

const char* describe(const std::string& side)
{
    if (side == "hidden")
        return "main window, hidden (as started)";
    if (side == "shown")
        return "main window, shown";
    return "POP3 client alone";
}

// The medians of one contestant's runs.
struct Result
{
    std::string name;
    double seconds = 0;
    double cpuSeconds = 0;
};

Result summarise(const std::string& name, const std::vector<TimedCheck>& runs)
{
    std::vector<double> seconds;
    std::vector<double> cpu;
    for (const TimedCheck& run : runs) {
        seconds.push_back(run.seconds);
        cpu.push_back(run.cpuSeconds);
    }
    return {name, median(seconds), median(cpu)};
}

void expectLines(const TimedCheck& run, int messages, const std::string& who)
{
    if (run.lines != messages)
        throw std::runtime_error(who + " listed " + std::to_string(run.lines) + " of " +
                                 std::to_string(messages) + " messages");
}

std::vector<Result> benchSize(const Options& o, int messages, bool tls)
{
    // Port 110, as the main window's client uses it, needs root; elsewhere any free port does.
    DovecotFixture dovecot(o.address, geteuid() == 0 ? 110 : 0);
    QTemporaryDir certificateFolder;
    std::unique_ptr<TestCertificates> certificates;
    if (tls) {
        certificates = std::make_unique<TestCertificates>(certificateFolder.path().toStdString());
        const TestCertificates::Server cert = certificates->server("bench", o.address);
        dovecot.enableTls(cert.certFile, cert.keyFile, geteuid() == 0 ? 995 : 1995);
        ::setenv("SSL_CERT_FILE", certificates->caFile().c_str(), 1);
    }
    startBenchMailbox(dovecot, messages);
    const BenchAccount account{o.address, tls ? dovecot.tlsPort() : dovecot.port(), kBenchUser,
                               kBenchPassword, tls ? certificates->caFile() : std::string()};
    std::vector<std::string> sides = o.project;
    sides.push_back("poplib");
    auto check = [&](const std::string& side) {
        TimedCheck run;
        if (side == "poplib") {
            run = runReferenceChecks(o.reference, account, 1).at(0);
        } else if (side == "client") {
            run = runClientCheck(account);
        } else {
            // A window of its own for every check: a window remembers what it listed, and these are
            // first checks, every message fetched.
            WindowCheck window(account);
            window.setShown(side == "shown");
            run = window.run();
        }
        expectLines(run, messages, side);
        return run;
    };

    // One untimed check each first, so that the server's first reading of the maildir counts for none.
    for (const std::string& side : sides)
        check(side);
    std::vector<std::vector<TimedCheck>> runs(sides.size());
    for (int i = 0; i < o.runs; ++i) {
        std::fprintf(stderr, "  %5d messages, run %d:", messages, i + 1);
        // Each run starts with another side, so that none always follows the same one.
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t s = (k + static_cast<std::size_t>(i)) % sides.size();
            runs[s].push_back(check(sides[s]));
            std::fprintf(stderr, " %s %.4f s (%.4f s cpu)", sides[s].c_str(), runs[s].back().seconds,
                         runs[s].back().cpuSeconds);
        }
        std::fprintf(stderr, "\n");
    }
    std::vector<Result> results;
    for (std::size_t s = 0; s < sides.size(); ++s)
        results.push_back(summarise(sides[s], runs[s]));
    return results;
}

void printSilentWait(const Options& o)
{
    if (o.silentSeconds <= 0)
        return;
    const SilentWaitCost cost = measureSilentWait(o.address, o.silentSeconds);
    std::printf("Waiting %.1f s for a reply from a silent server (%s):\n", cost.wallSeconds,
                cost.outcome.c_str());
    std::printf("  program thread: %.4f s processor time (user + system) = %.3f%% of one core\n",
                cost.threadCpuSeconds, 100 * cost.threadCpuSeconds / cost.wallSeconds);
    std::printf("  whole process:  %.4f s processor time (user + system) = %.3f%% of one core\n",
                cost.processCpuSeconds, 100 * cost.processCpuSeconds / cost.wallSeconds);
}

int run(const Options& o)
{
    forkservers::setEnabled(!o.spawned);
    if (o.cores > 0) {
        coresplit::split(o.cores);
        std::printf("On processors %s (the program and its helpers | the servers)\n",
                    coresplit::description().c_str());
    }
    if (o.linkDelay || o.manyAccounts) {
        if (o.linkDelay)
            runLinkDelayBench(*o.linkDelay);
        if (o.manyAccounts)
            runManyAccountsBench(*o.manyAccounts);
        printSilentWait(o);
        return 0;
    }
    std::vector<std::vector<Result>> all;
    std::vector<std::pair<int, std::string>> labels;
    for (int messages : o.sizes) {
        for (const std::string& kind : o.security) {
            all.push_back(benchSize(o, messages, kind == "tls"));
            labels.emplace_back(messages, kind == "tls" ? "TLS" : "plain");
        }
    }

    std::printf("Check of one account on loopback (Dovecot on %s), medians of %d runs\n", o.address.c_str(),
                o.runs);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::vector<Result>& results = all[i];
        const double reference = results.back().seconds;
        std::printf("%d messages, %-5s %17s %10s %12s %10s\n", labels[i].first, labels[i].second.c_str(), "",
                    "wall (s)", "processor (s)", "÷ poplib");
        for (const Result& r : results)
            std::printf("  %-38s %10.4f %12.4f %10.2f\n",
                        r.name == "poplib" ? "poplib reference" : describe(r.name), r.seconds, r.cpuSeconds,
                        reference > 0 ? r.seconds / reference : 0.0);
    }
    std::fflush(stdout);
    printSilentWait(o);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // A box would wait for a user who is not there.
    HeadlessApp headless(argc, argv, [](const DialogRecord& box) {
        std::fprintf(stderr, "box: %s\n", box.text.c_str());
        return IDOK;
    });
    int result = 1;
    try {
        result = run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig_bench: %s\n", e.what());
    }
    return result;
}
