/*
 * Starts gnome-keyring-daemon with only its secrets component in a home inside a temporary folder,
 * feeds it the login password on standard input, and waits until it owns org.freedesktop.secrets
 * on the session bus; stop(), also run by the destructor, ends it and waits for the name to be
 * released. items() and storeOther() go through the secret-tool command, parsing its search output
 * into Item records or storing one item from standard input.
 */
#include "tests/support/keyring/GnomeKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcessEnvironment>
#include <QStringList>

#include "tests/support/common/Eventually.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.secrets");

// Asks the bus whether the service name has an owner; a missing bus interface counts as not owned.
bool serviceOwned()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kService).value();
}
} // namespace

GnomeKeyring::~GnomeKeyring()
{
    stop();
}

bool GnomeKeyring::start(std::string& why)
{
    if (!m_home.isValid() || !QDBusConnection::sessionBus().isConnected()) {
        why = "no temporary folder or no session bus (run under dbus-run-session)";
        return false;
    }
    const QString home = m_home.path();
    // The daemon gets data and runtime folders of its own, the runtime folder readable only by its
    // owner.
    QDir(home).mkpath(QStringLiteral("data"));
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_daemon.waitForStarted()) {
        why = "gnome-keyring-daemon cannot be started (the setup installs gnome-keyring)";
        return false;
    }
    // The login collection's password, read to the end of the input.
    m_daemon.write("test-password");
    m_daemon.closeWriteChannel();
    // A running process is not enough: callers need the daemon to own the service name before they
    // talk to it.
    if (!eventually(serviceOwned, 10000)) {
        why = "gnome-keyring-daemon did not take org.freedesktop.secrets";
        return false;
    }
    return true;
}

void GnomeKeyring::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    // Gives the daemon five seconds to exit on the termination signal before killing it.
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    // The name is free again before the next test starts a service of its own.
    eventually([] { return !serviceOwned(); });
}

std::vector<GnomeKeyring::Item> GnomeKeyring::items(const std::string& application) const
{
    // It writes the attributes to standard error and the rest to standard output: line-buffered and
    // merged, they keep their order.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("stdbuf"),
               {QStringLiteral("-oL"), QStringLiteral("secret-tool"), QStringLiteral("search"),
                QStringLiteral("--all"), QStringLiteral("--unlock"), QStringLiteral("application"),
                QString::fromStdString(application)});
    // Waits with QProcess's default timeout; the output is read only after the tool ends.
    tool.waitForFinished();
    // Each item: "[path]", then "label = ", "secret = ", "created = ", "modified = ", "attribute.NAME = ".
    std::vector<Item> found;
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A line starting with '[' opens a new item; key lines before any item, or without " = ",
        // are skipped.
        if (line.startsWith(QLatin1Char('['))) {
            found.emplace_back();
            continue;
        }
        const qsizetype equals = line.indexOf(QStringLiteral(" = "));
        if (found.empty() || equals < 0)
            continue;
        const QString name = line.left(equals);
        // For "attribute.user = u1" the name is "attribute.user" and the value "u1"; the value is
        // everything after the first " = ". Names not listed below, such as created or modified,
        // are ignored.
        const std::string value = line.mid(equals + 3).toStdString();
        Item& item = found.back();
        if (name == QStringLiteral("label"))
            item.label = value;
        else if (name == QStringLiteral("secret"))
            item.secret = value;
        else if (name == QStringLiteral("attribute.application"))
            item.application = value;
        else if (name == QStringLiteral("attribute.server"))
            item.server = value;
        else if (name == QStringLiteral("attribute.user"))
            item.user = value;
        else if (name == QStringLiteral("attribute.id"))
            item.id = value;
    }
    return found;
}

bool GnomeKeyring::storeOther(const std::string& application, const std::string& secret) const
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=other"), QStringLiteral("application"),
                QString::fromStdString(application)});
    tool.write(QByteArray::fromStdString(secret));
    tool.closeWriteChannel();
    // Succeeds only when the tool ends within the wait with exit status 0.
    return tool.waitForFinished() && tool.exitCode() == 0;
}
