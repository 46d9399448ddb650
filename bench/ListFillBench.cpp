// The list's own cost of a check: a TListBox the size of the main window's list takes 1000 lines
// without any network, hidden and shown (offscreen), either one line per wait (a server that answers
// one command at a time) or in bursts (pipelined replies read without a wait between them). At the end
// the list is left laid out and painted. It prints the medians of wall and processor time of the
// program's thread.
//
//     brevkig_listfill_bench [--lines 1000] [--runs 15] [--bursts 1,16,64] [--wait step,process]
//                            [--pause-us 200]
//
// After every burst the program asks a stand-in server, which answers after --pause-us, and waits:
//   step     with eventwait::step(), as the socket's wait does (a repaint at most once a frame)
//   process  with QCoreApplication::processEvents(), which repaints whenever the window asks
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "bench/Median.h"
#include "bench/OptionText.h"
#include "platform/core/EventWait.h"
#include "platform/widgets/ListBox.h"
#include "tests/support/common/CpuTime.h"
#include "tests/support/main/HeadlessApp.h"

namespace
{
struct Options
{
    int lines = 1000;
    int runs = 15;
    int pauseMicroseconds = 200; // about a loopback Dovecot's time for one message's exchanges
    std::vector<int> bursts{1, 16, 64};
    std::vector<std::string> waits{"step", "process"};
};

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + name);
        const std::string value = argv[++i];
        if (name == "--lines") {
            o.lines = std::stoi(value);
        } else if (name == "--runs") {
            o.runs = std::stoi(value);
        } else if (name == "--pause-us") {
            o.pauseMicroseconds = std::stoi(value);
        } else if (name == "--bursts") {
            o.bursts.clear();
            for (const std::string& size : splitAtCommas(value))
                o.bursts.push_back(std::stoi(size));
        } else if (name == "--wait") {
            o.waits = splitAtCommas(value);
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    for (const std::string& wait : o.waits)
        if (wait != "step" && wait != "process")
            throw std::runtime_error("--wait takes step and process");
    for (int burst : o.bursts)
        if (burst < 1)
            throw std::runtime_error("a burst has at least one line");
    if (o.lines < 1 || o.runs < 1 || o.bursts.empty() || o.waits.empty())
        throw std::runtime_error("nothing to run");
    return o;
}

// Stands for the server: a thread at the far end of a local socket pair answers every request with a
// byte after a pause. The program hears it through a socket notifier in a full round of the event loop,
// as the POP3 client's socket is heard.
class Server
{
public:
    explicit Server(std::chrono::microseconds pause)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends) != 0)
            throw std::runtime_error("no socket pair");
        m_notifier = std::make_unique<QSocketNotifier>(m_ends[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            if (::read(m_ends[0], &byte, 1) == 1)
                m_replied = true;
        });
        m_thread = std::thread([end = m_ends[1], pause] {
            char byte = 0;
            while (::read(end, &byte, 1) == 1) {
                std::this_thread::sleep_for(pause);
                if (::write(end, &byte, 1) != 1)
                    return;
            }
        });
    }
    ~Server()
    {
        m_notifier.reset();
        ::shutdown(m_ends[0], SHUT_RDWR); // the thread reads the end of the stream and stops
        m_thread.join();
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void request()
    {
        m_replied = false;
        const char byte = 1;
        if (::write(m_ends[0], &byte, 1) != 1)
            throw std::runtime_error("the socket pair takes no byte");
    }
    bool replied() const { return m_replied; }

private:
    int m_ends[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::thread m_thread;
    bool m_replied = false;
};

struct Fill
{
    double seconds = 0;
    double cpuSeconds = 0;
};

Fill fill(TListBox& list, Server& server, const Options& o, int burst, bool step)
{
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    list.ClearItems();
    for (int n = 1; n <= o.lines; ++n) {
        list.AddUnicodeItem(
            QStringLiteral("Afsender %1 <afsender%1@example.com>  Emne nummer %1 om noget").arg(n));
        if (n % burst != 0 && n != o.lines)
            continue;
        server.request();
        while (!server.replied()) {
            if (step)
                eventwait::step();
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    // As when the check returns to the event loop: the list is laid out and painted at last.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    if (list.ItemCount() != o.lines)
        throw std::runtime_error("the list holds " + std::to_string(list.ItemCount()) + " lines");
    return {took.count(), cpu};
}

int run(const Options& o)
{
    TListBox list(nullptr);
    list.resize(544, 250); // about the main window's list
    Server server(std::chrono::microseconds(o.pauseMicroseconds));
    std::printf("%d lines into the list, medians of %d runs\n", o.lines, o.runs);
    std::printf("  %-8s %-6s %6s %10s %14s\n", "wait", "window", "burst", "wall (s)", "processor (s)");
    for (const std::string& wait : o.waits) {
        for (bool shown : {false, true}) {
            list.setVisible(shown);
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            for (int burst : o.bursts) {
                fill(list, server, o, burst, wait == "step"); // untimed: the first fill allocates
                std::vector<double> seconds;
                std::vector<double> cpu;
                for (int r = 0; r < o.runs; ++r) {
                    const Fill f = fill(list, server, o, burst, wait == "step");
                    seconds.push_back(f.seconds);
                    cpu.push_back(f.cpuSeconds);
                }
                std::printf("  %-8s %-6s %6d %10.4f %14.4f\n", wait.c_str(), shown ? "shown" : "hidden",
                            burst, median(seconds), median(cpu));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    HeadlessApp headless(argc, argv);
    int result = 1;
    try {
        result = run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig_listfill_bench: %s\n", e.what());
    }
    return result;
}
