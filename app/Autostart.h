#pragma once

#include <string>

// The login entry: a desktop entry in the user's autostart folder that starts the installed program
// with --user-folder. Its Exec and TryExec name the program by its absolute path, so that the entry
// does nothing once the program is removed.

// One argument of an Exec line, quoted and escaped as desktop entries require.
std::string execArgument(const std::string& argument);

// The entry's text for the program at programPath. Empty when the path cannot stand in an entry (not
// absolute, not UTF-8, or holding a control character).
std::string autostartEntry(const std::string& programPath);

// <configuration folder>/autostart/dk.brevkig.Brevkig.desktop; empty when there is no such folder.
std::string autostartEntryPath();

// The running program's absolute path; empty when it cannot be learnt.
std::string runningProgramPath();

// Writes (on) or removes (off) the entry for the program at programPath. Returns an error text, empty
// when it worked; done says what was done.
std::string setAutostart(bool on, const std::string& programPath, std::string& done);
