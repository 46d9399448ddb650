// The program on the desktop's tray: the real program on the xcb platform, on an X server of the test's
// own. On a StatusNotifierItem host, as KDE Plasma and GNOME (with its AppIndicator extension) show tray
// icons: a stand-in watcher and host on a private session bus (the test runs under dbus-run-session), and
// the test plays the host: it reads the icon's properties, clicks it (Activate) and uses its menu
// (DBusMenu). On an XEmbed tray, as XFCE's panel and others are: a stand-in tray that records the icons
// that dock. The tray's "Afslut" (and SIGTERM) while a check's helpers wait ends them all with the
// program.
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "config/AccountFile.h"
#include "config/SettingsFile.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/FolderEvents.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/desktop/XEmbedTrayStandIn.h"
#include "tests/support/desktop/XvfbDisplay.h"
#include "tests/support/programs/Programs.h"

namespace
{
constexpr int kBound = 30000; // ms for anything another process does
constexpr char kServer[] = "127.0.0.100";
// A server that takes every connection and never says a word, for ten accounts.
constexpr char kSilentServer[] = "127.0.0.160";
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenu = QStringLiteral("com.canonical.dbusmenu");

QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name)
{
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// A node of a DBusMenu layout: (ia{sv}av).
struct MenuNode
{
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;
};

MenuNode readNode(const QDBusArgument& argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// The largest picture of an IconPixmap property, a(iiay) of ARGB32 in network byte order.
QImage largestPicture(const QVariant& value)
{
    QImage largest;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= largest.width() || bytes.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (y * width + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        largest = image;
    }
    argument.endArray();
    return largest;
}

int orangePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.alpha() > 200 && c.red() > 200 && c.green() > 90 && c.green() < 150 && c.blue() < 60;
        }
    return count;
}

class TrayHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(display.valid()) << "Xvfb did not start";
        ASSERT_TRUE(temp.isValid());
        for (const char* name : {"runtime", "config", "home", "files"})
            ASSERT_TRUE(QDir(temp.path()).mkdir(QLatin1String(name)));
        ::chmod(at("runtime").toLocal8Bit().constData(), 0700);
        events.emplace(at("files"));
        ASSERT_TRUE(events->valid());
    }

    void TearDown() override
    {
        program.reset();
        watcher.reset();
        // The bus lets the name go on its own time: the next test must start without a tray.
        EXPECT_TRUE(eventually(
            [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher).value(); },
            kBound));
    }

    QString at(const char* name) const { return temp.path() + QLatin1Char('/') + QLatin1String(name); }

    void startWatcher()
    {
        watcher = std::make_unique<RunningProgram>(QStringLiteral(BREVKIG_SYSTEM_PYTHON),
                                                   QStringList{QStringLiteral(BREVKIG_WATCHER_SCRIPT)},
                                                   QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(eventually(
            [&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher).value(); },
            kBound))
            << watcher->err().toStdString();
    }

    void startProgram()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), at("runtime"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), at("config"));
        environment.insert(QStringLiteral("HOME"), at("home"));
        // Under AddressSanitizer: libxkbcommon-x11, which Qt's xcb platform uses, hands strndup a name of
        // known length without a terminating zero, which strndup allows and the strict check does not.
        QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!sanitizer.isEmpty())
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               sanitizer.replace(QStringLiteral("strict_string_checks=1"),
                                                 QStringLiteral("strict_string_checks=0")));
        const QByteArray build = qgetenv("BREVKIG_BUILD_DIR");
        program = std::make_unique<RunningProgram>(
            QString::fromLocal8Bit(build) + QStringLiteral("/app/brevkig"),
            QStringList{QStringLiteral("--folder"), at("files")}, environment, at("home"));
        ASSERT_TRUE(program->started());
    }

    // The icon's bus name, once it has registered with the watcher.
    QString item()
    {
        QString found;
        eventually(
            [&] {
                const QStringList items = property(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                   kWatcher, QStringLiteral("RegisteredStatusNotifierItems"))
                                              .toStringList();
                found = items.isEmpty() ? QString() : items.front().section(u'/', 0, 0);
                return !found.isEmpty();
            },
            kBound);
        return found;
    }

    QVariant itemProperty(const QString& service, const char* name)
    {
        return property(service, kItemPath, kItem, QLatin1String(name));
    }

    MenuNode layout(const QString& service, const QString& menu)
    {
        const QDBusMessage reply =
            call(service, menu, kMenu, QStringLiteral("GetLayout"), {0, -1, QStringList{}});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() < 2)
            return {};
        return readNode(reply.arguments().at(1).value<QDBusArgument>());
    }

    // The menu's items: "-" for a separator, else the label.
    static std::vector<std::string> captions(const MenuNode& root)
    {
        std::vector<std::string> found;
        for (const MenuNode& child : root.children) {
            if (child.properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator"))
                found.push_back("-");
            else
                found.push_back(child.properties.value(QStringLiteral("label")).toString().toStdString());
        }
        return found;
    }

    // The user chooses the item with that label.
    void choose(const QString& service, const QString& menu, const char* label)
    {
        for (const MenuNode& child : layout(service, menu).children) {
            if (child.properties.value(QStringLiteral("label")).toString() != QLatin1String(label))
                continue;
            const QDBusMessage reply =
                call(service, menu, kMenu, QStringLiteral("Event"),
                     {child.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            return;
        }
        ADD_FAILURE() << "no item " << label;
    }

    bool shown() const { return display.viewable(QStringLiteral("Brevkig")); }

    XvfbDisplay display;
    QTemporaryDir temp;
    std::optional<FolderEvents> events;
    std::unique_ptr<RunningProgram> watcher;
    std::unique_ptr<RunningProgram> program;
};
} // namespace

TEST_F(TrayHost, TheIconRegistersAndAClickShowsTheWindow)
{
    startWatcher();
    startProgram();
    const QString service = item();
    ASSERT_FALSE(service.isEmpty()) << program->err().toStdString();
    EXPECT_TRUE(program->running());
    EXPECT_FALSE(shown()) << "with a tray the window stays hidden at start";
    EXPECT_EQ(itemProperty(service, "Status").toString(), QStringLiteral("Active"));

    const QDBusMessage clicked = call(service, kItemPath, kItem, QStringLiteral("Activate"), {0, 0});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_TRUE(eventually([&] { return shown(); }, kBound));
    // A second click leaves it shown.
    call(service, kItemPath, kItem, QStringLiteral("Activate"), {0, 0});
    EXPECT_FALSE(eventually([&] { return !shown(); }, 300));
}

TEST_F(TrayHost, TheMenuOffersShowCheckAndAfslutAndShowsTheWindow)
{
    startWatcher();
    startProgram();
    const QString service = item();
    ASSERT_FALSE(service.isEmpty()) << program->err().toStdString();
    const QString menu = itemProperty(service, "Menu").value<QDBusObjectPath>().path();
    ASSERT_FALSE(menu.isEmpty());
    ASSERT_NE(menu, QStringLiteral("/NO_DBUSMENU"));
    EXPECT_EQ(captions(layout(service, menu)),
              (std::vector<std::string>{"Vis Brevkig", "Check post", "-", "Afslut"}));

    ASSERT_FALSE(shown());
    choose(service, menu, "Vis Brevkig");
    EXPECT_TRUE(eventually([&] { return shown(); }, kBound));
}

TEST_F(TrayHost, CheckPostFromTheMenuChecksAndMarksTheIconAndAfslutEndsTheProgram)
{
    ScriptedPeer peer(mailbox(), kServer, 110);
    writeFile((at("files") + QStringLiteral("/") + QString::fromLatin1(kAccountFileName)).toStdString(),
              std::string("Hjem;") + kServer + ";ole;pw;J#");
    startWatcher();
    startProgram();
    const QString service = item();
    ASSERT_FALSE(service.isEmpty()) << program->err().toStdString();
    const QString menu = itemProperty(service, "Menu").value<QDBusObjectPath>().path();
    const QImage before = largestPicture(itemProperty(service, "IconPixmap"));
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(orangePixels(before), 0);

    choose(service, menu, "Check post");
    ASSERT_TRUE(peer.waitConnections(1, std::chrono::seconds(30))) << "the check never came";
    ASSERT_TRUE(peer.waitFinished(1));
    EXPECT_NE(peer.transcript(0).find("QUIT"), std::string::npos) << peer.transcript(0);
    // Two messages wait: the icon carries the mark, on this tray as on the other.
    EXPECT_TRUE(eventually(
        [&] { return orangePixels(largestPicture(itemProperty(service, "IconPixmap"))) > 0; }, kBound));
    EXPECT_FALSE(shown()) << "a check from the menu leaves the window as it was";

    events->forget();
    choose(service, menu, "Afslut");
    ASSERT_TRUE(program->waitFinished(kBound));
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_EQ(events->written(kSettingsFileName), 1);
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(TrayHost, AWatcherThatComesAfterStartUpGetsTheIconAndTheWindowStays)
{
    startProgram();
    // No tray at all: the window is the way in.
    ASSERT_TRUE(eventually([&] { return shown(); }, kBound)) << program->err().toStdString();
    startWatcher();
    const QString service = item();
    ASSERT_FALSE(service.isEmpty()) << program->err().toStdString();
    const QString menu = itemProperty(service, "Menu").value<QDBusObjectPath>().path();
    EXPECT_EQ(captions(layout(service, menu)),
              (std::vector<std::string>{"Vis Brevkig", "Check post", "-", "Afslut"}));
    EXPECT_TRUE(shown()) << "the window stays as the user left it";

    events->forget();
    choose(service, menu, "Afslut");
    ASSERT_TRUE(program->waitFinished(kBound));
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_EQ(events->written(kSettingsFileName), 1);
}

TEST_F(TrayHost, AnXEmbedTrayAtStartGetsTheIconAndTheWindowStaysHidden)
{
    XEmbedTrayStandIn tray(display.name());
    ASSERT_TRUE(tray.valid());
    startProgram();
    EXPECT_TRUE(eventually([&] { return !tray.dockRequests().empty(); }, kBound))
        << program->err().toStdString();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(program->running());
}

TEST_F(TrayHost, AnXEmbedTrayThatComesAfterStartUpGetsTheIconAndTheWindowStays)
{
    startProgram();
    ASSERT_TRUE(eventually([&] { return shown(); }, kBound)) << program->err().toStdString();
    XEmbedTrayStandIn tray(display.name());
    ASSERT_TRUE(tray.valid());
    EXPECT_TRUE(eventually([&] { return !tray.dockRequests().empty(); }, kBound))
        << program->err().toStdString();
    EXPECT_TRUE(shown()) << "the window stays as the user left it";
    EXPECT_TRUE(program->running());
}

// ---- The program closed while ten check helpers wait

namespace
{
enum class Ending
{
    Afslut, // from the tray's menu
    Sigterm,
    Sigkill // the program ends nothing itself: its helpers' fork server dies with it, and they with it
};

struct CloseWhileHelpersWait
{
    const char* name;
    Ending ending;
};

class ClosingWithHelpers : public TrayHost, public ::testing::WithParamInterface<CloseWhileHelpersWait>
{
};
} // namespace

TEST_P(ClosingWithHelpers, EndsTheProgramAndEveryHelperAtOnceAndWritesTheSettingsOnce)
{
    // Ten accounts on a server that never greets: each helper waits for the socket's two minutes.
    ScriptedPeer silent(PeerScript().silence(), kSilentServer, 110);
    std::string table;
    for (int i = 1; i <= 10; ++i)
        table +=
            "Konto " + std::to_string(i) + ";" + kSilentServer + ";bruger" + std::to_string(i) + ";pw;J#";
    writeFile((at("files") + QStringLiteral("/") + QString::fromLatin1(kAccountFileName)).toStdString(),
              table);
    startWatcher();
    startProgram();
    const QString service = item();
    ASSERT_FALSE(service.isEmpty()) << program->err().toStdString();
    const QString menu = itemProperty(service, "Menu").value<QDBusObjectPath>().path();
    choose(service, menu, "Check post");

    // The helpers are the children of the program's fork server; each has connected and waits.
    const pid_t pid = static_cast<pid_t>(program->pid());
    std::vector<pid_t> helpers;
    std::vector<pid_t> servers;
    ASSERT_TRUE(eventually(
        [&] {
            helpers = childProcesses(pid, "brevkig-check");
            return helpers.size() == 10 && silent.connections() == 10;
        },
        kBound))
        << helpers.size() << " helpers, " << silent.connections() << " connections\n"
        << program->err().toStdString();
    servers = forkServers(pid);
    ASSERT_EQ(servers.size(), 1u) << "the helpers were not forked";
    for (const pid_t helper : helpers)
        EXPECT_EQ(parentOf(helper), servers.front());

    // At once: far sooner than the two minutes the helpers would wait for their servers (the bound
    // leaves room for a loaded machine and a sanitizer's end of the program).
    events->forget();
    if (GetParam().ending == Ending::Sigkill) {
        program->kill();
        EXPECT_TRUE(eventually([&] { return processGone(servers.front()); }, kBound));
        for (const pid_t helper : helpers)
            EXPECT_TRUE(eventually([&] { return processGone(helper); }, kBound)) << "helper " << helper;
        ASSERT_TRUE(silent.waitFinished(10));
        EXPECT_EQ(silent.transcript(), "");
        return;
    }
    if (GetParam().ending == Ending::Sigterm) {
        EXPECT_TRUE(program->terminate(kBound)) << "the program did not end at once, with exit code 0\n"
                                                << program->err().toStdString();
    } else {
        choose(service, menu, "Afslut");
        ASSERT_TRUE(program->waitFinished(kBound)) << "the program did not end at once";
        EXPECT_EQ(program->exitCode(), 0) << program->err().toStdString();
    }
    for (const pid_t helper : helpers)
        EXPECT_TRUE(processGone(helper)) << "helper " << helper << " outlived the program";
    EXPECT_TRUE(processGone(servers.front())) << "the fork server outlived the program";
    EXPECT_EQ(events->written(kSettingsFileName), 1);
    // The helpers' connections end with them, and not a word went out on any: no QUIT.
    ASSERT_TRUE(silent.waitFinished(10));
    EXPECT_EQ(silent.transcript(), "");
}

INSTANTIATE_TEST_SUITE_P(TrayHost, ClosingWithHelpers,
                         ::testing::Values(CloseWhileHelpersWait{"Afslut", Ending::Afslut},
                                           CloseWhileHelpersWait{"Sigterm", Ending::Sigterm},
                                           CloseWhileHelpersWait{"Sigkill", Ending::Sigkill}),
                         CaseName());
