#include "tests/support/common/ChildProcesses.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
// The fields of /proc/<pid>/stat after the command's name (which may hold blanks and parentheses):
// the state, then the parent.
bool statOf(pid_t pid, char& state, pid_t& parent)
{
    // One line. Read through the stream, which takes the read's failure (ESRCH once the process is
    // reaped while its file is open) for a failed read; the buffer's own iterator would raise it.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> state >> parent);
}
} // namespace

namespace
{
// Every child that still runs, the fork servers among them.
std::vector<pid_t> directChildren(pid_t parent)
{
    std::vector<pid_t> found;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child)
            if (!processGone(child))
                found.push_back(child);
    }
    return found;
}
} // namespace

bool isForkServer(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argument;
    while (std::getline(file, argument, '\0'))
        if (argument == "--fork-server")
            return true;
    return false;
}

std::vector<pid_t> childProcesses(pid_t parent, const std::string& program)
{
    std::vector<pid_t> found;
    for (const pid_t child : directChildren(parent)) {
        if (isForkServer(child)) {
            const std::vector<pid_t> forked = childProcesses(child, program);
            found.insert(found.end(), forked.begin(), forked.end());
            continue;
        }
        if (!program.empty() && programOf(child) != program)
            continue;
        found.push_back(child);
    }
    return found;
}

std::vector<pid_t> forkServers(pid_t parent)
{
    std::vector<pid_t> found;
    for (const pid_t child : directChildren(parent))
        if (isForkServer(child))
            found.push_back(child);
    return found;
}

std::string programOf(pid_t pid)
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

pid_t parentOf(pid_t pid)
{
    char state = 0;
    pid_t parent = 0;
    return statOf(pid, state, parent) ? parent : 0;
}

bool processGone(pid_t pid)
{
    char state = 0;
    pid_t parent = 0;
    if (!statOf(pid, state, parent))
        return true;
    // Z: ended, not yet reaped; X: being removed.
    return state == 'Z' || state == 'X';
}
