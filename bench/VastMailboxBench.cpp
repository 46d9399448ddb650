// The memory of the program and its check helpers for mailboxes that are vast in count or in bytes:
// the main window (hidden, offscreen) checks one account on a POP3 server that this benchmark generates
// in a process of its own, on loopback, and the sum of the PSS of this process and its helpers is
// looked at every 2 ms. Each mailbox gets a first check of a fresh window, a second check with nothing
// new (the last listing and the new one side by side), and a check after the windows were made anew in
// the same folder (the listings read from the file; the heap that the closed windows freed is given
// back first, as a restarted program would not hold it).
//
//     brevkig_vast_bench [--mailbox vast,subjects] [--address 127.0.0.60] [--helper PATH]
//
//   vast      3,000,000 messages listed in UIDL and LIST, headers of about 120 bytes;
//   subjects  1,500 messages, each with a subject of 1,000,000 bytes;
//   widest    100,000 messages whose sender and subject are 250 four-byte characters each, with unique
//             ids of 70 characters and Message-IDs of 300 bytes: the listing's byte budget at its worst.
//
// The server is forked before anything else starts, so that its memory is counted nowhere.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/MemoryPeak.h"
#include "bench/OptionText.h"
#include "bench/WindowCheck.h"
#include "check/CheckHelper.h"
#include "platform/core/Dialogs.h"
#include "tests/support/main/HeadlessApp.h"

namespace
{
struct Mailbox
{
    std::string name;
    int count = 0;
    std::size_t subjectBytes = 0; // 0: a typical subject
    bool widest = false;          // every text as long as the list keeps it, in 4-byte characters
};

const std::vector<Mailbox>& mailboxes()
{
    static const std::vector<Mailbox> all{
        {"vast", 3000000, 0, false}, {"subjects", 1500, 1000000, false}, {"widest", 100000, 0, true}};
    return all;
}

std::string header(const Mailbox& box, int n)
{
    const std::string s = std::to_string(n);
    if (box.widest) {
        std::string faces;
        for (int i = 0; i < 250; ++i)
            faces += "\xF0\x9F\x98\x80";
        return "+OK\r\nFrom: " + s + faces + "\r\nSubject: " + s + faces + "\r\nMessage-ID: <" + s +
               std::string(300, 'm') + ">\r\n\r\n.\r\n";
    }
    std::string subject = "Ugens rapport " + s;
    if (box.subjectBytes > 0) {
        subject = s + " ";
        subject.resize(box.subjectBytes, 'x');
    }
    return "+OK\r\nFrom: Hanne <hanne" + s + "@example.dk>\r\nSubject: " + subject + "\r\nMessage-ID: <" + s +
           "@example.dk>\r\n\r\n.\r\n";
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// One connection at a time; commands may come pipelined. Raises nothing: it runs in the forked child.
void serve(int listener, const Mailbox& box)
{
    std::string uidl = "+OK\r\n";
    std::string list = "+OK\r\n";
    for (int n = 1; n <= box.count; ++n) {
        const std::string s = std::to_string(n);
        uidl += s + " " + (box.widest ? std::string(62, 'u') + std::string(8 - s.size(), '0') + s : "u" + s) +
                "\r\n";
        list += s + " " + std::to_string(300 + box.subjectBytes) + "\r\n";
    }
    uidl += ".\r\n";
    list += ".\r\n";
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string in;
        bool open = sendAll(fd, "+OK ready\r\n");
        char buffer[65536];
        while (open) {
            std::size_t end;
            while (open && (end = in.find("\r\n")) != std::string::npos) {
                const std::string command = in.substr(0, end);
                in.erase(0, end + 2);
                std::string reply = "-ERR unknown\r\n";
                if (command == "CAPA")
                    reply = "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";
                else if (command.rfind("USER ", 0) == 0 || command.rfind("PASS ", 0) == 0)
                    reply = "+OK\r\n";
                else if (command == "STAT")
                    reply =
                        "+OK " + std::to_string(box.count) + " " + std::to_string(box.count * 300) + "\r\n";
                else if (command == "UIDL")
                    reply = uidl;
                else if (command == "LIST")
                    reply = list;
                else if (command == "QUIT")
                    reply = "+OK bye\r\n";
                else if (command.rfind("TOP ", 0) == 0)
                    reply = header(box, std::atoi(command.c_str() + 4));
                if (reply[0] == '-')
                    std::fprintf(stderr, "server: no answer for %s\n", command.c_str());
                open = sendAll(fd, reply) && command != "QUIT";
                if (command == "QUIT")
                    open = false;
            }
            if (!open)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
}

struct Server
{
    pid_t pid = -1;
    std::uint16_t port = 0;
};

Server startServer(const std::string& address, const Mailbox& box)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 4) != 0)
        throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
    socklen_t length = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        serve(listener, box);
        ::_exit(0);
    }
    ::close(listener);
    return Server{pid, ntohs(at.sin_port)};
}

std::string executableOf(pid_t pid)
{
    std::error_code ec;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.string();
}

double megabytes(long kiB)
{
    return static_cast<double>(kiB) * 1024 / 1e6;
}

void measure(const Mailbox& box, std::uint16_t port, const std::string& address, const std::string& helper)
{
    WindowCheck window(BenchAccount{address, port, "bench", "bench-secret", {}});
    const auto phase = [&](const char* name, const std::function<TimedCheck()>& check) {
        MemoryPeak peak([&](pid_t pid) { return executableOf(pid) == helper; }, std::chrono::milliseconds(2));
        const TimedCheck run = check();
        const MemoryPeak::Peak memory = peak.stop();
        std::printf("  %-10s %-28s %7d lines %7.1f s  program %7.1f MB PSS  with %d helper%s %7.1f MB PSS "
                    "(%7.1f MB RSS)\n",
                    box.name.c_str(), name, run.lines, run.seconds, megabytes(memory.parent.pssKiB),
                    memory.mostChildren, memory.mostChildren == 1 ? " " : "s", megabytes(memory.all.pssKiB),
                    megabytes(memory.all.rssKiB));
        const struct mallinfo2 heap = ::mallinfo2();
        std::printf("             heap in use %.1f MB, free in the heap %.1f MB, mapped %.1f MB\n",
                    static_cast<double>(heap.uordblks) / 1e6, static_cast<double>(heap.fordblks) / 1e6,
                    static_cast<double>(heap.hblkhd) / 1e6);
        std::fflush(stdout);
    };
    phase("first check", [&] { return window.run(); });
    phase("nothing new", [&] { return window.run(); });
    phase("after a restart", [&] {
        window.restart();
        // A new process would not hold the heap that the closed windows freed: it is given back first.
        ::malloc_trim(0);
        return window.run();
    });
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names{"vast", "subjects", "widest"};
    std::string address = "127.0.0.60";
    std::string helper;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--mailbox")
            names = splitAtCommas(argv[i + 1]);
        else if (name == "--address")
            address = argv[i + 1];
        else if (name == "--helper")
            helper = argv[i + 1];
    }
    // Every server first, while this process has no thread: a forked child then runs plain code safely.
    std::vector<std::pair<Mailbox, Server>> servers;
    try {
        for (const Mailbox& box : mailboxes())
            if (std::find(names.begin(), names.end(), box.name) != names.end())
                servers.emplace_back(box, startServer(address, box));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig_vast_bench: %s\n", e.what());
        return 1;
    }
    HeadlessApp headless(argc, argv, [](const DialogRecord& record) {
        std::fprintf(stderr, "box: %s\n", record.text.c_str());
        return IDOK;
    });
    std::error_code ec;
    if (helper.empty())
        helper = (std::filesystem::path(argv[0]).parent_path() / "../app/brevkig-check").string();
    helper = std::filesystem::canonical(helper, ec).string();
    if (ec) {
        std::fprintf(stderr, "brevkig_vast_bench: no check helper at %s\n", helper.c_str());
        return 1;
    }
    checkhelper::setProgram(helper);
    std::printf("The program and its check helper at their peak, one account, a generated server on %s "
                "(PSS summed over the processes, sampled every 2 ms):\n",
                address.c_str());
    int result = 0;
    for (const auto& [box, server] : servers) {
        try {
            measure(box, server.port, address, helper);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "brevkig_vast_bench: %s: %s\n", box.name.c_str(), e.what());
            result = 1;
        }
        ::kill(server.pid, SIGKILL);
        ::waitpid(server.pid, nullptr, 0);
    }
    return result;
}
