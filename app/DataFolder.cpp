/*
 * Chooses the folder for the data files and makes it the current folder. The user's folder is
 * "brevkig" under the configuration home that baseFolder gives, and makeFolders creates it along
 * with its missing parents. enterDataFolder switches on the command line's folder choice; a given
 * folder is entered without being created.
 */
#include "app/DataFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/BaseFolders.h"

namespace
{
bool isFolder(const std::string& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string enter(const std::string& path)
{
    if (::chdir(path.c_str()) != 0)
        return "cannot use the folder " + path + ": " + std::strerror(errno);
    return {};
}
} // namespace

std::string userConfigHome()
{
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::string userDataFolder()
{
    const std::string home = userConfigHome();
    return home.empty() ? std::string() : home + "/brevkig";
}

bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Starting at 1 skips the root slash. "/h/u/.config/brevkig" makes "/h", "/h/u" and
    // "/h/u/.config", and the mkdir after the loop makes the last one. mkdir errors are ignored
    // because existing parents fail; the result is judged by isFolder.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
    return isFolder(path);
}

std::string enterDataFolder(const CommandLine& line)
{
    switch (line.folder) {
    case CommandLine::Folder::Current:
        return {};
    case CommandLine::Folder::Given:
        return enter(line.folderPath);
    case CommandLine::Folder::User: {
        const std::string folder = userDataFolder();
        if (folder.empty())
            return "cannot find the user's folder: neither XDG_CONFIG_HOME nor HOME is set";
        if (!makeFolders(folder))
            return "cannot make the folder " + folder + ": " + std::strerror(errno);
        return enter(folder);
    }
    }
    // Reached only with a value outside the three enumerators.
    return {};
}
