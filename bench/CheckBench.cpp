// The check benchmark: the project's check of one account against a private Dovecot on loopback,
// side by side with a plain blocking POP3 client (Python's poplib) sending the same exchanges, for
// mailboxes of several sizes; then the processor time that a wait for a silent server costs.
//
//     brevkig_bench [--messages 100,1000] [--runs 7] [--silent 10] [--address 127.0.0.50]
//                   [--project window|hidden|client] [--reference bench/poplib_reference.py]
//
// --project: "window" presses "Check post" in the shown main window (offscreen) and times the click's
// handler; "hidden" does the same with the window hidden, as after start-up; "client" drives the
// POP3 client alone with the same exchanges.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include "bench/Account.h"
#include "bench/ClientCheck.h"
#include "bench/Mailbox.h"
#include "bench/Median.h"
#include "bench/ReferenceClient.h"
#include "bench/SilentWait.h"
#include "bench/WindowCheck.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "tests/support/DovecotFixture.h"

namespace
{
struct Options
{
    std::vector<int> sizes{100, 1000};
    int runs = 7;
    int silentSeconds = 10;
    std::string address = "127.0.0.50";
    std::string project = "window";
    std::string reference = "bench/poplib_reference.py";
};

std::vector<int> parseSizes(const std::string& text)
{
    std::vector<int> sizes;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        sizes.push_back(std::stoi(part));
    return sizes;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + name);
        const std::string value = argv[++i];
        if (name == "--messages")
            o.sizes = parseSizes(value);
        else if (name == "--runs")
            o.runs = std::stoi(value);
        else if (name == "--silent")
            o.silentSeconds = std::stoi(value);
        else if (name == "--address")
            o.address = value;
        else if (name == "--project")
            o.project = value;
        else if (name == "--reference")
            o.reference = value;
        else
            throw std::runtime_error("unknown option " + name);
    }
    if (o.runs < 1 || o.sizes.empty())
        throw std::runtime_error("nothing to run");
    if (o.project != "window" && o.project != "hidden" && o.project != "client")
        throw std::runtime_error("--project is window, hidden or client");
    // The main window's checks run in a temporary current folder.
    o.reference = std::filesystem::absolute(o.reference).string();
    return o;
}

struct SizeResult
{
    int messages = 0;
    double project = 0;
    double reference = 0;
};

void expectLines(const CheckRun& run, int messages, const char* who)
{
    if (run.lines != messages)
        throw std::runtime_error(std::string(who) + " listed " + std::to_string(run.lines) + " of " +
                                 std::to_string(messages) + " messages");
}

SizeResult benchSize(const Options& o, int messages)
{
    // Port 110, as the main window's client uses it, needs root; elsewhere any free port does.
    DovecotFixture dovecot(o.address, geteuid() == 0 ? 110 : 0);
    dovecot.addUser("bench", "bench-secret");
    for (int n = 1; n <= messages; ++n)
        dovecot.addMessage("bench", benchMessage(n));
    std::string error;
    if (!dovecot.start(error))
        throw std::runtime_error("Dovecot does not start: " + error);
    const BenchAccount account{o.address, dovecot.port(), "bench", "bench-secret"};
    std::unique_ptr<WindowCheck> window;
    if (o.project != "client")
        window = std::make_unique<WindowCheck>(account, o.project == "window");
    auto projectCheck = [&] { return window ? window->run() : runClientCheck(account); };

    // One untimed check each first, so that the server's first reading of the maildir counts for
    // neither side.
    expectLines(projectCheck(), messages, "the project");
    expectLines(runReferenceChecks(o.reference, account, 1).at(0), messages, "the reference client");

    std::vector<double> project;
    std::vector<double> reference;
    for (int i = 0; i < o.runs; ++i) {
        const CheckRun mine = projectCheck();
        expectLines(mine, messages, "the project");
        project.push_back(mine.seconds);
        const CheckRun theirs = runReferenceChecks(o.reference, account, 1).at(0);
        expectLines(theirs, messages, "the reference client");
        reference.push_back(theirs.seconds);
        std::fprintf(stderr,
                     "  %5d messages, run %d: project %.4f s (%.4f s processor), poplib %.4f s (%.4f s "
                     "processor)\n",
                     messages, i + 1, mine.seconds, mine.cpuSeconds, theirs.seconds, theirs.cpuSeconds);
    }
    return {messages, median(project), median(reference)};
}

int run(const Options& o)
{
    std::vector<SizeResult> results;
    for (int messages : o.sizes)
        results.push_back(benchSize(o, messages));

    const char* how = o.project == "window"   ? "\"Check post\" in the shown main window"
                      : o.project == "hidden" ? "\"Check post\" with the main window hidden"
                                              : "the POP3 client alone";
    std::printf("Check of one account on loopback, medians of %d runs (Dovecot on %s); project: %s\n", o.runs,
                o.address.c_str(), how);
    std::printf("%9s %12s %12s %8s\n", "messages", "project (s)", "poplib (s)", "ratio");
    for (const SizeResult& r : results)
        std::printf("%9d %12.4f %12.4f %8.2f\n", r.messages, r.project, r.reference,
                    r.reference > 0 ? r.project / r.reference : 0.0);
    std::fflush(stdout);

    if (o.silentSeconds > 0) {
        const SilentWaitCost cost = measureSilentWait(o.address, o.silentSeconds);
        std::printf("Waiting %.1f s for a reply from a silent server (%s):\n", cost.wallSeconds,
                    cost.outcome.c_str());
        std::printf("  program thread: %.4f s processor time (user + system) = %.3f%% of one core\n",
                    cost.threadCpuSeconds, 100 * cost.threadCpuSeconds / cost.wallSeconds);
        std::printf("  whole process:  %.4f s processor time (user + system) = %.3f%% of one core\n",
                    cost.processCpuSeconds, 100 * cost.processCpuSeconds / cost.wallSeconds);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    TApplication application;
    Application = &application;
    application.Initialize();
    // A box would wait for a user who is not there.
    dialogs::setAnswerer([](const DialogRecord& box) {
        std::fprintf(stderr, "box: %s\n", box.text.c_str());
        return IDOK;
    });
    int result = 1;
    try {
        result = run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig_bench: %s\n", e.what());
    }
    Application = nullptr;
    return result;
}
