// The command line, read before anything else: each row is one command line and what it asks for.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "tests/support/common/CaseName.h"

namespace
{
using Action = CommandLine::Action;
using Folder = CommandLine::Folder;

// One row of the table: the arguments and what the parsed CommandLine must hold. The defaults
// describe a plain run in the current folder with no error, so a row spells out only the fields
// that differ from them.
struct Case
{
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    Folder folder = Folder::Current;
    std::string folderPath = {};
    bool autostartOn = false;
    std::string error = {};

    // Failure messages show only the row's name, not a dump of the struct.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Parse : public ::testing::TestWithParam<Case>
{
};

// All five fields are compared on every row, so each row also checks that the fields it leaves at
// their defaults really stay there. For example, an error row must also leave the folder at
// Current with an empty path.
TEST_P(Parse, GivesTheActionFolderAndError)
{
    const Case& c = GetParam();
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.folder, c.folder);
    EXPECT_EQ(line.folderPath, c.folderPath);
    EXPECT_EQ(line.autostartOn, c.autostartOn);
    EXPECT_EQ(line.error, c.error);
}

// The same text covers two cases: mixing --user-folder with --folder, and giving --folder twice.
const std::string kTwoFolders = "choose one folder: --user-folder or --folder, once";

// The rows fix the order of precedence. Help beats Version whatever their order, and any error
// beats Help. On an error the folder fields stay at Current and "", even after a folder was read
// ("TwoFolders" reads "a" first). With Help, the folder is still recorded. The word after --folder
// is taken as is, even "--help". Option names must match whole, so "--user" is unknown. An empty
// "--folder=" counts as no value. Autostart "on" sets autostartOn, "off" leaves it false, and any
// folder option next to it is an error.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Parse,
    ::testing::Values(
        Case{"Nothing", {}, Action::Run}, Case{"UserFolder", {"--user-folder"}, Action::Run, Folder::User},
        Case{"FolderSeparate", {"--folder", "/srv/post"}, Action::Run, Folder::Given, "/srv/post"},
        Case{"FolderJoined", {"--folder=rel/post"}, Action::Run, Folder::Given, "rel/post"},
        Case{"FolderNamedLikeAnOption", {"--folder", "--help"}, Action::Run, Folder::Given, "--help"},
        Case{"Help", {"--help"}, Action::Help}, Case{"ShortHelp", {"-h"}, Action::Help},
        Case{"Version", {"--version"}, Action::Version},
        Case{"HelpBeforeVersion", {"--version", "--help"}, Action::Help},
        Case{"HelpWithAFolder", {"--user-folder", "--help"}, Action::Help, Folder::User},
        Case{"AutostartOn", {"--autostart", "on"}, Action::Autostart, Folder::Current, "", true},
        Case{"AutostartOffJoined", {"--autostart=off"}, Action::Autostart},
        Case{"UnknownOption",
             {"--verbose"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "unknown option '--verbose'"},
        Case{"UnknownShortOption", {"-x"}, Action::Error, Folder::Current, "", false, "unknown option '-x'"},
        Case{"PrefixOfAnOption",
             {"--user"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "unknown option '--user'"},
        Case{"ErrorBesideHelp",
             {"--help", "--bogus"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "unknown option '--bogus'"},
        Case{"Argument",
             {"post.ini"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "unexpected argument 'post.ini'"},
        Case{"FolderWithoutValue",
             {"--folder"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "--folder needs a folder"},
        Case{"FolderEmpty",
             {"--folder="},
             Action::Error,
             Folder::Current,
             "",
             false,
             "--folder needs a folder"},
        Case{"TwoFolders",
             {"--folder", "a", "--user-folder"},
             Action::Error,
             Folder::Current,
             "",
             false,
             kTwoFolders},
        Case{"FolderTwice",
             {"--folder", "a", "--folder", "b"},
             Action::Error,
             Folder::Current,
             "",
             false,
             kTwoFolders},
        Case{"AutostartWithoutValue",
             {"--autostart"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "--autostart takes on or off"},
        Case{"AutostartYes",
             {"--autostart", "yes"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "--autostart takes on or off"},
        Case{"AutostartTwice",
             {"--autostart=on", "--autostart=off"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "--autostart given twice"},
        Case{"AutostartWithFolder",
             {"--autostart=on", "--user-folder"},
             Action::Error,
             Folder::Current,
             "",
             false,
             "--autostart starts Brevkig with --user-folder; it takes no folder option"}),
    CaseName());

// The help text must open with the usage summary, name every option in the spelling shown here,
// and end in a newline.
TEST(CommandLineTexts, TheHelpBeginsWithTheUsageAndNamesEveryOption)
{
    const std::string help = usageText();
    // rfind with start 0 looks only at position 0. It gives 0 when help begins with the summary,
    // and npos otherwise.
    EXPECT_EQ(help.rfind(usageSummary(), 0), 0u);
    for (const char* option :
         {"--user-folder", "--folder DIR", "--autostart on", "--autostart off", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(help.back(), '\n');
}
} // namespace
