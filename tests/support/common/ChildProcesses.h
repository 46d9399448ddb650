#pragma once

// A process's children as /proc shows them: for tests that find the helper processes the program starts
// (by their parent), kill one, or see that they are gone.

#include <string>
#include <sys/types.h>
#include <vector>

// The children of `parent` that still run (a child that has ended and waits to be reaped does not),
// in no particular order; with a program name, only those whose executable has that file name.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& program = {});

// The file name of the process's executable ("brevkig-check"); empty when it is gone.
std::string programOf(pid_t pid);

// The process's parent; 0 when it is gone.
pid_t parentOf(pid_t pid);

// The process no longer runs: it is gone, or it has ended and waits to be reaped.
bool processGone(pid_t pid);
