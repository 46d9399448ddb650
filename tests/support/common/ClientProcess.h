#pragma once

// Which process holds the client's end of a TCP connection that a server of the test accepted: the
// test process itself, or one of its descendants (a helper the program started). Looked up at once when
// the connection is accepted, while the client still holds it.

#include <string>
#include <sys/types.h>

// Not <netinet/in.h>: the scripted peer's users include the platform's socket names, which clash with it.
struct sockaddr_in;

struct ClientProcess
{
    pid_t pid = 0; // 0: not found (the client has closed already, or it is not this test's process tree)
    pid_t parent = 0;
    std::string program; // the file name of its executable
};

// The process of the test's tree that has a socket connected from `client` to `server`.
ClientProcess clientProcessOf(const sockaddr_in& client, const sockaddr_in& server);
