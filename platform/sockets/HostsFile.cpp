/*
 * Parses hosts text once into a shared map from lowercased name to IPv4 addresses, and returns a
 * resolver that answers only from that map.
 */
#include "platform/sockets/HostsFile.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "platform/sockets/WinsockErrors.h"

namespace winsock
{
namespace
{
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
} // namespace

Resolver hostsResolver(const std::string& text)
{
    auto hosts = std::make_shared<std::map<std::string, std::vector<u_long>>>();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Everything from the first # on is dropped, so a comment-only line is empty and skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        std::string address;
        std::string more;
        // Exactly two words are required: a missing address or a third word skips the line.
        if (!(words >> name >> address) || (words >> more))
            continue;
        u_long parsed = 0;
        // The address is kept in network byte order as inet_pton writes it; a name listed twice
        // keeps every address, in line order.
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            continue;
        (*hosts)[lowered(name)].push_back(parsed);
    }
    // The lambda holds the map through shared_ptr, so the map lives as long as any copy of the
    // resolver.
    return [hosts](const std::string& name) {
        const auto found = hosts->find(lowered(name));
        if (found == hosts->end())
            return ResolveResult{WSAHOST_NOT_FOUND, {}};
        return ResolveResult{0, found->second};
    };
}

bool useTestHosts()
{
    const char* path = std::getenv(kTestHostsVariable);
    if (!path || !*path)
        return false;
    // An unreadable file gives empty text, so the resolver finds no name.
    std::ifstream in(path, std::ios::binary);
    setResolver(hostsResolver(std::string(std::istreambuf_iterator<char>(in), {})));
    return true;
}
} // namespace winsock
