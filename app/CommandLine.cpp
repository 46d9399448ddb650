/*
 * Turns the argument list into a CommandLine in one pass. The pass stops at the first mistake and
 * returns it as an Error line through failure. takeValue accepts "--name=value" as well as "--name
 * value". Flags are collected during the pass and an action is chosen only at the end, so a bad
 * option beside --help still counts as an error. The usage and version texts are fixed strings,
 * and the version comes from the build macro.
 */
#include "app/CommandLine.h"

#ifndef BREVKIG_VERSION
#error "the build defines BREVKIG_VERSION"
#endif

namespace
{
// Only action and error are set; the folder fields keep their defaults.
CommandLine failure(std::string message)
{
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = std::move(message);
    return line;
}

// "--name=value" gives the value after the sign; "--name" takes the next argument.
bool takeValue(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
               std::string& value, bool& missing)
{
    const std::string& argument = arguments[i];
    // rfind at position 0 is a prefix test: "--folder=/x" gives "/x", and "--folder=" gives an
    // empty value.
    if (argument.rfind(name + "=", 0) == 0) {
        value = argument.substr(name.size() + 1);
        return true;
    }
    // A longer name such as "--folderx" is not matched and falls through to the unknown-option
    // branch.
    if (argument != name)
        return false;
    // This returns true with missing set, so the caller reports that the option lacks a value
    // rather than calling it unknown.
    if (i + 1 >= arguments.size()) {
        missing = true;
        return true;
    }
    // The pre-increment consumes the next argument: for ["--folder", "/tmp"], the value is "/tmp"
    // and the loop ends after i becomes 1.
    value = arguments[++i];
    return true;
}
} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    bool autostart = false;
    bool folderChosen = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        bool missing = false;
        // Help and version only set flags, so the remaining arguments are still checked.
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--user-folder") {
            // One flag covers both --user-folder and --folder, so any second folder choice is
            // refused.
            if (folderChosen)
                return failure("choose one folder: --user-folder or --folder, once");
            folderChosen = true;
            line.folder = CommandLine::Folder::User;
        } else if (takeValue(arguments, i, "--folder", value, missing)) {
            // An empty value, as in "--folder=", is refused like a missing one.
            if (missing || value.empty())
                return failure("--folder needs a folder");
            if (folderChosen)
                return failure("choose one folder: --user-folder or --folder, once");
            folderChosen = true;
            line.folder = CommandLine::Folder::Given;
            line.folderPath = value;
        } else if (takeValue(arguments, i, "--autostart", value, missing)) {
            if (missing || (value != "on" && value != "off"))
                return failure("--autostart takes on or off");
            if (autostart)
                return failure("--autostart given twice");
            autostart = true;
            line.autostartOn = value == "on";
        } else if (argument.rfind("-", 0) == 0) {
            return failure("unknown option '" + argument + "'");
        } else {
            return failure("unexpected argument '" + argument + "'");
        }
    }
    // The login entry always starts the program in the user's folder, so a folder beside it would be
    // silently ignored.
    if (autostart && folderChosen)
        return failure("--autostart starts Brevkig with --user-folder; it takes no folder option");
    // Precedence is help, then version, then autostart: "--version --help" gives Help.
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    else if (autostart)
        line.action = CommandLine::Action::Autostart;
    // With no action flag the result is Run, with the chosen folder or the current one.
    return line;
}

std::string usageSummary()
{
    return "Usage: brevkig [--user-folder | --folder DIR]\n"
           "       brevkig --autostart on|off\n"
           "       brevkig --help | --version\n";
}

std::string usageText()
{
    return usageSummary() +
           "\n"
           "Brevkig checks up to ten POP3 and IMAP mailboxes from the notification area and\n"
           "lists the sender and subject of every waiting message.\n"
           "\n"
           "  --user-folder    keep post.ini and postdata.pdb in $XDG_CONFIG_HOME/brevkig/\n"
           "                   (~/.config/brevkig/); the menu and login entries start it so\n"
           "  --folder DIR     keep them in DIR\n"
           "                   With neither, they lie in the folder Brevkig is started in.\n"
           "  --autostart on   start Brevkig (with --user-folder) when you log in\n"
           "  --autostart off  no longer start it when you log in\n"
           "  -h, --help       show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Started again on a folder that a running Brevkig uses, it brings that copy's window\n"
           "forward instead of starting a second one.\n";
}

std::string versionText()
{
    // The macro is joined as a string literal, and the #error above stops a build without it.
    return std::string("Brevkig ") + BREVKIG_VERSION + "\n";
}
