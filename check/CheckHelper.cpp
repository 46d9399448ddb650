/*
 * Finds the check helper once and keeps the answer. program() resolves the running program's path
 * and asks programOf for a helper near it, while setProgram replaces the kept choice, an empty
 * path included.
 */
#include "check/CheckHelper.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace checkhelper
{
namespace
{
// An empty optional means no look-up has happened yet; an empty string means there is no helper.
std::optional<std::string>& chosen()
{
    static std::optional<std::string> program;
    return program;
}

} // namespace

std::string programOf(const std::string& executable)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::path(executable).parent_path();
    if (folder.empty())
        return {};
    for (const fs::path& candidate :
         {folder / "brevkig-check", folder / "../libexec/brevkig/brevkig-check"}) {
        // canonical fails on a path that does not exist, which skips that candidate, and it
        // resolves the ".." and links first.
        const fs::path program = fs::canonical(candidate, error);
        if (!error && fs::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0)
            return program.string();
    }
    return {};
}

std::string program()
{
    // The running program's own path, as the system resolved it: nothing from the environment.
    if (!chosen()) {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        chosen() = error ? std::string() : programOf(self.string());
    }
    return *chosen();
}

void setProgram(std::string path)
{
    chosen() = std::move(path);
}
} // namespace checkhelper
