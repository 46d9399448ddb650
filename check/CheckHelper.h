#pragma once

// Where the check helper program (brevkig-check) is: each account of a check runs in one.

#include <string>

namespace checkhelper
{
// The program set with setProgram; else brevkig-check beside the running program (the build tree), else
// ../libexec/brevkig/brevkig-check from it (an installed package). Empty when there is none: the
// accounts are then checked in the program's own process, one after another.
std::string program();
// Puts a program in place of the one found (a test's build tree, or a stand-in); an empty path
// checks in the program's own process.
void setProgram(std::string path);
// The helper that belongs to the program `executable` (its real path): beside it, else in
// ../libexec/brevkig/ from its folder; empty when neither is an executable file.
std::string programOf(const std::string& executable);
} // namespace checkhelper
