// The IMAP check benchmark: the check of one IMAP account (AccountCheck, as a check helper runs it)
// against a private Dovecot, beside Python's imaplib doing the same work (EXAMINE INBOX, UID SEARCH
// UNSEEN, one UID FETCH of the headers), for a mailbox of unread messages. On loopback it gives wall
// and processor time; with --rtt it goes through the delaying relay and gives the round trips the
// client waited for (counted by the relay) of a first check, a check with nothing new and one with 5
// new messages.
//
//     brevkig_imap_bench [--messages 1000] [--runs 9] [--rtt 20] [--address 127.0.0.52]
//                        [--security imaps,imap] [--reference bench/imaplib_reference.py]
//
// imaps:// is TLS from the first byte (port 993), imap:// port 143 and STARTTLS; the server's
// certificate is made for the run and its CA trusted through SSL_CERT_FILE. Run as root (the ports).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "bench/DelayRelay.h"
#include "bench/Mailbox.h"
#include "bench/Median.h"
#include "bench/OptionText.h"
#include "check/AccountCheck.h"
#include "check/LogInSlot.h"
#include "pop3/NMpop3.h"
#include "tests/support/common/CpuTime.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/main/HeadlessApp.h"

namespace
{
struct Options
{
    int messages = 1000;
    int runs = 9;
    int rttMs = 0; // 0: loopback
    std::string address = "127.0.0.52";
    std::vector<std::string> security{"imaps", "imap"};
    std::string reference = "bench/imaplib_reference.py";
};

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error(name + " needs a value");
        const std::string value = argv[++i];
        if (name == "--messages")
            o.messages = std::stoi(value);
        else if (name == "--runs")
            o.runs = std::stoi(value);
        else if (name == "--rtt")
            o.rttMs = std::stoi(value);
        else if (name == "--address")
            o.address = value;
        else if (name == "--security")
            o.security = splitAtCommas(value);
        else if (name == "--reference")
            o.reference = value;
        else
            throw std::runtime_error("unknown option " + name);
    }
    if (o.messages < 1 || o.runs < 1)
        throw std::runtime_error("nothing to run");
    for (const std::string& s : o.security)
        if (s != "imaps" && s != "imap")
            throw std::runtime_error("--security takes imaps and imap");
    return o;
}

struct Timed
{
    double seconds = 0;
    double cpuSeconds = 0;
    int lines = 0;
    int roundTrips = 0; // waited for, through the relay only
};

// One check of the account, as a helper runs it; `earlier` is the listing of the check before (none:
// a first check), and the new listing is kept in it.
Timed checkOnce(const std::string& cell, std::optional<AccountListing>& earlier, const DelayRelay* relay)
{
    AccountToCheck account;
    account.server = cell;
    account.user = kBenchUser;
    account.password = kBenchPassword;
    TNMPOP3 settings;
    LogInSlot atLogIn;
    const AccountListing* before = earlier ? &*earlier : nullptr;
    AccountCheck check(account, before, kMostListedMessages, [] { return AccountCheck::Clock::now(); });
    const int tripsBefore = relay ? relay->roundTrips() : 0;
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    AccountCheckResult done = check.run(settings, atLogIn);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Timed t{took.count(), cpuSeconds(RUSAGE_THREAD) - cpuBefore, 0,
            relay ? relay->roundTrips() - tripsBefore : 0};
    if (done.result.failure)
        throw std::runtime_error("the check failed: " + done.result.failure->message);
    t.lines = done.result.count;
    earlier = std::move(done.listing);
    return t;
}

// bench/imaplib_reference.py for `runs` checks; one result per run.
std::vector<Timed> referenceChecks(const Options& o, const std::string& security, const std::string& host,
                                   std::uint16_t port, const std::string& caFile, int runs,
                                   const DelayRelay* relay)
{
    QProcess python;
    // Arguments go to the program directly, never through a shell.
    python.start(QStringLiteral("python3"),
                 {QString::fromStdString(o.reference), QString::fromStdString(security),
                  QString::fromStdString(host), QString::number(port), QString::fromLatin1(kBenchUser),
                  QString::fromLatin1(kBenchPassword), QString::number(runs),
                  QString::fromStdString(caFile)});
    const int tripsBefore = relay ? relay->roundTrips() : 0;
    if (!python.waitForStarted(10000))
        throw std::runtime_error("python3 does not start");
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        throw std::runtime_error("the reference client failed: " +
                                 python.readAllStandardError().toStdString());
    std::istringstream out(python.readAllStandardOutput().toStdString());
    std::vector<Timed> results;
    Timed run;
    while (out >> run.seconds >> run.lines >> run.cpuSeconds)
        results.push_back(run);
    if (static_cast<int>(results.size()) != runs)
        throw std::runtime_error("the reference client reported " + std::to_string(results.size()) + " runs");
    if (relay)
        for (Timed& r : results)
            r.roundTrips = (relay->roundTrips() - tripsBefore) / runs;
    return results;
}

std::string cellOf(const std::string& security, const std::string& host, std::uint16_t port)
{
    return security + "://" + host + ":" + std::to_string(port);
}

void printRow(const char* name, const std::vector<Timed>& runs, double referenceCpu, int rttMs)
{
    std::vector<double> wall, cpu, trips;
    for (const Timed& r : runs) {
        wall.push_back(r.seconds);
        cpu.push_back(r.cpuSeconds);
        trips.push_back(r.roundTrips);
    }
    if (rttMs > 0)
        std::printf("| %s | %.3f | %.1f | %.0f |\n", name, median(wall), median(wall) * 1000.0 / rttMs,
                    median(trips));
    else
        std::printf("| %s | %.3f | %.4f | %.2f |\n", name, median(wall), median(cpu),
                    referenceCpu > 0 ? median(cpu) / referenceCpu : 1.0);
}

int run(const Options& o)
{
    QTemporaryDir folder;
    TestCertificates certificates(folder.path().toStdString());
    const TestCertificates::Server cert = certificates.server("imap", o.address);
    ::setenv("SSL_CERT_FILE", certificates.caFile().c_str(), 1);
    DovecotFixture dovecot(o.address, 110);
    dovecot.enableTls(cert.certFile, cert.keyFile);
    dovecot.enableImap();
    startBenchMailbox(dovecot, o.messages);

    for (const std::string& security : o.security) {
        const std::uint16_t serverPort = security == "imaps" ? dovecot.imapsPort() : dovecot.imapPort();
        std::unique_ptr<DelayRelay> relay;
        if (o.rttMs > 0) {
            DelayRelaySettings settings;
            settings.listenAddress = o.address;
            settings.serverAddress = o.address;
            settings.serverPort = serverPort;
            settings.roundTrip = std::chrono::milliseconds(o.rttMs);
            relay = std::make_unique<DelayRelay>(settings);
        }
        const std::uint16_t port = relay ? relay->port() : serverPort;
        const std::string cell = cellOf(security, o.address, port);
        std::printf("\n%s, %d unread messages%s, medians of %d runs\n", cell.c_str(), o.messages,
                    o.rttMs > 0 ? (", " + std::to_string(o.rttMs) + " ms round trip").c_str()
                                : " on loopback",
                    o.runs);
        if (o.rttMs > 0) {
            std::vector<Timed> first, nothingNew, fiveNew;
            int added = 0;
            for (int r = 0; r < o.runs; ++r) {
                std::optional<AccountListing> listing;
                first.push_back(checkOnce(cell, listing, relay.get()));
                nothingNew.push_back(checkOnce(cell, listing, relay.get()));
                for (int i = 0; i < 5; ++i)
                    dovecot.addMessage(kBenchUser, benchMessage(o.messages + ++added));
                fiveNew.push_back(checkOnce(cell, listing, relay.get()));
            }
            const std::vector<Timed> reference =
                referenceChecks(o, security, o.address, port, certificates.caFile(), 1, relay.get());
            std::printf("| %d ms round trip | wall (s) | wall in round trips | round trips waited for |\n",
                        o.rttMs);
            std::printf("|---|---|---|---|\n");
            printRow("first check", first, 0, o.rttMs);
            printRow("nothing new", nothingNew, 0, o.rttMs);
            printRow("5 new", fiveNew, 0, o.rttMs);
            printRow("imaplib, any check", reference, 0, o.rttMs);
        } else {
            std::vector<Timed> program, reference;
            for (int r = 0; r < o.runs; ++r) {
                std::optional<AccountListing> none;
                program.push_back(checkOnce(cell, none, nullptr));
                reference.push_back(
                    referenceChecks(o, security, o.address, port, certificates.caFile(), 1, nullptr).front());
            }
            std::vector<double> referenceCpu;
            for (const Timed& t : reference)
                referenceCpu.push_back(t.cpuSeconds);
            std::printf("| first check | wall (s) | processor (s) | ÷ imaplib |\n|---|---|---|---|\n");
            printRow("IMAP check (as in a helper)", program, median(referenceCpu), 0);
            printRow("imaplib reference", reference, median(referenceCpu), 0);
        }
        std::fflush(stdout);
    }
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
        std::fprintf(stderr, "brevkig_imap_bench: %s\n", e.what());
    }
    return result;
}
