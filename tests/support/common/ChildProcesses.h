#pragma once

// A process's children as /proc shows them: for tests that find the helper processes the program starts
// (by their parent), kill one, or see that they are gone.

#include <string>
#include <sys/types.h>
#include <vector>

// The children of `parent` that still run (a child that has ended and waits to be reaped does not),
// in no particular order; with a program name, only those whose executable has that file name. A fork
// server of the helpers stands for its children: the helpers it forked are counted, not the server.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& program = {});

// Whether the process is a helpers' fork server (its children, forked for the helpers, are not).
bool isForkServer(pid_t pid);

// The helpers' fork servers (started with "--fork-server") among the children of `parent` that run.
std::vector<pid_t> forkServers(pid_t parent);

// The file name of the process's executable ("brevkig-check"); empty when it is gone.
std::string programOf(pid_t pid);

// The process's parent; 0 when it is gone.
pid_t parentOf(pid_t pid);

// The process no longer runs: it is gone, or it has ended and waits to be reaped.
bool processGone(pid_t pid);
