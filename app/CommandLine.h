#pragma once

#include <string>
#include <vector>

// What the command line asks for. It is read before anything else is built, so that --help,
// --version, --autostart and a bad option need no display.
struct CommandLine
{
    enum class Action
    {
        Run,       // start the program
        Help,      // print the usage to stdout, exit 0
        Version,   // print the version to stdout, exit 0
        Autostart, // write or remove the login entry, exit
        Error,     // print error and usage to stderr, exit 2
    };
    // Where post.ini and postdata.pdb live.
    enum class Folder
    {
        Current, // the folder the program is started in
        Given,   // --folder DIR
        User,    // --user-folder: $XDG_CONFIG_HOME/brevkig
    };

    Action action = Action::Run;
    Folder folder = Folder::Current;
    std::string folderPath; // for Folder::Given
    bool autostartOn = false;
    std::string error; // for Action::Error: one line, without the program's name
};

// Reads the arguments that follow the program's name. Options are checked in full first: a mistake
// anywhere is an error, even beside --help.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The help text, ending with a line end.
std::string usageText();
// The short form that follows an error message.
std::string usageSummary();
// "Brevkig <version>" and a line end.
std::string versionText();
