#include "check/CheckHelper.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace checkhelper
{
namespace
{
std::optional<std::string>& chosen()
{
    static std::optional<std::string> program;
    return program;
}

std::string found()
{
    namespace fs = std::filesystem;
    // The running program's own folder, as the system resolved it: no path from the environment.
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    if (error || folder.empty())
        return {};
    for (const fs::path& candidate :
         {folder / "brevkig-check", folder / "../libexec/brevkig/brevkig-check"}) {
        const fs::path program = fs::canonical(candidate, error);
        if (!error && fs::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0)
            return program.string();
    }
    return {};
}
} // namespace

std::string program()
{
    if (!chosen())
        chosen() = found();
    return *chosen();
}

void setProgram(std::string path)
{
    chosen() = std::move(path);
}
} // namespace checkhelper
