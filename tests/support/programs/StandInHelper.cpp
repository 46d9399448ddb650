// A stand-in for the check helper, brevkig-check: it reads the program's Hello and the account's order
// as the helper does, then misbehaves as the order's user name says, so that a test can see what the
// program makes of a helper that breaks:
//   "garbage": its Hello, then a frame of no type the protocol knows, then nothing (it stays);
//   "crash":   its Hello, then abort();
//   "hang":    its Hello, then nothing, for ever;
//   "quits":   its Hello, then exit 0 without a result;
//   "failure": its Hello, then a failure of a megabyte, uncut, as no real helper sends it;
//   "fingerprint with a line": a question of its server whose fingerprint holds a line end and a line
//              for another server;
//   "another server": a question of a server that is not its account's;
//   "N lines beyond": the order's mostListed lines and N more, then a count of 0;
//   "confinement": lines that say what it holds once confined as the helper is: its environment
//              ("env NAME=VALUE"), its process flags, and what became of creating, writing,
//              truncating and reading files in the folder that the order's password names.
// Any other user is checked by the real helper's own code, so a test can mix good and bad accounts.
// It confines itself as the helper does, first, and is a fork server as the helper is when asked.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include "check/CheckProtocol.h"
#include "helper/AccountHelper.h"
#include "helper/Confinement.h"
#include "helper/ForkServing.h"
#include "platform/core/Application.h"
#include "pop3/NMpop3.h"

extern char** environ;

namespace
{
// The program hands the helper its end of the socket pair as this descriptor.
constexpr int kChannel = 3;

bool writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(kChannel, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The next message from the program; nothing when the channel ends first.
std::optional<checkprotocol::ToHelper> readMessage(checkprotocol::FrameReader& reader)
{
    for (;;) {
        if (std::optional<std::string> payload = reader.next())
            return checkprotocol::decodeToHelper(*payload);
        char buffer[4096];
        const ssize_t n = ::read(kChannel, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        reader.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

bool send(const checkprotocol::FromHelper& message)
{
    return writeAll(checkprotocol::encode(message));
}

bool line(const std::string& text)
{
    return send(checkprotocol::Line{text, std::nullopt});
}

// "ok", or what the call's failure was.
std::string outcome(bool ok)
{
    return ok ? "ok" : std::strerror(errno);
}

// What the confinement left this process: its environment, flags, and files in `folder`, which holds
// a file "existing".
void tellConfinement(const std::string& folder)
{
    for (char** entry = environ; *entry; ++entry)
        line(std::string("env ") + *entry);
    line("dumpable " + std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)));
    line("no_new_privs " + std::to_string(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)));
    int signal = 0;
    ::prctl(PR_GET_PDEATHSIG, &signal);
    line("pdeathsig " + std::to_string(signal));
    const std::string existing = folder + "/existing";
    int fd = ::open((folder + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    line("create " + outcome(fd >= 0));
    if (fd >= 0)
        ::close(fd);
    line("mkdir " + outcome(::mkdir((folder + "/folder").c_str(), 0700) == 0));
    fd = ::open(existing.c_str(), O_WRONLY);
    line("write " + outcome(fd >= 0));
    if (fd >= 0)
        ::close(fd);
    line("truncate " + outcome(::truncate(existing.c_str(), 0) == 0));
    line("remove " + outcome(::unlink(existing.c_str()) == 0));
    fd = ::open(existing.c_str(), O_RDONLY);
    line("read " + outcome(fd >= 0));
    if (fd >= 0)
        ::close(fd);
}

[[noreturn]] void stayForEver()
{
    for (;;)
        ::pause();
}

// The real helper's check, set up as its own main sets it up.
int checkAsTheHelper(int argc, char** argv, const checkprotocol::AccountOrder& order)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication qt(argc, argv);
    TApplication application;
    Application = &application;
    application.Initialize();
    const int code = accounthelper::serveOrder(kChannel, order);
    Application = nullptr;
    return code;
}
} // namespace

int main(int argc, char** argv)
{
    confinement::confine();
    // As the real helper: a fork server when asked, whose children go on below.
    if (argc > 1 && std::string(argv[1]) == "--fork-server")
        forkserving::serve(kChannel, argv[1]);
    try {
        checkprotocol::FrameReader reader;
        const std::optional<checkprotocol::ToHelper> hello = readMessage(reader);
        if (!hello || !std::holds_alternative<checkprotocol::Hello>(*hello))
            return 2;
        const std::optional<checkprotocol::ToHelper> message = readMessage(reader);
        if (!message || !std::holds_alternative<checkprotocol::AccountOrder>(*message))
            return 2;
        const auto& order = std::get<checkprotocol::AccountOrder>(*message);
        const std::string& how = order.user;
        const std::string beyond = " lines beyond";
        const bool linesBeyond = how.size() > beyond.size() && how.ends_with(beyond);
        if (how != "garbage" && how != "crash" && how != "hang" && how != "quits" && how != "failure" &&
            how != "fingerprint with a line" && how != "another server" && how != "confinement" &&
            !linesBeyond)
            return checkAsTheHelper(argc, argv, order);

        if (!send(checkprotocol::Hello{}))
            return 2;
        // A fingerprint of the store's form.
        std::string fingerprint = "00";
        for (int i = 1; i < 32; ++i)
            fingerprint += ":AB";
        const std::string server = TNMPOP3::ServerNameOf(order.server, TNMPOP3().Port);
        if (how == "fingerprint with a line") {
            send(checkprotocol::Question{"?", server, fingerprint + "\n10.9.9.9:995 " + fingerprint});
            stayForEver();
        }
        if (how == "another server") {
            send(checkprotocol::Question{"?", "10.9.9.9:995", fingerprint});
            stayForEver();
        }
        if (linesBeyond) {
            const int most = order.mostListed + std::stoi(how);
            for (int i = 0; i < most; ++i)
                line("line " + std::to_string(i));
            send(checkprotocol::Listed{0, {}});
            return 0;
        }
        if (how == "confinement") {
            tellConfinement(order.password);
            send(checkprotocol::Listed{0, {}});
            return 0;
        }
        if (how == "garbage") {
            // A frame of five bytes whose type byte no message has.
            writeAll(std::string("\0\0\0\5\xEEjunk", 9));
            stayForEver();
        }
        if (how == "crash")
            std::abort();
        if (how == "hang")
            stayForEver();
        if (how == "failure") {
            const checkprotocol::Failed failed{"-ERR " + std::string(1'000'000, 'x'), FailureUrgency::AtOnce};
            return writeAll(checkprotocol::encode(checkprotocol::FromHelper(failed))) ? 0 : 2;
        }
        return 0; // "quits"
    } catch (const checkprotocol::ProtocolError&) {
        return 2;
    }
}
