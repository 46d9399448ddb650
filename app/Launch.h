#pragma once

#include <functional>
#include <optional>

// What main does around the entry function's work.

// Reads the command line and does what needs no display: --help, --version, --autostart, a bad
// option, and entering the folder the files live in. Returns the exit code when the program ends here,
// nothing when it goes on to start.
std::optional<int> startFromCommandLine(int argc, char** argv);

// Runs the program (RunBrevkig) as the one copy on the current folder: when a copy already runs there,
// asks it to bring its main window forward and returns 0 at once. onRunning as for RunBrevkig. Needs the
// application objects that main makes.
int RunBrevkigOnce(const std::function<void()>& onRunning = {});
