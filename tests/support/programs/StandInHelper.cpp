// A stand-in for the check helper, brevkig-check: it reads the program's Hello and the account's order
// as the helper does, then misbehaves as the order's user name says, so that a test can see what the
// program makes of a helper that breaks:
//   "garbage": its Hello, then a frame of no type the protocol knows, then nothing (it stays);
//   "crash":   its Hello, then abort();
//   "hang":    its Hello, then nothing, for ever;
//   "quits":   its Hello, then exit 0 without a result;
//   "failure": its Hello, then a failure of a megabyte, uncut, as no real helper sends it.
// Any other user is checked by the real helper's own code, so a test can mix good and bad accounts.
// With BREVKIG_STANDIN_CONFIG_HOME set, that is its config folder in place of the program's, so that a
// test can tell the files the program writes from those a helper would.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>

#include "check/CheckProtocol.h"
#include "helper/AccountHelper.h"
#include "platform/core/Application.h"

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
    // Whatever the test does, a stand-in never outlives it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char* home = std::getenv("BREVKIG_STANDIN_CONFIG_HOME"))
        ::setenv("XDG_CONFIG_HOME", home, 1);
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
        if (how != "garbage" && how != "crash" && how != "hang" && how != "quits" && how != "failure")
            return checkAsTheHelper(argc, argv, order);

        if (!writeAll(checkprotocol::encode(checkprotocol::FromHelper(checkprotocol::Hello{}))))
            return 2;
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
