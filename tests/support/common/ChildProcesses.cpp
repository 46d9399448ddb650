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
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // The process was reaped between the open and the read (ESRCH): it is gone.
        return false;
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> state >> parent);
}
} // namespace

std::vector<pid_t> childProcesses(pid_t parent, const std::string& program)
{
    std::vector<pid_t> found;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            if (processGone(child))
                continue;
            if (!program.empty() && programOf(child) != program)
                continue;
            found.push_back(child);
        }
    }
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
