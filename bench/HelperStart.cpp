#include "bench/HelperStart.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

#include "check/CheckProtocol.h"

extern char** environ;

namespace
{
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The spawned helper, killed and waited for when the measurement is over, whatever its outcome.
class Spawned
{
public:
    explicit Spawned(pid_t pid) : m_pid(pid) {}
    ~Spawned()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

private:
    pid_t m_pid;
};

class SpawnActions
{
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};
} // namespace

double timeHelperStart(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds bound)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    const Fd ours(ends[0]);
    Fd theirs(ends[1]);
    // The helper's end goes to its fd 3 without the close-on-exec flag; from an fd other than 3, as a
    // dup2 onto itself would keep the flag.
    Fd spare(theirs.get() == 3 ? ::fcntl(3, F_DUPFD_CLOEXEC, 4) : -1);
    const int given = spare.get() >= 0 ? spare.get() : theirs.get();
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), given, 3);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ))
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    const Spawned helper(pid);
    // Only the helper holds its end now: its exit reads as the end of the stream.
    theirs.close();
    spare.close();

    checkprotocol::FrameReader reader;
    const auto deadline = start + bound;
    for (;;) {
        if (std::optional<std::string> payload = reader.next()) {
            const auto read = std::chrono::steady_clock::now();
            const checkprotocol::FromHelper frame = checkprotocol::decodeFromHelper(*payload);
            const auto* hello = std::get_if<checkprotocol::Hello>(&frame);
            if (!hello)
                throw std::runtime_error(program + " sent another frame before its Hello");
            if (hello->version != checkprotocol::kVersion)
                throw std::runtime_error(program + " speaks version " + std::to_string(hello->version));
            return std::chrono::duration<double>(read - start).count();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error(program + " sent no Hello within " + std::to_string(bound.count()) +
                                     " ms");
        pollfd wait{ours.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        char bytes[4096];
        const ssize_t n = ::read(ours.get(), bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(program + " ended before its Hello");
        reader.append(std::string_view(bytes, static_cast<std::size_t>(n)));
    }
}
