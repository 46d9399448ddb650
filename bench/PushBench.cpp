// The push benchmark (scripts/bench --push): how soon mail delivered to an IMAP account with a watch
// is announced, and what the watches cost at rest. Against a private Dovecot (IMAP over TLS, a test CA)
// with the real windows (offscreen) and a stand-in notification server on a private session bus (run it
// under dbus-run-session, as scripts/bench does):
//   push    a message delivered into the maildir, timed until the "Ny post" notification reaches the
//           stand-in server, over --runs deliveries; beside it a bare IDLE client (idle_reference.py)
//           gives the time until the server's own EXISTS. On loopback and, for each --rtt, across the
//           delaying relay (both clients through it).
//   pop3    the same delivery to a POP3 row checked by the timer at its shortest interval (5 s).
//   idle    --accounts watches at rest for --idle-minutes: the sum of the watches' PSS, the program's,
//           and the processor time of both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/DelayRelay.h"
#include "bench/Median.h"
#include "bench/MemoryPeak.h"
#include "bench/OptionText.h"
#include "gui/Unit1.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/main/HeadlessApp.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/windows/RunningWindows.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
// Dovecot, the relay and both clients share one loopback address and are told apart by port only.
constexpr char kAddress[] = "127.0.0.52";
// Dovecot's TLS port; the relay takes 993 in front of it.
constexpr std::uint16_t kImapsPort = 994;
constexpr char kUser[] = "ann";
constexpr char kPassword[] = "hemmelig";

// Defaults of the command line. --rtt and --part take comma lists that replace rtts and parts
// rather than add to them.
struct Options
{
    int runs = 20;
    int pop3Runs = 20;
    std::vector<int> rtts = {20};
    int accounts = 10;
    double idleMinutes = 10;
    std::vector<std::string> parts = {"push", "pop3", "idle"};
    std::string reference = "bench/idle_reference.py";
};

// Every option takes the next argument as its value. A missing value or an unknown name throws,
// and std::stoi or std::stod throw on text that is not a number. For example, "--rtt 20,80 --part
// push" gives rtts {20, 80} and runs only the push part.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error(name + " needs a value");
        const std::string value = argv[++i];
        if (name == "--runs")
            o.runs = std::stoi(value);
        else if (name == "--pop3-runs")
            o.pop3Runs = std::stoi(value);
        else if (name == "--rtt") {
            o.rtts.clear();
            for (const std::string& rtt : splitAtCommas(value))
                o.rtts.push_back(std::stoi(rtt));
        } else if (name == "--accounts")
            o.accounts = std::stoi(value);
        else if (name == "--idle-minutes")
            o.idleMinutes = std::stod(value);
        else if (name == "--part")
            o.parts = splitAtCommas(value);
        else if (name == "--reference")
            o.reference = value;
        else
            throw std::runtime_error("unknown option " + name);
    }
    return o;
}

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processes events until the condition holds, at most `bound`.
bool until(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    // The condition is tested before the deadline, so one that already holds returns true even
    // when the bound has passed. Between tests, events are processed, waiting at most 20 ms for
    // one. With a condition that never holds, the call is a pause that keeps the event loop
    // running.
    const auto end = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// n makes the sender, subject and Message-ID of each delivery differ from the others'.
std::string message(int n)
{
    return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
           "@example.org>\r\nSubject: Besked " + std::to_string(n) + "\r\nMessage-ID: <push-" +
           std::to_string(n) + "@example.org>\r\n\r\nbody\r\n";
}

// Members are made in declaration order, each from the one before it: the folder, the certificates
// in it, then the server's key and certificate for kAddress.
struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server server = made.server("dovecot", kAddress);
};

// POP3 on 110, IMAP on 143 and TLS IMAP on kImapsPort. `users` counts kUser too, so users 10 adds
// kUser and w1 to w9.
std::unique_ptr<DovecotFixture> startDovecot(const Certificates& certs, int users)
{
    auto dovecot = std::make_unique<DovecotFixture>(kAddress, 110);
    dovecot->enableTls(certs.server.certFile, certs.server.keyFile);
    dovecot->enableImap(143, kImapsPort);
    dovecot->addUser(kUser, kPassword);
    for (int i = 1; i < users; ++i)
        dovecot->addUser("w" + std::to_string(i), kPassword);
    std::string error;
    if (!dovecot->start(error))
        throw std::runtime_error("Dovecot: " + error);
    return dovecot;
}

struct Delivery
{
    std::vector<double> program; // delivery to "Ny post", s
    std::vector<double> server;  // delivery to the bare client's EXISTS, s
};

void printSeries(const char* what, const std::vector<double>& seconds)
{
    // An empty series prints nothing; seconds are shown as milliseconds.
    if (seconds.empty())
        return;
    std::printf("  %-44s median %8.1f ms, worst %8.1f ms (%zu)\n", what, median(seconds) * 1000,
                *std::max_element(seconds.begin(), seconds.end()) * 1000, seconds.size());
}

// Deliveries to a watched row (rtt 0: straight to Dovecot) while a bare IDLE client waits beside it.
Delivery pushRun(const Options& o, const Certificates& certs, int rtt)
{
    // Each call starts a server of its own.
    auto dovecot = startDovecot(certs, 1);
    std::optional<DelayRelay> relay;
    std::uint16_t port = kImapsPort;
    // With rtt 0 there is no relay and both clients go straight to kImapsPort. Otherwise both
    // connect to 993, where the relay forwards to Dovecot with the round trip added.
    if (rtt > 0) {
        DelayRelaySettings settings;
        settings.listenAddress = kAddress;
        settings.listenPort = 993;
        settings.serverAddress = kAddress;
        settings.serverPort = kImapsPort;
        settings.roundTrip = std::chrono::milliseconds(rtt);
        relay.emplace(settings);
        port = 993;
    }
    NotificationServer notifications;
    if (!notifications.start())
        throw std::runtime_error("no session bus for the notification server (run under dbus-run-session)");
    RunningWindows windows;
    windows.form1->SetNewsMoment(500ms);
    windows.account(1, "Ann", std::string("imaps://") + kAddress + ":" + std::to_string(port), kUser,
                    kPassword);
    windows.form1->FollowWatches();
    // The single "No Messages" line shows that the watch has listed the mailbox, still empty,
    // before any delivery is timed.
    if (!until([&] { return windows.lines() == std::vector<std::string>{"No Messages"}; }, 30s))
        throw std::runtime_error("the watch did not list the mailbox");

    QProcess bare;
    std::vector<double> exists;
    bool ready = false;
    // The client's lines are "ready" once, then "exists" followed by a time. That time is
    // subtracted from t0 counted from the steady clock's epoch, so it must be on the same clock.
    QObject::connect(&bare, &QProcess::readyReadStandardOutput, [&] {
        while (bare.canReadLine()) {
            const std::string line = bare.readLine().trimmed().toStdString();
            if (line == "ready")
                ready = true;
            else if (line.rfind("exists ", 0) == 0)
                exists.push_back(std::stod(line.substr(7)));
        }
    });
    bare.start(QStringLiteral("python3"),
               {QString::fromStdString(o.reference), QString::fromLatin1(kAddress), QString::number(port),
                QString::fromLatin1(kUser), QString::fromLatin1(kPassword),
                QString::fromStdString(certs.made.caFile())});
    if (!until([&] { return ready; }, 30s))
        throw std::runtime_error("the bare IDLE client did not start: " +
                                 bare.readAllStandardError().toStdString());

    Delivery d;
    for (int i = 0; i < o.runs; ++i) {
        // Counts taken before the delivery, so that only a notification and an EXISTS that come
        // after it are taken.
        const std::size_t told = notifications.received.size();
        const std::size_t seen = exists.size();
        // The server sends nothing in the moment before: each delivery stands alone.
        until([] { return false; }, 300ms);
        const auto t0 = Clock::now();
        dovecot->addMessage(kUser, message(i));
        std::optional<double> program;
        // The program's time is taken at the first new notification and kept. The wait goes on
        // until the bare client's EXISTS is in too, so both figures belong to the same delivery
        // before the next one starts.
        if (!until(
                [&] {
                    if (!program && notifications.received.size() > told)
                        program = secondsSince(t0);
                    return program && exists.size() > seen;
                },
                30s))
            throw std::runtime_error("delivery " + std::to_string(i) + " was not announced");
        d.program.push_back(*program);
        const double t0s = std::chrono::duration<double>(t0.time_since_epoch()).count();
        // exists[seen] is the first EXISTS after the delivery. Any later one stays in the list,
        // below the next run's snapshot.
        d.server.push_back(exists[seen] - t0s);
    }
    // Killed and then waited for, so the client has ended before the function's other objects are
    // destroyed.
    bare.kill();
    bare.waitForFinished();
    return d;
}

std::vector<double> pop3Run(const Options& o, const Certificates& certs)
{
    auto dovecot = startDovecot(certs, 1);
    NotificationServer notifications;
    if (!notifications.start())
        throw std::runtime_error("no session bus for the notification server");
    RunningWindows windows;
    windows.form1->SetNewsMoment(500ms);
    // The POP3 row gets a bare address, with no scheme and no port.
    windows.account(1, "Ann", kAddress, kUser, kPassword);
    windows.form1->SetIntervalIndex(0); // 5 s, the shortest
    windows.form1->CheckBox1->setChecked(true);
    if (!until([&] { return windows.lines() == std::vector<std::string>{"No Messages"}; }, 30s))
        throw std::runtime_error("the timer's check did not list the mailbox");
    std::vector<double> seconds;
    for (int i = 0; i < o.pop3Runs; ++i) {
        const std::size_t told = notifications.received.size();
        // Deliveries fall at different points of the interval.
        until([] { return false; }, std::chrono::milliseconds(700 + 1300 * (i % 4)));
        const auto t0 = Clock::now();
        dovecot->addMessage(kUser, message(i));
        if (!until([&] { return notifications.received.size() > told; }, 30s))
            throw std::runtime_error("the timer's check did not announce delivery " + std::to_string(i));
        seconds.push_back(secondsSince(t0));
    }
    return seconds;
}

// User and system time of the whole process, all its threads together. The microseconds are added
// before dividing, so a sum over a million is carried into seconds.
double ownCpuSeconds()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void idleRun(const Options& o, const Certificates& certs)
{
    auto dovecot = startDovecot(certs, o.accounts);
    RunningWindows windows;
    // The first row logs in as kUser and the rest as w1, w2 and so on, straight to kImapsPort with
    // no relay.
    for (int i = 0; i < o.accounts; ++i)
        windows.account(i + 1, "W" + std::to_string(i + 1),
                        std::string("imaps://") + kAddress + ":" + std::to_string(kImapsPort),
                        i == 0 ? std::string(kUser) : "w" + std::to_string(i), kPassword);
    windows.form1->FollowWatches();
    if (!until([&] { return windows.lines().size() == static_cast<std::size_t>(o.accounts); }, 60s))
        throw std::runtime_error("the watches did not list their mailboxes");
    // Start-up's own work (the libraries' pages, the first log-ins) is over before the rest is measured.
    until([] { return false; }, 3s);
    // The watch processes are taken after the settling pause. One that has ended by the end of the
    // rest is left out of the memory sums, since memoryOf gives nothing for it.
    const std::vector<pid_t> watches = windows.form1->WatchProcesses();
    const double ownBefore = ownCpuSeconds();
    // Processor time is taken by difference around the rest, for children matched by their process
    // name, including ended ones as cpuSecondsOfChildren counts them.
    const double watchesBefore = cpuSecondsOfChildren("brevkig-check");
    const auto t0 = Clock::now();
    QEventLoop rest;
    // Minutes to milliseconds, dropping any fraction of a millisecond: 10 gives 600000 ms.
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long>(o.idleMinutes * 60000)), &rest,
                       &QEventLoop::quit);
    rest.exec();
    // The share of one core is based on the measured wall time, not the requested one.
    const double wall = secondsSince(t0);
    const double own = ownCpuSeconds() - ownBefore;
    const double watched = cpuSecondsOfChildren("brevkig-check") - watchesBefore;
    long pss = 0;
    long rss = 0;
    for (const pid_t pid : watches)
        if (const std::optional<MemoryUse> use = memoryOf(pid)) {
            pss += use->pssKiB;
            rss += use->rssKiB;
        }
    const std::optional<MemoryUse> program = memoryOf(::getpid());
    std::printf("idle: %zu watches at rest for %.1f min\n", watches.size(), wall / 60);
    std::printf("  the watches: PSS %.1f MB in all (RSS %.1f MB)\n", pss / 1024.0, rss / 1024.0);
    if (program)
        std::printf("  the program: PSS %.1f MB (RSS %.1f MB)\n", program->pssKiB / 1024.0,
                    program->rssKiB / 1024.0);
    // For example, 0.4 s of the program and 0.2 s of the watches over 600 s print 0.1000%.
    std::printf("  processor: the program %.3f s, the watches %.3f s: %.4f%% of one core\n", own, watched,
                (own + watched) / wall * 100);
}

int run(const Options& o)
{
    // The test CA's file goes into SSL_CERT_FILE, which processes started later inherit, such as
    // the bare IDLE client.
    Certificates certs;
    ::setenv("SSL_CERT_FILE", certs.made.caFile().c_str(), 1);
    const auto wants = [&](const char* part) {
        return std::find(o.parts.begin(), o.parts.end(), part) != o.parts.end();
    };
    if (wants("push")) {
        // Loopback first, then each --rtt in the order given.
        std::vector<int> rtts = {0};
        rtts.insert(rtts.end(), o.rtts.begin(), o.rtts.end());
        for (const int rtt : rtts) {
            const Delivery d = pushRun(o, certs, rtt);
            std::vector<double> added;
            // For each delivery, the program's time less the bare client's, pairing the two series
            // by index.
            for (std::size_t i = 0; i < d.program.size(); ++i)
                added.push_back(d.program[i] - d.server[i]);
            std::printf("push, %s:\n",
                        rtt == 0 ? "loopback" : ("a " + std::to_string(rtt) + " ms round trip").c_str());
            printSeries("delivery to the server's EXISTS (bare client)", d.server);
            printSeries("delivery to \"Ny post\"", d.program);
            printSeries("\"Ny post\" after the server's EXISTS", added);
            // The added median expressed in round trips: 50 ms at a 20 ms round trip prints 2.50.
            if (rtt > 0)
                std::printf("  %-44s median %8.2f round trips\n", "after the server's EXISTS",
                            median(added) * 1000 / rtt);
            std::fflush(stdout);
        }
    }
    if (wants("pop3")) {
        const std::vector<double> seconds = pop3Run(o, certs);
        std::printf("pop3, the timer at 5 s, loopback:\n");
        printSeries("delivery to \"Ny post\"", seconds);
        std::fflush(stdout);
    }
    if (wants("idle"))
        idleRun(o, certs);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Each dialog box the program shows is printed to stderr and answered IDOK, so none waits for
    // a user during a run.
    HeadlessApp headless(argc, argv, [](const DialogRecord& box) {
        std::fprintf(stderr, "box: %s\n", box.text.c_str());
        return IDOK;
    });
    // Any failure, from the options to a check that times out, ends with a message and exit code
    // 1.
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig_push_bench: %s\n", e.what());
        return 1;
    }
}
