#include "tests/support/common/ClientProcess.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>

#include "tests/support/common/ChildProcesses.h"

namespace
{
// An endpoint as /proc/net/tcp writes it: the address's 4 bytes as they lie in memory, read as one
// number, and the port, both in hex.
std::string endpoint(const sockaddr_in& address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

// The inode of the socket whose local end is `local` and remote end `remote` (in this network
// namespace); empty when there is none.
std::string socketInode(const sockaddr_in& local, const sockaddr_in& remote)
{
    std::ifstream table("/proc/self/net/tcp");
    const std::string wantedLocal = endpoint(local);
    const std::string wantedRemote = endpoint(remote);
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (localText == wantedLocal && remoteText == wantedRemote)
            return inode;
    }
    return {};
}

bool holdsSocket(pid_t pid, const std::string& link)
{
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable).string() == link)
            return true;
    }
    return false;
}

// The process of the tree under `root` (root included) that holds the socket.
pid_t holderUnder(pid_t root, const std::string& link)
{
    if (holdsSocket(root, link))
        return root;
    for (const pid_t child : childProcesses(root))
        if (const pid_t found = holderUnder(child, link))
            return found;
    return 0;
}
} // namespace

ClientProcess clientProcessOf(const sockaddr_in& client, const sockaddr_in& server)
{
    ClientProcess found;
    const std::string inode = socketInode(client, server);
    if (inode.empty() || inode == "0")
        return found;
    found.pid = holderUnder(::getpid(), "socket:[" + inode + "]");
    if (found.pid != 0) {
        found.parent = parentOf(found.pid);
        found.program = programOf(found.pid);
    }
    return found;
}
