/*
 * Keeps the set of servers that have offered STLS as a line list in a file under the config
 * folder, plus an in-memory set for servers whose line could not be written. keepInMemory switches
 * to a mode where the file is skipped and each new server goes to a callback instead. remembered
 * checks the in-memory set before reading the file, and remember reads the file, appends one line
 * and replaces the whole file.
 */
#include "net/StlsServers.h"

#include <fstream>
#include <iterator>
#include <set>

#include "net/CertificateTrust.h"
#include "net/LineList.h"
#include "platform/core/Files.h"

namespace stlsservers
{
namespace
{
// Remembered while the file could not be written: the server's offer still counts for this run.
std::set<std::string>& rememberedThisRun()
{
    static std::set<std::string> servers;
    return servers;
}

std::function<void(const std::string&)>& inMemory()
{
    static std::function<void(const std::string&)> onRemember;
    return onRemember;
}

std::string readFile()
{
    // In memory mode the file reads as empty, so only this run's set answers.
    if (inMemory())
        return {};
    std::ifstream in(filePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool fileHolds(const std::string& text, const std::string& server)
{
    return linelist::holds(text, server);
}
} // namespace

std::string filePath()
{
    const std::string dir = certtrust::configFolder();
    return dir.empty() ? std::string() : dir + "/tls-servers";
}

bool remembered(const std::string& server)
{
    return rememberedThisRun().count(server) > 0 || fileHolds(readFile(), server);
}

void remember(const std::string& server)
{
    if (inMemory()) {
        // insert's second is false for a server already held, so onRemember hears each server
        // once.
        if (rememberedThisRun().insert(server).second)
            inMemory()(server);
        return;
    }
    std::string text = readFile();
    if (fileHolds(text, server))
        return;
    // Ends an unterminated last line first, so "a:110" plus "b:110" gives "a:110\nb:110\n" and not
    // one joined line.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += server + "\n";
    certtrust::makeConfigFolder();
    if (!replaceFileAtomically(filePath(), text, 0600, 0600))
        rememberedThisRun().insert(server);
}

void keepInMemory(std::function<void(const std::string&)> onRemember)
{
    inMemory() = std::move(onRemember);
}

void forgetThisRun()
{
    rememberedThisRun().clear();
}
} // namespace stlsservers
