/*
 * Builds, installs and removes the login desktop entry. setAutostart takes the entry's place from
 * autostartEntryPath. When turning on, it builds the text with autostartEntry, which refuses
 * unusable paths through fitsAnEntry and quotes the Exec value through execArgument and
 * escapeValue. It writes the text to a ".new" file beside the entry and renames that file over the
 * entry. When turning off, it unlinks the entry, and an entry that is already gone counts as done.
 */
#include "app/Autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include <QString>

#include "app/DataFolder.h"

namespace
{
// The entry's file name in the autostart folder; writing and removal both act on this one name.
constexpr const char* kEntryName = "dk.brevkig.Brevkig.desktop";

// The value escapes of a desktop entry's string keys.
std::string escapeValue(const std::string& value)
{
    std::string out;
    // Only backslashes are doubled, so "a\b" becomes "a\\b"; every other byte passes unchanged.
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool fitsAnEntry(const std::string& path)
{
    // Only an absolute path is accepted, and an empty one fails at the first test.
    if (path.empty() || path[0] != '/')
        return false;
    for (const char c : path) {
        // Control bytes and DEL are refused, because a line end inside the value would break the
        // entry's key line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    // Invalid UTF-8 is replaced when decoded, so the round trip differs from the input and the
    // path is refused.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}
} // namespace

std::string execArgument(const std::string& argument)
{
    // Any of these characters puts the whole argument in double quotes.
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    // An empty argument is quoted too, so that it still stands as one argument ("").
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    if (quote)
        quoted += '"';
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted += '\\';
        quoted += c;
        // A lone percent sign would start a field code.
        if (c == '%')
            quoted += '%';
    }
    if (quote)
        quoted += '"';
    // Trace for "/a\b": the backslash forces quotes and gets its own backslash, giving "/a\\b" in
    // quotes; escapeValue then doubles both backslashes. "50%" stays unquoted and becomes "50%%".
    return escapeValue(quoted);
}

std::string autostartEntry(const std::string& programPath)
{
    // An empty result is the refusal signal that setAutostart tests.
    if (!fitsAnEntry(programPath))
        return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brevkig\n"
           "GenericName=Postkontrol\n"
           "Comment=Holder øje med ny post i op til ti POP3- og IMAP-postkasser\n"
           "Icon=brevkig\n"
           "Exec=" +
           execArgument(programPath) +
           " --user-folder\n"
           "TryExec=" +
           escapeValue(programPath) +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n";
}

std::string autostartEntryPath()
{
    const std::string home = userConfigHome();
    // With no configuration home the path is empty, and setAutostart reports kNoUserFolder.
    return home.empty() ? std::string() : home + "/autostart/" + kEntryName;
}

std::string runningProgramPath()
{
    std::error_code error;
    // On Linux, /proc/self/exe links to the running executable; any read error gives an empty
    // string, which autostartEntry then refuses.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string setAutostart(bool on, const std::string& programPath, std::string& done)
{
    const std::string path = autostartEntryPath();
    if (path.empty())
        return kNoUserFolder;
    if (!on) {
        // A missing entry (ENOENT) counts as removed, so turning autostart off twice succeeds both
        // times.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + path + ": " + std::strerror(errno);
        done = "Brevkig no longer starts at login (" + path + " removed)";
        return {};
    }
    const std::string text = autostartEntry(programPath);
    if (text.empty())
        return "the program's path " + programPath + " cannot stand in a desktop entry";
    // The path always holds "/autostart/", so rfind finds the slash before the file name.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!makeFolders(folder))
        return "cannot make the folder " + folder + ": " + std::strerror(errno);
    // Written beside its place and renamed over it, so that a session starting meanwhile never reads
    // half an entry.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the stream is tested means a failed flush also counts as a failed write.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return "cannot write " + temporary;
        }
    }
    // The rename stays within one folder, so the entry is replaced in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + reason;
    }
    done = "Brevkig starts at login (" + path + ")";
    return {};
}
