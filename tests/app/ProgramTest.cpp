// The program as a user meets it: installed with cmake --install, started from the command line and
// from its desktop entry, and started twice. Every copy started here runs offscreen with its own
// runtime and configuration folders, and is killed when its test ends.
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "gui/EnvelopeIcon.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/programs/Programs.h"

namespace
{
// Joins the build folder from BREVKIG_BUILD_DIR, or "." when the variable is unset, to the given
// path with one slash. With the variable set to /b, fromBuild("app/brevkig") gives
// "/b/app/brevkig" and fromBuild("") gives "/b/", the build folder itself.
QString fromBuild(const char* path)
{
    const char* build = std::getenv("BREVKIG_BUILD_DIR");
    return QString::fromLocal8Bit(build ? build : ".") + QLatin1Char('/') + QLatin1String(path);
}

// One installation into a temporary DESTDIR with the prefix /usr, shared by the tests of this file.
class Installation
{
public:
    // DESTDIR sends every file under the temporary root while the prefix stays /usr, so the
    // program is put together as for /usr but lands at root/usr/.... The outcome is only recorded
    // here. Each test's SetUp then checks it through valid() and shows cmake's output if the
    // install failed.
    Installation()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), m_root.path());
        m_ran = runProgram(
            QStringLiteral("cmake"),
            {QStringLiteral("--install"), fromBuild(""), QStringLiteral("--prefix"), QStringLiteral("/usr")},
            environment);
    }
    // All three conditions must hold: the temporary folder could be made, cmake finished within
    // its bound, and it exited with 0. If any one fails, every test of the suite stops in SetUp.
    bool valid() const { return m_root.isValid() && m_ran.finished && m_ran.exitCode == 0; }
    const Ran& ran() const { return m_ran; }
    QString root() const { return m_root.path(); }
    // Maps a path under the prefix into the temporary root. path("bin/brevkig") gives root +
    // "/usr/bin/brevkig", and path("") gives root + "/usr/".
    QString path(const char* inPrefix) const
    {
        return m_root.path() + QStringLiteral("/usr/") + QLatin1String(inPrefix);
    }

private:
    // Deleting the Installation removes this folder together with everything installed into it.
    QTemporaryDir m_root;
    Ran m_ran;
};

// rfind(key + "=", 0) == 0 is a prefix test, so "Exec" matches "Exec=brevkig --user-folder" and
// returns "brevkig --user-folder". It does not match "TryExec=...". The first matching line wins
// even when the key appears in several groups, and no match returns an empty string.
std::string keyOf(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// What an installation holds, relative to the root it was installed into (prefix /usr).
std::set<std::string> installedFiles()
{
    // Seven fixed paths relative to the install root. The whole set is compared for equality, both
    // against a walk of the installation and against the package listing, so one extra or missing
    // file fails either test.
    std::set<std::string> files = {
        "usr/bin/brevkig",
        "usr/libexec/brevkig/brevkig-check",
        "usr/share/brevkig/Notify.wav",
        "usr/share/applications/dk.brevkig.Brevkig.desktop",
        "usr/share/metainfo/dk.brevkig.Brevkig.metainfo.xml",
        "usr/share/man/man1/brevkig.1.gz",
        "usr/share/icons/hicolor/scalable/apps/brevkig.svg",
    };
    // The eight bitmap sizes match the loop in TheThemeIconsAreTheTrayIconsDrawing. Size 48, for
    // example, adds "usr/share/icons/hicolor/48x48/apps/brevkig.png", which brings the set to
    // fifteen paths.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        files.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                     "/apps/brevkig.png");
    return files;
}

// Every test of this fixture and of the fixtures derived from it shares one static installation.
// Each test gets its own temporary folder holding runtime, config and home.
class Program : public ::testing::Test
{
protected:
    // GoogleTest calls this once per test suite. Program, WithoutDisplay and FolderChoice
    // therefore each install afresh into their own root, which TearDownTestSuite deletes again.
    static void SetUpTestSuite() { installation = new Installation; }
    static void TearDownTestSuite()
    {
        delete installation;
        installation = nullptr;
    }

    // An assertion that fails here skips the test body. The runtime folder is set to mode 0700,
    // the mode the XDG base directory rules require of XDG_RUNTIME_DIR.
    void SetUp() override
    {
        ASSERT_TRUE(installation->valid())
            << installation->ran().out.toStdString() << installation->ran().err.toStdString();
        ASSERT_TRUE(temp.isValid());
        for (const char* name : {"runtime", "config", "home"})
            ASSERT_TRUE(QDir(temp.path()).mkdir(QLatin1String(name)));
        ::chmod(at("runtime").toLocal8Bit().constData(), 0700);
    }

    // at() only builds the path. folder() also creates it, with any missing parents and without
    // complaint if it already exists; folder("elsewhere") makes temp/elsewhere.
    QString at(const char* name) const { return temp.path() + QLatin1Char('/') + QLatin1String(name); }
    QString folder(const char* name) const
    {
        QDir(temp.path()).mkpath(QLatin1String(name));
        return at(name);
    }

    // The offscreen platform lets the program start with no display. Pointing runtime, config and
    // home into this test's temporary folder keeps copies away from the user's real folders, and
    // away from the sockets of other tests.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), at("runtime"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), at("config"));
        environment.insert(QStringLiteral("HOME"), at("home"));
        return environment;
    }

    // A copy that keeps running, once it is through start-up: it listens on its folder's socket
    // from the beginning, and answers a second start once start-up is over.
    std::unique_ptr<RunningProgram> startCopy(const QString& program, const QStringList& arguments,
                                              const QString& startFolder, const QString& filesFolder,
                                              bool waitUntilReady = true)
    {
        // Waits up to 30 s for the copy to listen on filesFolder's socket. The copy must still be
        // running afterwards, and its stderr is shown if it is not.
        auto copy = std::make_unique<RunningProgram>(program, arguments, environment(), startFolder);
        EXPECT_TRUE(copy->started());
        // Checking !running() ends the wait as soon as a copy dies during start-up, instead of
        // after the full 30 s.
        EXPECT_TRUE(eventually([&] { return listening(filesFolder) || !copy->running(); }, 30000));
        EXPECT_TRUE(copy->running()) << copy->err().toStdString();
        if (waitUntilReady) {
            // The probe always uses the program from the build tree, started from home so that
            // only --folder picks the folder. Exit code 0 means the probe was handed over, so the
            // returned copy is past start-up.
            const Ran ready = startAgain(built, {QStringLiteral("--folder"), filesFolder}, at("home"));
            EXPECT_EQ(ready.exitCode, 0) << ready.err.toStdString();
        }
        return copy;
    }

    // Whether a copy listens on the folder's socket now.
    static bool listening(const QString& filesFolder)
    {
        // No data is sent; only the connection counts. The call gives up after 200 ms and returns
        // false when nothing listens, including on a socket file left behind by a dead copy.
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(SingleInstance::socketPath(filesFolder.toStdString())));
        return socket.waitForConnected(200);
    }

    // Runs to completion with the same private environment as the copies, giving up after boundMs,
    // which defaults to 30 s.
    Ran startAgain(const QString& program, const QStringList& arguments, const QString& startFolder,
                   int boundMs = 30000)
    {
        return runProgram(program, arguments, environment(), startFolder, boundMs);
    }

    static Installation* installation;
    // The program from the build tree rather than the installed one. The folder tests and every
    // readiness probe use it.
    const QString built = fromBuild("app/brevkig");
    QTemporaryDir temp;
    // Sets XDG_RUNTIME_DIR in the test process too, so SingleInstance::socketPath in listening()
    // and in the tests computes the same path as the copies do. It is declared after temp, so at()
    // already has its path when this is initialised.
    const ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", at("runtime").toStdString()};
};

Installation* Program::installation = nullptr;

TEST_F(Program, InstallsItsFilesUnderThePrefix)
{
    std::set<std::string> files;
    // QDir::Hidden brings dotfiles into the walk as well. Each file is recorded relative to the
    // root, for example "usr/bin/brevkig".
    QDirIterator walk(installation->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.insert(QDir(installation->root()).relativeFilePath(walk.next()).toStdString());
    EXPECT_EQ(files, installedFiles());
    EXPECT_TRUE(QFileInfo(installation->path("bin/brevkig")).isExecutable());
}

TEST_F(Program, TheDesktopEntryAndTheMetainfoPassTheirValidators)
{
    const QString entry = installation->path("share/applications/dk.brevkig.Brevkig.desktop");
    const Ran desktop = runProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_TRUE(desktop.finished);
    EXPECT_EQ(desktop.exitCode, 0) << desktop.out.toStdString() << desktop.err.toStdString();
    // An empty standard output asks for more than exit code 0 alone: the validator must print
    // nothing at all.
    EXPECT_EQ(desktop.out.toStdString(), "");

    const std::string text = readFile(entry.toStdString());
    EXPECT_EQ(keyOf(text, "Name"), "Brevkig");
    EXPECT_EQ(keyOf(text, "Exec"), "brevkig --user-folder");
    EXPECT_EQ(keyOf(text, "Icon"), "brevkig");
    EXPECT_EQ(keyOf(text, "Categories"), "Network;Email;");

    // --no-net: the validation sends nothing off the machine.
    const QString metainfoPath = installation->path("share/metainfo/dk.brevkig.Brevkig.metainfo.xml");
    const Ran metainfo =
        runProgram(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--strict"),
                                                    QStringLiteral("--no-net"), metainfoPath});
    EXPECT_TRUE(metainfo.finished);
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.out.toStdString() << metainfo.err.toStdString();
    // A software centre shows the newest release, which comes first: it is this version.
    const std::string xml = readFile(metainfoPath.toStdString());
    // The first "<release " tag must be the one with this version. A release of this version
    // further down the file puts the match at a later offset and fails. The message shows 80
    // characters from the first tag.
    const auto release = xml.find("<release ");
    ASSERT_NE(release, std::string::npos);
    EXPECT_EQ(xml.find("<release version=\"" BREVKIG_EXPECTED_VERSION "\""), release)
        << xml.substr(release, 80);
}

// The manual page renders without a warning, names this version and every option that --help names.
TEST_F(Program, TheManualPageRendersWithoutWarningsAndNamesEveryOption)
{
    const QString page = installation->path("share/man/man1/brevkig.1.gz");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The C locale and a width of 80 fix the rendering, so the text searched below has the same
    // line breaks and characters on every machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Ran man = runProgram(QStringLiteral("man"),
                               {QStringLiteral("--warnings=w"), QStringLiteral("-l"), page}, environment);
    EXPECT_TRUE(man.finished);
    EXPECT_EQ(man.exitCode, 0);
    EXPECT_EQ(man.err.toStdString(), "");
    // The page path reaches the shell as $1, with "sh" as $0, so it is never spliced into the
    // command text. groff's -ww turns on all warnings and -z discards the output, so only warnings
    // can reach stderr.
    const Ran groff = runProgram(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("zcat \"$1\" | groff -man -ww -z"), QStringLiteral("sh"), page},
        environment);
    EXPECT_TRUE(groff.finished);
    EXPECT_EQ(groff.exitCode, 0);
    EXPECT_EQ(groff.err.toStdString(), "");

    // Rendered as ASCII, the page's options read as the usage spells them.
    const std::string text = man.out.toStdString();
    EXPECT_NE(text.find("Brevkig " BREVKIG_EXPECTED_VERSION), std::string::npos);
    std::istringstream usage(usageText());
    std::string word;
    int options = 0;
    // Each word of the usage loses any leading "[", "|" or "(", and words that do not then start
    // with "-" are skipped. The name stops at the first "]", "|", ")", "," or "=". For
    // "[--folder=DIR]", the search starts at index 1 and yields "--folder".
    while (usage >> word) {
        const auto option = word.find_first_not_of("[|(");
        if (option == std::string::npos || word.compare(option, 1, "-") != 0)
            continue;
        const std::string name = word.substr(option, word.find_first_of("]|),= ", option) - option);
        ++options;
        EXPECT_NE(text.find(name), std::string::npos) << name << " is not in the manual page";
    }
    // At least five names must have been found, so an empty usage or a parse that finds nothing
    // cannot pass.
    EXPECT_GE(options, 5);
}

TEST_F(Program, TheThemeIconsAreTheTrayIconsDrawing)
{
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file =
            installation->path("share/icons/hicolor/") + QStringLiteral("%1x%1/apps/brevkig.png").arg(size);
        const QImage installed(file);
        ASSERT_FALSE(installed.isNull()) << file.toStdString();
        // Both images are converted to ARGB32, so a difference in storage format alone does not
        // fail the comparison; every pixel must be equal.
        EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32),
                  drawEnvelope(size).toImage().convertToFormat(QImage::Format_ARGB32))
            << size;
    }

    // The scalable one, drawn at 64 px, against the drawing at 64 px: a renderer rounds edges its own
    // way, so only pixels that differ plainly count.
    QSvgRenderer svg(installation->path("share/icons/hicolor/scalable/apps/brevkig.svg"));
    ASSERT_TRUE(svg.isValid());
    QImage rendered(64, 64, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared to transparent before the SVG is
    // painted over it. render() scales the drawing to the full 64×64 device, and end() finishes
    // painting before any pixel is read.
    rendered.fill(Qt::transparent);
    QPainter painter(&rendered);
    svg.render(&painter);
    painter.end();
    const QImage drawn = drawEnvelope(64).toImage().convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    int opaque = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QColor a = rendered.pixelColor(x, y);
            const QColor b = drawn.pixelColor(x, y);
            opaque += b.alpha() == 255;
            // A pixel counts as differing when any channel, alpha included, is off by more than 48
            // of 255.
            if (std::abs(a.red() - b.red()) > 48 || std::abs(a.green() - b.green()) > 48 ||
                std::abs(a.blue() - b.blue()) > 48 || std::abs(a.alpha() - b.alpha()) > 48)
                ++differing;
        }
    // 64*64/3 is 1365, so more than a third of the drawing must be fully opaque, and two nearly
    // empty images cannot pass. 64*64/50 is 81, so at most 80 pixels, about 2%, may differ.
    EXPECT_GT(opaque, 64 * 64 / 3) << "the drawing covers much of the square";
    EXPECT_LT(differing, 64 * 64 / 50);
}

// Expected exit code, stdout and stderr, each compared exactly. PrintTo prints only the name, so
// test output shows the case rather than its bytes.
struct NoDisplayCase
{
    const char* name;
    QStringList arguments;
    int exitCode;
    std::string out;
    std::string err;

    friend void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }
};

class WithoutDisplay : public Program, public ::testing::WithParamInterface<NoDisplayCase>
{
};

// With no display the Qt application could not be made: these answers come before it.
TEST_P(WithoutDisplay, AnswersAndExits)
{
    // Starts from the test's private environment and changes only the platform, to xcb, and
    // removes both display variables.
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Ran ran =
        runProgram(installation->path("bin/brevkig"), GetParam().arguments, environment, at("home"));
    EXPECT_TRUE(ran.finished);
    EXPECT_EQ(ran.exitCode, GetParam().exitCode);
    EXPECT_EQ(ran.out.toStdString(), GetParam().out);
    EXPECT_EQ(ran.err.toStdString(), GetParam().err);
}

// Help and version exit with 0. A wrong option or a stray argument exits with 2 and prints the
// usage summary. A folder that cannot be used exits with 1. CaseName names each test after the
// case's name field.
INSTANTIATE_TEST_SUITE_P(
    Program, WithoutDisplay,
    ::testing::Values(
        NoDisplayCase{"Help", {QStringLiteral("--help")}, 0, usageText(), ""},
        NoDisplayCase{
            "Version", {QStringLiteral("--version")}, 0, "Brevkig " BREVKIG_EXPECTED_VERSION "\n", ""},
        NoDisplayCase{"UnknownOption",
                      {QStringLiteral("--bogus")},
                      2,
                      "",
                      "brevkig: unknown option '--bogus'\n" + usageSummary()},
        NoDisplayCase{"Argument",
                      {QStringLiteral("post.ini")},
                      2,
                      "",
                      "brevkig: unexpected argument 'post.ini'\n" + usageSummary()},
        NoDisplayCase{"MissingFolder",
                      {QStringLiteral("--folder"), QStringLiteral("/nonexistent/brevkig")},
                      1,
                      "",
                      "brevkig: cannot use the folder /nonexistent/brevkig: No such file or directory\n"}),
    CaseName());

TEST_F(Program, TheInstalledProgramFindsItsSoundFromAnyFolder)
{
    // A start that got through start-up answers a second start; the sound is opened on the way.
    const QString elsewhere = folder("elsewhere");
    // With no arguments, the start folder elsewhere is also the files folder. startCopy's probe
    // has already been handed over by this copy before the second start runs.
    const auto first = startCopy(installation->path("bin/brevkig"), {}, elsewhere, elsewhere);
    const Ran second = startAgain(installation->path("bin/brevkig"), {}, elsewhere);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(first->running());
}

TEST_F(Program, AnInstalledProgramWithoutItsSoundStopsAtTheErrorBox)
{
    // The counter-proof of the test above: the installed copy looks only beside its prefix.
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    // Copying root/usr/ with -a puts the program at copy/usr/bin/brevkig, under a prefix that
    // differs from the installation's.
    const Ran copied =
        runProgram(QStringLiteral("cp"), {QStringLiteral("-a"), installation->path(""), copy.path()});
    ASSERT_EQ(copied.exitCode, 0);
    ASSERT_TRUE(QFile::remove(copy.path() + QStringLiteral("/usr/share/brevkig/Notify.wav")));
    const QString program = copy.path() + QStringLiteral("/usr/bin/brevkig");
    const QString elsewhere = folder("elsewhere");

    // Readiness is not awaited, because this copy never finishes start-up. Waiting only for its
    // socket is enough for the second start to find it.
    const auto first = startCopy(program, {}, elsewhere, elsewhere, false);
    const Ran second = startAgain(program, {}, elsewhere);
    // Exit code 1 and a message naming the first copy's process id show that the second start
    // found the copy but got no answer.
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err.toStdString(), "brevkig: a copy runs on this folder (process " +
                                            std::to_string(first->pid()) + ") but does not answer\n");
}

TEST_F(Program, ASecondStartOnTheSameFolderHandsOverAndAnotherFolderRuns)
{
    const QString one = folder("one");
    const QString two = folder("two");
    const auto first = startCopy(built, {}, one, one);

    // The same folder by --folder, and by starting there.
    for (const auto& [arguments, from] : {std::pair{QStringList{QStringLiteral("--folder"), one}, at("home")},
                                          std::pair{QStringList{}, one}}) {
        const Ran again = startAgain(built, arguments, from);
        EXPECT_TRUE(again.finished);
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    }
    EXPECT_TRUE(first->running());

    // Folder two gets a copy of its own beside the first. A start inside two is then answered by
    // it, and both copies keep running.
    const auto other = startCopy(built, {QStringLiteral("--folder"), two}, at("home"), two);
    EXPECT_TRUE(other->running());
    const Ran third = startAgain(built, {}, two);
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(other->running());
}

struct FolderCase
{
    const char* name;
    // The "@" in an argument is replaced with the chosen files folder.
    QStringList arguments; // "@" stands for the chosen folder
    const char* startIn;
    const char* filesIn;

    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class FolderChoice : public Program, public ::testing::WithParamInterface<FolderCase>
{
};

// The settings that the close writes (here on SIGTERM) land in the chosen folder, and only there.
TEST_P(FolderChoice, TheCloseWritesTheSettingsThere)
{
    const QString start = folder(GetParam().startIn);
    const QString files = at(GetParam().filesIn);
    QDir().mkpath(files);
    QStringList arguments = GetParam().arguments;
    // Replaces "@" inside each argument, so "--folder=@" becomes "--folder=" followed by the path
    // of temp/there.
    arguments.replaceInStrings(QStringLiteral("@"), files);
    const auto copy = startCopy(built, arguments, start, files);
    EXPECT_TRUE(copy->terminate());
    // The file is compared as hex text, byte for byte.
    EXPECT_EQ(hex(readFile((files + QStringLiteral("/post.ini")).toStdString())), "46 46 2D 31");
    // In the StartFolder case the two folders are the same, so there is nothing to check outside
    // it.
    if (start != files) {
        EXPECT_FALSE(QFileInfo::exists(start + QStringLiteral("/post.ini")));
    }
}

// The UserFolder case expects config/brevkig, that is XDG_CONFIG_HOME/brevkig.
INSTANTIATE_TEST_SUITE_P(
    Program, FolderChoice,
    ::testing::Values(FolderCase{"StartFolder", {}, "here", "here"},
                      FolderCase{
                          "GivenFolder", {QStringLiteral("--folder"), QStringLiteral("@")}, "here", "there"},
                      FolderCase{"GivenFolderJoined", {QStringLiteral("--folder=@")}, "here", "there"},
                      FolderCase{"UserFolder", {QStringLiteral("--user-folder")}, "here", "config/brevkig"}),
    CaseName());

TEST_F(Program, TheMenuEntrysCommandKeepsTheFilesInThePrivateUserFolder)
{
    const std::string exec = keyOf(
        readFile(installation->path("share/applications/dk.brevkig.Brevkig.desktop").toStdString()), "Exec");
    // The Exec value must be exactly two words separated by single spaces. The first word is
    // looked up only in the installation's bin folder, not on PATH, and the second becomes the
    // argument list.
    QStringList words = QString::fromStdString(exec).split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 2);
    const QString program = QStandardPaths::findExecutable(words.takeFirst(), {installation->path("bin")});
    ASSERT_FALSE(program.isEmpty());

    const QString userFolder = at("config") + QStringLiteral("/brevkig");
    const auto first = startCopy(program, words, at("home"), userFolder);
    struct stat st = {};
    ASSERT_EQ(::stat(userFolder.toLocal8Bit().constData(), &st), 0);
    // Only the permission bits are compared: the user folder must be 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A start with no arguments from inside the user folder, and a --user-folder start from
    // another folder, must both reach the same copy.
    const Ran fromThere = startAgain(built, {}, userFolder);
    EXPECT_EQ(fromThere.exitCode, 0) << fromThere.err.toStdString();
    const Ran byOption = startAgain(built, {QStringLiteral("--user-folder")}, folder("elsewhere"));
    EXPECT_EQ(byOption.exitCode, 0) << byOption.err.toStdString();
    EXPECT_TRUE(first->running());
}

TEST_F(Program, ACopyKilledOutrightNeverBlocksTheNextStart)
{
    const QString one = folder("one");
    auto first = startCopy(built, {}, one, one);
    first->kill();
    ASSERT_FALSE(first->running());
    // The socket file still exists, so listening() cannot succeed on it until the next copy
    // listens there itself.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(SingleInstance::socketPath(one.toStdString()))))
        << "the killed copy leaves its socket behind";

    // startCopy only returns a running copy here if the new start took over the stale socket and
    // then answered its probe.
    const auto next = startCopy(built, {}, one, one);
    const Ran again = startAgain(built, {}, one);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(next->running());
}

TEST_F(Program, AutostartOnWritesTheLoginEntryForThisProgramAndOffRemovesIt)
{
    const QString program = installation->path("bin/brevkig");
    // The login entry is expected under XDG_CONFIG_HOME/autostart, which is the test's config
    // folder.
    const QString entry = at("config") + QStringLiteral("/autostart/dk.brevkig.Brevkig.desktop");
    const Ran on = startAgain(program, {QStringLiteral("--autostart"), QStringLiteral("on")}, at("home"));
    EXPECT_EQ(on.exitCode, 0) << on.err.toStdString();
    EXPECT_EQ(on.out.toStdString(), "Brevkig starts at login (" + entry.toStdString() + ")\n");
    const std::string text = readFile(entry.toStdString());
    // Exec and TryExec carry the absolute path of the program that wrote the entry, here the
    // installed one.
    EXPECT_EQ(keyOf(text, "Exec"), program.toStdString() + " --user-folder");
    EXPECT_EQ(keyOf(text, "TryExec"), program.toStdString());
    const Ran validated = runProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validated.exitCode, 0) << validated.out.toStdString();

    // Uses the joined "--autostart=off" form, while the on case uses two words.
    const Ran off = startAgain(program, {QStringLiteral("--autostart=off")}, at("home"));
    EXPECT_EQ(off.exitCode, 0) << off.err.toStdString();
    EXPECT_EQ(off.out.toStdString(),
              "Brevkig no longer starts at login (" + entry.toStdString() + " removed)\n");
    EXPECT_FALSE(QFileInfo::exists(entry));
}
// The Debian package, made by CPack from this build as ./scripts/package makes it from its own.
TEST_F(Program, TheDebianPackageHoldsTheInstallationAndItsControlFields)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const Ran packed =
        runProgram(QStringLiteral("cpack"), {QStringLiteral("--config"), fromBuild("CPackConfig.cmake"),
                                             QStringLiteral("-B"), out.path()});
    ASSERT_EQ(packed.exitCode, 0) << packed.out.toStdString() << packed.err.toStdString();
    const Ran architecture = runProgram(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    // The file name is brevkig_VERSION_ARCH.deb. The architecture is dpkg's answer with its
    // trailing newline trimmed.
    const QString deb = out.path() + QStringLiteral("/brevkig_" BREVKIG_EXPECTED_VERSION "_") +
                        QString::fromLatin1(architecture.out.trimmed()) + QStringLiteral(".deb");
    ASSERT_TRUE(QFileInfo::exists(deb)) << deb.toStdString();

    // Runs dpkg-deb -f once for each field and returns its value without surrounding whitespace.
    const auto field = [&](const char* name) {
        return runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QLatin1String(name)})
            .out.trimmed()
            .toStdString();
    };
    EXPECT_EQ(field("Package"), "brevkig");
    EXPECT_EQ(field("Version"), BREVKIG_EXPECTED_VERSION);
    EXPECT_EQ(field("Section"), "mail");
    EXPECT_EQ(field("Maintainer"), "Brevkig <brevkig@example.invalid>");
    EXPECT_EQ(field("Recommends"), "pulseaudio | pipewire-pulse, qt6-wayland");
    // Found by the shared-library scan of the program, not written by hand.
    const std::string depends = field("Depends");
    // Each library is checked only as a prefix up to "(>=", so the version numbers themselves are
    // not pinned.
    for (const char* library : {"libc6 (>=", "libqt6core6 (>=", "libqt6widgets6 (>=", "libqt6multimedia6 (>=",
                                "libqt6network6 (>=", "libsodium23 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    EXPECT_EQ(field("Description").rfind("small POP3 and IMAP mail checker", 0), 0u) << field("Description");

    std::set<std::string> files;
    std::istringstream listing(
        runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb}).out.toStdString());
    std::string line;
    // Only regular files, whose lines start with "-", are kept; directories and links are skipped.
    // The name is whatever follows " ./".
    while (std::getline(listing, line)) {
        // "-rw-r--r-- root/root 1234 2026-01-01 00:00 ./usr/share/..."
        if (line.empty() || line[0] != '-')
            continue;
        const auto name = line.find(" ./");
        ASSERT_NE(name, std::string::npos) << line;
        files.insert(line.substr(name + 3));
        // The ten-character mode and one space come first, so the owner starts at column 11 in a
        // line like "-rw-r--r-- root/root ...".
        EXPECT_EQ(line.find("root/root"), 11u) << line;
    }
    // The same set as installedFiles(), so the package holds exactly what cmake --install
    // installs.
    EXPECT_EQ(files, installedFiles());
}
} // namespace
