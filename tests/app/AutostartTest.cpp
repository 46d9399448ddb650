// The login entry: its Exec line quotes the program's path as desktop entries require, it passes the
// desktop's validator, and --autostart on and off write and remove it.
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include <QTemporaryDir>

#include "app/Autostart.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/programs/Programs.h"

namespace
{
// The keys of a desktop entry's main group.
std::map<std::string, std::string> keys(const std::string& text)
{
    std::map<std::string, std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        // A line without '=', a group header and a comment line are skipped. The npos test runs
        // first, so an empty line never reaches line[0]. A key repeated later in the text
        // overwrites the earlier value.
        if (equals != std::string::npos && line[0] != '[' && line[0] != '#')
            found[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return found;
}

Ran validate(const std::string& path)
{
    // Ran carries whether the validator finished, its exit code and its output, which the file
    // test checks.
    return runProgram(QStringLiteral("desktop-file-validate"), {QString::fromStdString(path)});
}

struct QuoteCase
{
    const char* name;
    std::string argument;
    std::string quoted;

    // gtest then prints the case's name instead of its bytes when a case fails.
    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class ExecArgument : public ::testing::TestWithParam<QuoteCase>
{
};

TEST_P(ExecArgument, IsQuotedAndEscaped)
{
    // The expected strings are raw literals, so R"("/opt/\\$x/brevkig")" holds two backslashes:
    // the quoting backslash, doubled by the entry's escaping.
    EXPECT_EQ(execArgument(GetParam().argument), GetParam().quoted);
}

// Inside quotes ", `, $ and \ take a backslash; the entry's own escaping then doubles every backslash.
INSTANTIATE_TEST_SUITE_P(
    Autostart, ExecArgument,
    ::testing::Values(QuoteCase{"Plain", "/usr/bin/brevkig", "/usr/bin/brevkig"},
                      QuoteCase{"Space", "/opt/my apps/brevkig", R"("/opt/my apps/brevkig")"},
                      QuoteCase{"Dollar", "/opt/$x/brevkig", R"("/opt/\\$x/brevkig")"},
                      QuoteCase{"DoubleQuote", R"(/opt/"x"/brevkig)", R"("/opt/\\"x\\"/brevkig")"},
                      QuoteCase{"Backslash", R"(/opt/a\b/brevkig)", R"("/opt/a\\\\b/brevkig")"},
                      QuoteCase{"Backtick", "/opt/`x`/brevkig", R"("/opt/\\`x\\`/brevkig")"},
                      QuoteCase{"SingleQuoteNeedsOnlyQuotes", "/opt/o'k/brevkig", R"("/opt/o'k/brevkig")"},
                      QuoteCase{"Percent", "/opt/100%/brevkig", "/opt/100%%/brevkig"},
                      QuoteCase{"PercentInsideQuotes", "/opt/100 %/brevkig", R"("/opt/100 %%/brevkig")"},
                      QuoteCase{"Danish", "/opt/æøå/brevkig", "/opt/æøå/brevkig"}),
    CaseName());

TEST(AutostartEntry, APathThatCannotStandInAnEntryGivesNone)
{
    // An empty path, a relative path, a path with a newline or tab, and a path with a 0xFF byte
    // each give an empty entry. The path is streamed so a failure tells which one.
    for (const char* path :
         {"", "brevkig", "bin/brevkig", "/opt/a\nb/brevkig", "/opt/a\tb/brevkig", "/opt/\xff/brevkig"})
        EXPECT_EQ(autostartEntry(path), "") << path;
}

class AutostartFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(config.isValid()); }

    std::string entryPath() const
    {
        return config.path().toStdString() + "/autostart/dk.brevkig.Brevkig.desktop";
    }

    QTemporaryDir config;
    // XDG_CONFIG_HOME points at the temporary folder, so the entry goes under its autostart
    // subfolder. Declared after config, this member is built from config's path and restored
    // before config is removed.
    const ScopedVariable xdg{"XDG_CONFIG_HOME", config.path().toStdString()};
};

TEST_F(AutostartFile, OnWritesAValidEntryForTheProgramAndOffRemovesIt)
{
    // The second path holds a blank, a percent sign, double quotes, a dollar and a backslash, so
    // one loop checks all the quoting cases against the validator.
    for (const char* programText : {"/usr/bin/brevkig", "/opt/my apps/100% \"brev\" $kig\\/brevkig"}) {
        const std::string program = programText;
        SCOPED_TRACE(program);
        std::string done;
        ASSERT_EQ(setAutostart(true, program, done), "");
        EXPECT_EQ(done, "Brevkig starts at login (" + entryPath() + ")");
        EXPECT_EQ(autostartEntryPath(), entryPath());
        const std::string text = readFile(entryPath());
        const auto entry = keys(text);
        EXPECT_EQ(entry.at("Exec"), execArgument(program) + " --user-folder");
        EXPECT_EQ(entry.at("Type"), "Application");
        const Ran validated = validate(entryPath());
        EXPECT_TRUE(validated.finished);
        EXPECT_EQ(validated.exitCode, 0) << validated.out.toStdString() << validated.err.toStdString();
        EXPECT_EQ(validated.out.toStdString(), "");
    }
    // TryExec keeps the path unquoted, with only the entry's backslash escaping, so the one
    // backslash reads as two. The check runs after the loop, on the file the second path wrote.
    EXPECT_EQ(keys(readFile(entryPath())).at("TryExec"), R"(/opt/my apps/100% "brev" $kig\\/brevkig)");

    // Turning autostart off twice gives the same message and no error, so removing an entry that
    // is already gone counts as success.
    for (int twice = 0; twice < 2; ++twice) {
        std::string done;
        EXPECT_EQ(setAutostart(false, "/usr/bin/brevkig", done), "");
        EXPECT_EQ(done, "Brevkig no longer starts at login (" + entryPath() + " removed)");
        EXPECT_FALSE(fileExists(entryPath()));
    }
}

TEST_F(AutostartFile, ThePathThatCannotStandInAnEntryWritesNothing)
{
    std::string done;
    // A relative path is refused with this message before anything is written.
    EXPECT_EQ(setAutostart(true, "brevkig", done),
              "the program's path brevkig cannot stand in a desktop entry");
    EXPECT_EQ(done, "");
    EXPECT_FALSE(fileExists(entryPath()));
}

TEST_F(AutostartFile, TheLoginEntryNamesTheProgramAsTheMenuEntryDoes)
{
    // The menu entry is read from the source tree. The login entry must copy its display keys and
    // differs only in Exec, which names the absolute path, and in TryExec.
    const char* source = std::getenv("BREVKIG_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto menu = keys(readFile(std::string(source) + "/dist/dk.brevkig.Brevkig.desktop"));
    const auto login = keys(autostartEntry("/usr/bin/brevkig"));
    for (const char* key : {"Name", "GenericName", "Comment", "Icon", "Type", "Terminal"}) {
        ASSERT_TRUE(menu.count(key)) << key;
        // A key missing from the login entry shows as "(missing)" instead of throwing from at().
        EXPECT_EQ(login.count(key) ? login.at(key) : "(missing)", menu.at(key)) << key;
    }
    EXPECT_EQ(menu.at("Exec"), "brevkig --user-folder");
    EXPECT_EQ(login.at("Exec"), "/usr/bin/brevkig --user-folder");
    EXPECT_EQ(login.at("TryExec"), "/usr/bin/brevkig");
}
} // namespace
