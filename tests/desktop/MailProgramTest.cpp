// The user's mail program: the mailto: handler found by the MIME applications rules in private
// freedesktop folders, the desktop entries that can or cannot be started, and the start itself, run
// directly with its arguments as they stand.
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QDir>

#include "desktop/DesktopEntry.h"
#include "desktop/MailProgram.h"
#include "desktop/MimeApps.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/PrivateXdg.h"

namespace
{
// The MIME type whose handlers are listed in the mimeapps.list and mimeinfo.cache files below.
const QString kMailto = QStringLiteral("x-scheme-handler/mailto");

// Builds the text of a startable entry with a fixed Name, a Danish Name, the icon post-icon and
// the given Exec; more is appended after Exec as extra keys, e.g. "Hidden=true\n".
std::string entry(const std::string& exec, const std::string& more = {})
{
    return "[Desktop Entry]\nType=Application\nName=Post\nName[da]=Postprogram\nIcon=post-icon\nExec=" +
           exec + "\n" + more;
}

// Latin-1 names to a QStringList, used both for desktop file ids and for expected arguments.
QStringList ids(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* name : names)
        list << QString::fromLatin1(name);
    return list;
}

class MailHandler : public ::testing::Test
{
protected:
    // Fails the test at once if the private folders could not be set up, since every test writes
    // into them.
    void SetUp() override { ASSERT_TRUE(xdg.valid()); }

    XdgFolders folders(QStringList desktops = {}) const
    {
        // Config home, config folders, data home, data folders, then the current desktops; each
        // folder list holds the one private folder. As the lookups below show, "data" paths land
        // in data home and "data-dir" paths in the data folder.
        return {xdg.configHome(), {xdg.configDir()}, xdg.dataHome(), {xdg.dataDir()}, std::move(desktops)};
    }

    PrivateXdg xdg;
};

// ---- Which applications, in which order

struct AssociationCase
{
    const char* name;
    std::vector<std::pair<const char*, std::string>> files; // relative to the private root
    // Names of the current desktops; in TheDesktopsOwnListFirst, "ubuntu" has no list of its own,
    // "gnome" does, and kde's list is not read because kde is not named.
    QStringList desktops;
    QStringList expected;

    friend void PrintTo(const AssociationCase& c, std::ostream* os) { *os << c.name; }
};

class Associations : public MailHandler, public ::testing::WithParamInterface<AssociationCase>
{
};
} // namespace

TEST_P(Associations, FollowTheMimeAppsRules)
{
    // Writes every file of the row before asking, so the lookup sees them all at once.
    for (const auto& [file, text] : GetParam().files)
        xdg.write(QString::fromLatin1(file), text);
    EXPECT_EQ(associatedApplications(kMailto, folders(GetParam().desktops)), GetParam().expected);
}

// The rows show the order: within one list, Default Applications, then Added Associations, then
// the cache; config home before config folders before data home before data folders; the list of a
// named desktop before the plain one. Each id appears once, other MIME types, unknown groups and
// malformed lines are ignored, and a Removed entry does not strip the same id from the Default
// Applications of that list, so gone.desktop still comes first.
INSTANTIATE_TEST_SUITE_P(
    MailProgram, Associations,
    ::testing::Values(
        AssociationCase{"None", {}, {}, {}},
        AssociationCase{
            "DefaultsThenAddedThenCache",
            {{"data-dir/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/mailto=c1.desktop;c2.desktop;\n"},
             {"config/mimeapps.list", "[Added Associations]\nx-scheme-handler/mailto=a.desktop;\n"
                                      "[Default Applications]\nx-scheme-handler/mailto=d.desktop\n"}},
            {},
            ids({"d.desktop", "a.desktop", "c1.desktop", "c2.desktop"})},
        AssociationCase{
            "TheDesktopsOwnListFirst",
            {{"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=plain.desktop\n"},
             {"config/gnome-mimeapps.list",
              "[Default Applications]\nx-scheme-handler/mailto=gnome.desktop\n"},
             {"config/kde-mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=kde.desktop\n"}},
            ids({"ubuntu", "gnome"}),
            ids({"gnome.desktop", "plain.desktop"})},
        AssociationCase{
            "FoldersInTheirOrder",
            {{"data-dir/applications/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/mailto=datadir.desktop\n"},
             {"data/applications/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/mailto=datahome.desktop\n"},
             {"config-dir/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/mailto=configdir.desktop\n"},
             {"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=config.desktop\n"}},
            {},
            ids({"config.desktop", "configdir.desktop", "datahome.desktop", "datadir.desktop"})},
        AssociationCase{
            "RemovedLeavesLaterAddedAndCacheButNotDefaults",
            {{"config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/mailto=gone.desktop;\n"
                                      "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;\n"},
             {"config-dir/mimeapps.list",
              "[Added Associations]\nx-scheme-handler/mailto=gone.desktop;kept.desktop;\n"},
             {"data/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/mailto=gone.desktop;cached.desktop;\n"}},
            {},
            ids({"gone.desktop", "kept.desktop", "cached.desktop"})},
        AssociationCase{
            "OtherTypesAndGroupsIgnored",
            {{"config/mimeapps.list", "# a comment\n[Default Applications]\n"
                                      "x-scheme-handler/http=web.desktop\ntext/plain=edit.desktop\n"
                                      "[Something Else]\nx-scheme-handler/mailto=no.desktop\n"
                                      "not a line\n[Added Associations]\n"
                                      "x-scheme-handler/mailto=yes.desktop;yes.desktop;\n"}},
            {},
            ids({"yes.desktop"})}),
    CaseName());

// An id is looked up under applications in data home before the data folders, and a '-' may stand
// for a subfolder: kde4-kmail.desktop finds applications/kde4/kmail.desktop.
TEST_F(MailHandler, ADesktopFileIdIsLookedUpInDataHomeFirstAndInSubfolders)
{
    xdg.write(QStringLiteral("data-dir/applications/post.desktop"), entry("recorder"));
    xdg.write(QStringLiteral("data-dir/applications/kde4/kmail.desktop"), entry("recorder"));
    EXPECT_EQ(desktopFilePath(QStringLiteral("post.desktop"), folders()),
              xdg.dataDir() + QStringLiteral("/applications/post.desktop"));
    EXPECT_EQ(desktopFilePath(QStringLiteral("kde4-kmail.desktop"), folders()),
              xdg.dataDir() + QStringLiteral("/applications/kde4/kmail.desktop"));
    // Writing the same id into data home makes that copy win over the data folder's one found just
    // above.
    xdg.write(QStringLiteral("data/applications/post.desktop"), entry("recorder"));
    EXPECT_EQ(desktopFilePath(QStringLiteral("post.desktop"), folders()),
              xdg.dataHome() + QStringLiteral("/applications/post.desktop"));
    EXPECT_EQ(desktopFilePath(QStringLiteral("missing.desktop"), folders()), QString());
    // Unknown ids and ids that climb out with ".." both give an empty QString, not a path.
    EXPECT_EQ(desktopFilePath(QStringLiteral("../applications/post.desktop"), folders()), QString());
}

// ---- Which entries can be started, and how

namespace
{
struct EntryCase
{
    const char* name;
    std::string text;                   // "@" stands for the bin folder
    std::optional<QStringList> command; // the program (a name in the bin folder) and its arguments
    // The home folder is the working folder expected unless the entry sets Path, as WorkingFolder
    // does.
    QString folder = QDir::homePath();

    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class Entries : public MailHandler, public ::testing::WithParamInterface<EntryCase>
{
};
} // namespace

TEST_P(Entries, StartWithNothingToOpenOrNotAtAll)
{
    const EntryCase& c = GetParam();
    // A program whose name holds a space, so QuotedProgramAndArguments can name a path that only
    // works when quoted.
    xdg.program(QStringLiteral("my post"), "exit 0\n");
    std::string text = c.text;
    // Replaces every '@' in the entry text with the bin folder, so full-path Exec and TryExec
    // lines point at real files.
    for (std::string::size_type at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, xdg.bin().toStdString());
    xdg.write(QStringLiteral("data/applications/post.desktop"), text);
    const QString path = xdg.dataHome() + QStringLiteral("/applications/post.desktop");

    // launchCommand reads the entry at path and gives the program, its arguments and working
    // folder, or nullopt if it cannot be started.
    const std::optional<LaunchCommand> got = launchCommand(path);
    ASSERT_EQ(got.has_value(), c.command.has_value());
    if (!got)
        return;
    QStringList expected = *c.command;
    // The expected words use the same markers: "@" for the bin folder and "%path" for this entry's
    // own file, which %k yields.
    expected.replaceInStrings(QStringLiteral("@"), xdg.bin());
    expected.replaceInStrings(QStringLiteral("%path"), path);
    // Even a bare name such as recorder comes back as a full path in the bin folder, so the
    // program is resolved before it is started.
    EXPECT_EQ(got->program, xdg.bin() + u'/' + expected.takeFirst());
    EXPECT_EQ(got->arguments, expected);
    EXPECT_EQ(got->folder, c.folder);
}

// Key-file escapes are undone before Exec quoting, so "\\$HOME" in the file reaches the Exec
// parser as \$HOME and ends as $HOME, and "\s" becomes a space. Terminal=true, Hidden=true, a
// missing TryExec program, an Exec that is refused, a missing Exec, a program not found, or no
// [Desktop Entry] group each give nullopt; %U and %f vanish without an address.
INSTANTIATE_TEST_SUITE_P(
    MailProgram, Entries,
    ::testing::Values(
        EntryCase{"FoundInPath", entry("recorder %u"), ids({"recorder"})},
        EntryCase{"ByFullPath", entry("@/recorder -mail"), ids({"recorder", "-mail"})},
        EntryCase{"FieldCodes", entry("recorder --name=%c %i %k %U %f"),
                  ids({"recorder", "--name=Post", "--icon", "post-icon", "%path"})},
        EntryCase{"QuotedProgramAndArguments", entry(R"("@/my post" "a b" "")"), ids({"my post", "a b", ""})},
        EntryCase{"KeyFileEscapesFirst", entry(R"(recorder "a\sb" "\\$HOME")"),
                  ids({"recorder", "a b", "$HOME"})},
        EntryCase{"ShellMetacharactersStayLiteral", entry(R"(recorder "a;b" "x|y" "\\`id\\`" ">out" "&")"),
                  ids({"recorder", "a;b", "x|y", "`id`", ">out", "&"})},
        EntryCase{"TryExecFound", entry("recorder", "TryExec=recorder\n"), ids({"recorder"})},
        EntryCase{"TerminalFalse", entry("recorder", "Terminal=false\n"), ids({"recorder"})},
        EntryCase{"HiddenFalse", entry("recorder", "Hidden=false\n"), ids({"recorder"})},
        EntryCase{"WorkingFolder", entry("recorder", "Path=/tmp\n"), ids({"recorder"}),
                  QStringLiteral("/tmp")},
        EntryCase{"TerminalTrue", entry("recorder", "Terminal=true\n"), std::nullopt},
        EntryCase{"Hidden", entry("recorder", "Hidden=true\n"), std::nullopt},
        EntryCase{"TryExecMissing", entry("recorder", "TryExec=no-such-program-here\n"), std::nullopt},
        EntryCase{"TryExecFullPathMissing", entry("recorder", "TryExec=@/gone\n"), std::nullopt},
        EntryCase{"ExecDoesNotParse", entry("recorder a;b"), std::nullopt},
        EntryCase{"ExecRunsAShell", entry("recorder $(id)"), std::nullopt},
        EntryCase{"NoExec", "[Desktop Entry]\nType=Application\nName=Post\n", std::nullopt},
        EntryCase{"ProgramNotFound", entry("no-such-program-here %u"), std::nullopt},
        EntryCase{"NoDesktopEntryGroup", "[Something]\nExec=recorder\n", std::nullopt}),
    CaseName());

TEST_F(MailHandler, TheFirstStartableHandlerIsTheMailProgram)
{
    // With no list written, there is no mailto id to try, so no program.
    EXPECT_EQ(mailProgram(folders()), std::nullopt) << "no handler, no program";

    xdg.write(
        QStringLiteral("config/mimeapps.list"),
        "[Default Applications]\nx-scheme-handler/mailto=terminal.desktop;masked.desktop;missing.desktop;"
        "good.desktop;other.desktop\n");
    // The ids are tried in list order: terminal.desktop is refused for Terminal=true,
    // masked.desktop is hidden by its data-home copy, missing.desktop has no file, and
    // good.desktop is taken with %u dropped, so other.desktop is never reached.
    xdg.write(QStringLiteral("data/applications/terminal.desktop"), entry("recorder -t", "Terminal=true\n"));
    // A Hidden file in data home stands for the id: the usable one under it is not used.
    xdg.write(QStringLiteral("data/applications/masked.desktop"), entry("recorder -m", "Hidden=true\n"));
    xdg.write(QStringLiteral("data-dir/applications/masked.desktop"), entry("recorder -masked"));
    xdg.write(QStringLiteral("data-dir/applications/good.desktop"), entry("recorder -good %u"));
    xdg.write(QStringLiteral("data-dir/applications/other.desktop"), entry("recorder -other"));
    const std::optional<LaunchCommand> found = mailProgram(folders());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->program, xdg.recorder());
    EXPECT_EQ(found->arguments, ids({"-good"}));
    // The environment names the same folders.
    EXPECT_EQ(mailProgram(), found);

    // Now good.desktop is hidden and other.desktop's Exec holds an unquoted pipe, so all five ids
    // fail and the result is nullopt.
    xdg.write(QStringLiteral("data-dir/applications/good.desktop"), entry("recorder -good", "Hidden=true\n"));
    xdg.write(QStringLiteral("data-dir/applications/other.desktop"), entry("recorder a|b"));
    EXPECT_EQ(mailProgram(folders()), std::nullopt) << "none left that can be started";
}

TEST_F(MailHandler, TheProgramIsStartedDirectlyWithItsArgumentsAsTheyStand)
{
    // Each argument holds shell syntax that a shell would act on, the backquoted one by running a
    // command; only the key-file escapes are undone before the program sees them.
    xdg.write(QStringLiteral("data/applications/post.desktop"),
              entry(R"(recorder "a;b" "\\$HOME" "x|y" "\\`touch gone\\`" %u)"));
    xdg.write(QStringLiteral("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/mailto=post.desktop\n");
    const std::optional<LaunchCommand> command = mailProgram();
    ASSERT_TRUE(command.has_value());
    // startDetached runs the program without waiting; the recorder program writes down the
    // arguments it received, which xdg.recorded() returns once present.
    ASSERT_TRUE(startDetached(*command));
    // Waits up to 30000 ms for the recorder to have run, since the start is detached.
    ASSERT_TRUE(eventually([&] { return xdg.recorded().has_value(); }, 30000));
    // The four words arrive exactly as quoted and the trailing %u adds nothing.
    EXPECT_EQ(*xdg.recorded(), ids({"a;b", "$HOME", "x|y", "`touch gone`"}));
}
