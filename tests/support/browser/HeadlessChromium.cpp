/*
 * Gives a test a headless browser that the code under test starts through the desktop, and a
 * WebDriver client that works its page. The constructor writes the desktop entry and the MIME
 * defaults into the private XDG folders. attach() then waits for the browser's DevTools port,
 * starts chromedriver on a free loopback port and opens a session against the running browser;
 * waitForElement(), click() and currentUrl() each send requests through driver() within that
 * session. processes() finds the browser in /proc by its profile path and remembers the sessions
 * it has seen, and end() relies on it to terminate every such process and wait for it.
 */
#include "tests/support/browser/HeadlessChromium.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTimer>

#include "tests/support/common/Eventually.h"
#include "tests/support/common/PrivateXdg.h"

namespace
{
const QString kChromium = QStringLiteral("/usr/bin/chromium");
const QString kChromedriver = QStringLiteral("/usr/bin/chromedriver");
const char* const kEntryId = "brevkig-test-chromium.desktop";
// W3C WebDriver's key for an element reference.
const QString kElementKey = QStringLiteral("element-6066-11e4-a52e-4f735466cecf");
// Bounds each driver request, attach()'s readiness polls included: a request gives up when no data
// has moved for this long, so a hung driver cannot stall a test.
constexpr int kRequestBoundMs = 20000;

// The flags that keep the browser headless, in its own profile and off every outside host.
std::string execLine(const QString& folder)
{
    // The profile is inside the temporary folder and HOME points at that folder, so the browser
    // writes nothing into the caller's home. Port 0 lets the browser choose its debugging port and
    // report it in the profile's DevToolsActivePort, which attach() reads; %U is where the desktop
    // puts the address to open.
    const std::string profile = (folder + QStringLiteral("/profile")).toStdString();
    return "env HOME=" + folder.toStdString() + " " + kChromium.toStdString() +
           " --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage"
           " --no-first-run --no-default-browser-check --disable-background-networking --disable-sync"
           " --disable-component-update --disable-default-apps --disable-extensions --disable-breakpad"
           " --disable-crash-reporter --disable-domain-reliability --disable-client-side-phishing-detection"
           " --disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,"
           "AutofillServerCommunication,CertificateTransparencyComponentUpdater"
           " --metrics-recording-only --password-store=basic"
           " \"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.* , EXCLUDE [::1]\""
           " --user-data-dir=" +
           profile + " --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 %U";
}

// The kernel picks the port; the probe closes when it leaves scope, so the port is free again for
// chromedriver to bind. Returns 0 when listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}

// The arguments, NUL-separated; empty when the process is gone. processes() looks in it for the
// profile path, which appears inside --user-data-dir.
QByteArray commandLine(const QString& pid)
{
    QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The session and state fields of /proc/pid/stat (after the command's parenthesis).
std::optional<std::pair<int, char>> sessionAndState(const QString& pid)
{
    QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name may hold blanks and ')', so the fields start two bytes after its last ')'.
    // For "1234 (chrome) S 1 1234 1234 ..." the fields are S, 1, 1234, 1234, giving session 1234
    // and state 'S'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // state ppid pgrp session
    if (fields.size() < 4 || fields[0].isEmpty())
        return std::nullopt;
    return std::pair{fields[3].toInt(), fields[0][0]};
}
} // namespace

HeadlessChromium::HeadlessChromium(const PrivateXdg& xdg)
    : m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setProxy(QNetworkProxy::NoProxy);
    // Without a temporary folder or either program, nothing is written and valid() stays false;
    // attach() and processes() then do nothing.
    if (!m_folder.isValid() || !QFileInfo(kChromium).isExecutable() ||
        !QFileInfo(kChromedriver).isExecutable())
        return;
    QDir(m_folder.path()).mkpath(QStringLiteral("profile"));
    xdg.write(QStringLiteral("data/applications/") + QLatin1String(kEntryId),
              "[Desktop Entry]\nType=Application\nName=Chromium (test)\nExec=" + execLine(m_folder.path()) +
                  "\n");
    // Both schemes name the entry, so opening an http or https address through the desktop starts
    // this browser.
    xdg.write(QStringLiteral("config/mimeapps.list"),
              std::string("[Default Applications]\nx-scheme-handler/https=") + kEntryId +
                  "\nx-scheme-handler/http=" + kEntryId + "\n");
    m_valid = true;
}

HeadlessChromium::~HeadlessChromium()
{
    end();
}

std::optional<QJsonValue> HeadlessChromium::driver(const QByteArray& method, const QString& path,
                                                   const QJsonObject& body)
{
    // m_driverPort stays 0 until attach() has chosen one, so requests before that fail.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_driverPort).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kRequestBoundMs);
    // GET carries no body; every other method sends the object as compact JSON, {} when none is
    // given.
    const QByteArray bytes =
        method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(m_network->sendCustomRequest(request, method, bytes));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A local event loop waits for the reply; the check skips the loop when the reply has already
    // finished.
    if (!reply->isFinished())
        loop.exec();
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
    // An HTTP error status, which is how the driver reports a failed command, or a body that is
    // not a JSON object gives nullopt.
    if (reply->error() != QNetworkReply::NoError || !answer.isObject())
        return std::nullopt;
    return answer.object().value(QStringLiteral("value"));
}

bool HeadlessChromium::attach(int boundMs)
{
    if (!m_valid)
        return false;
    // The browser writes its DevTools port once it listens.
    QFile portFile(m_folder.path() + QStringLiteral("/profile/DevToolsActivePort"));
    QByteArray devtoolsPort;
    // Polls until the file can be read and its first line, the port, is non-empty, since the
    // browser may still be starting.
    const bool up = eventually(
        [&] {
            if (!portFile.open(QIODevice::ReadOnly))
                return false;
            devtoolsPort = portFile.readLine().trimmed();
            portFile.close();
            return !devtoolsPort.isEmpty();
        },
        boundMs);
    if (!up)
        return false;

    m_driverPort = freePort();
    m_chromedriver = std::make_unique<QProcess>();
    m_chromedriver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromedriver->setStandardOutputFile(QProcess::nullDevice());
    m_chromedriver->start(kChromedriver, {QStringLiteral("--port=%1").arg(m_driverPort),
                                          QStringLiteral("--allowed-ips=127.0.0.1")});
    if (!m_chromedriver->waitForStarted(10000))
        return false;
    // chromedriver can answer /status before it takes sessions, so this polls until the reply says
    // ready.
    const bool ready = eventually(
        [&] {
            const std::optional<QJsonValue> status = driver("GET", QStringLiteral("/status"));
            return status && status->toObject().value(QStringLiteral("ready")).toBool();
        },
        boundMs);
    if (!ready)
        return false;
    // The session attaches to the browser already running, through its DevTools address, instead
    // of launching one.
    const QJsonObject options{{QStringLiteral("debuggerAddress"),
                               QStringLiteral("127.0.0.1:") + QString::fromLatin1(devtoolsPort)}};
    const QJsonObject capabilities{
        {QStringLiteral("alwaysMatch"), QJsonObject{{QStringLiteral("goog:chromeOptions"), options}}}};
    const std::optional<QJsonValue> session =
        driver("POST", QStringLiteral("/session"), {{QStringLiteral("capabilities"), capabilities}});
    if (!session)
        return false;
    // A reply without a sessionId leaves m_session empty, which counts as failure and keeps the
    // later calls inert.
    m_session = session->toObject().value(QStringLiteral("sessionId")).toString();
    return !m_session.isEmpty();
}

std::optional<QString> HeadlessChromium::elementId(const QString& id)
{
    if (m_session.isEmpty())
        return std::nullopt;
    QString quoted = id;
    // Backslashes and double quotes are escaped so the id fits inside a quoted CSS attribute
    // value: the id a"b becomes the selector [id="a\"b"]. An attribute selector also takes ids
    // that a #id selector would need escaping for, such as one starting with a digit.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    const std::optional<QJsonValue> found =
        driver("POST", QStringLiteral("/session/%1/element").arg(m_session),
               {{QStringLiteral("using"), QStringLiteral("css selector")},
                {QStringLiteral("value"), QStringLiteral("[id=\"%1\"]").arg(quoted)}});
    if (!found)
        return std::nullopt;
    // The reference is read from the element key; an empty value means the reply held none.
    const QString element = found->toObject().value(kElementKey).toString();
    return element.isEmpty() ? std::nullopt : std::optional<QString>(element);
}

bool HeadlessChromium::waitForElement(const QString& id, int boundMs)
{
    return eventually([&] { return elementId(id).has_value(); }, boundMs);
}

bool HeadlessChromium::click(const QString& id)
{
    const std::optional<QString> element = elementId(id);
    // A click's answer has a null value, yet the optional is still engaged, so success is read
    // from the request, not from the value.
    return element &&
           driver("POST", QStringLiteral("/session/%1/element/%2/click").arg(m_session, *element), {});
}

QString HeadlessChromium::currentUrl()
{
    if (m_session.isEmpty())
        return {};
    const std::optional<QJsonValue> url = driver("GET", QStringLiteral("/session/%1/url").arg(m_session));
    return url ? url->toString() : QString();
}

std::vector<int> HeadlessChromium::processes() const
{
    if (!m_valid)
        return {};
    const QByteArray profile = (m_folder.path() + QStringLiteral("/profile")).toLocal8Bit();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    std::vector<std::pair<int, int>> alive; // pid, session
    std::vector<int> found;
    for (const QString& pid : pids) {
        const std::optional<std::pair<int, char>> stat = sessionAndState(pid);
        // A zombie has gone: only its parent's wait is left.
        if (!stat || stat->second == 'Z' || stat->second == 'X')
            continue;
        alive.emplace_back(pid.toInt(), stat->first);
        if (commandLine(pid).contains(profile)) {
            found.push_back(pid.toInt());
            // The test's own session is never the browser's (it starts detached, in a session of its own).
            if (stat->first != ::getsid(0))
                m_sessions.insert(stat->first);
        }
    }
    // Second pass: live processes in a remembered session that do not name the profile, such as
    // children left after the profile-naming process has ended, are added once each.
    for (const auto& [pid, session] : alive)
        if (m_sessions.count(session) != 0 && std::find(found.begin(), found.end(), pid) == found.end())
            found.push_back(pid);
    return found;
}

bool HeadlessChromium::end()
{
    // The session is deleted first, while the driver is still there to answer.
    if (!m_session.isEmpty()) {
        // The browser was not started by the driver: closing its session leaves the browser running.
        driver("DELETE", QStringLiteral("/session/%1").arg(m_session));
        m_session.clear();
    }
    if (m_chromedriver) {
        // The driver is killed and reaped, bounded at ten seconds, before the browser is stopped.
        m_chromedriver->kill();
        m_chromedriver->waitForFinished(10000);
        m_chromedriver.reset();
    }
    // The browser gets SIGTERM and up to twenty seconds to leave; what is left then gets SIGKILL
    // and ten seconds more. Each poll calls processes() anew, which also picks up children in the
    // remembered sessions.
    for (int pid : processes())
        ::kill(pid, SIGTERM);
    if (eventually([&] { return processes().empty(); }, 20000))
        return true;
    for (int pid : processes())
        ::kill(pid, SIGKILL);
    return eventually([&] { return processes().empty(); }, 10000);
}
