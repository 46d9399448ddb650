#include "check/HelperSpawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

#include "check/HelperSandbox.h"
#include "platform/core/ScopeExit.h"

extern char** environ;

namespace helperspawn
{
namespace
{
constexpr int kChannel = 3;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int channel)
{
    // The end is put on descriptor 3 by the spawn; from above it, so that the move is a real one and
    // clears close-on-exec.
    const int childEnd = ::fcntl(channel, F_DUPFD_CLOEXEC, kChannel + 1);
    if (childEnd < 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    const ScopeExit closeChildEnd([childEnd] { ::close(childEnd); });

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const ScopeExit freeActions([&actions] { ::posix_spawn_file_actions_destroy(&actions); });
    ::posix_spawn_file_actions_adddup2(&actions, childEnd, kChannel);
    // Nothing else of the window's process reaches the helper, whatever was opened without
    // close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kChannel + 1);
    // The signals the program ignores or blocks are the helper's own business again.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    const ScopeExit freeAttributes([&attributes] { ::posix_spawnattr_destroy(&attributes); });
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.emplace_back("--parent");
    words.push_back(std::to_string(::getpid()));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = helpersandbox::environmentFor(environ);
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn");
    return pid;
}
} // namespace helperspawn
