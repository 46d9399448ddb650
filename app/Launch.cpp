/*
 * Runs the steps that come before the window and then starts the program as the only copy on its
 * folder. startFromCommandLine finishes help, version, errors and autostart with exit codes 0, 2
 * or 1 and enters the data folder for a normal run. RunBrevkigOnce must come after it, because its
 * guard keys on ".", which by then is the data folder.
 */
#include "app/Launch.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/Autostart.h"
#include "app/CommandLine.h"
#include "app/DataFolder.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "gui/Unit1.h"

std::optional<int> startFromCommandLine(int argc, char** argv)
{
    // argv[0] is skipped when present; with argc 0 the list is empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine line = parseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << usageText() << std::flush;
        return 0;
    case CommandLine::Action::Version:
        std::cout << versionText() << std::flush;
        return 0;
    case CommandLine::Action::Error:
        std::cerr << "brevkig: " << line.error << "\n" << usageSummary() << std::flush;
        return 2;
    case CommandLine::Action::Autostart: {
        std::string done;
        // The entry names the running executable; if that path cannot be read, it is empty and
        // setAutostart reports that.
        const std::string error = setAutostart(line.autostartOn, runningProgramPath(), done);
        if (!error.empty()) {
            std::cerr << "brevkig: " << error << "\n";
            return 1;
        }
        std::cout << done << "\n";
        return 0;
    }
    case CommandLine::Action::Run:
        break;
    }
    // Only Run reaches this point; after the chdir the bare file names and "." refer to the chosen
    // folder.
    if (const std::string error = enterDataFolder(line); !error.empty()) {
        std::cerr << "brevkig: " << error << "\n";
        return 1;
    }
    return std::nullopt;
}

int RunBrevkigOnce(const std::function<void()>& onRunning)
{
    // Copies are told apart by folder, so two copies on different folders can run side by side.
    SingleInstance instance(".");
    switch (instance.start()) {
    case SingleInstance::Start::HandedOver:
        return 0;
    case SingleInstance::Start::NoAnswer:
        std::cerr << "brevkig: " << instance.warning() << "\n";
        return 1;
    case SingleInstance::Start::First:
        // The guard could not be set up, so the program runs unguarded and says so.
        if (!instance.warning().empty())
            std::cerr << "brevkig: " << instance.warning() << "; a second copy is not kept out\n";
        break;
    }
    // Does nothing while Form1 is null.
    instance.setOnShow([] {
        if (Form1)
            Form1->Show();
    });
    // Once the program runs, closing the window stops the guard. ready then answers the requests
    // queued during start-up, so those callers are answered only after the window exists.
    return RunBrevkig([&] {
        instance.stopWhenClosing(Form1);
        instance.ready();
        if (onRunning)
            onRunning();
    });
}
