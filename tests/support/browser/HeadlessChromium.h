#pragma once

// Debian's chromium, headless, as the desktop's web browser, and a driver that presses a page's
// buttons as a user would. The browser is started by the code under test, through the desktop: this
// writes a test desktop entry into a private set of freedesktop folders (PrivateXdg) and names it as the
// handler of https: and http: addresses (the folders' mimeapps.list is written anew). The entry's flags
// keep the browser off every outside host: no background networking, sync, component updates,
// first-run pages or extensions, and a host resolver that finds no name but localhost. Its profile is
// a folder of its own, and so is its HOME. As root it runs with --no-sandbox.
//
// Once the browser runs, attach() finds its DevTools port (the profile's DevToolsActivePort) and
// attaches chromedriver to it (goog:chromeOptions.debuggerAddress), spoken to in plain HTTP and JSON on
// loopback. end() (and the destructor) ends the browser and the driver, and waits until every process
// of the browser has gone. Every wait is bounded.

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateXdg;
class QNetworkAccessManager;

class HeadlessChromium
{
public:
    explicit HeadlessChromium(const PrivateXdg& xdg);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Whether the entry is written and chromium and chromedriver are installed.
    bool valid() const { return m_valid; }

    // Waits for the browser that the desktop entry started, and attaches the driver to its page.
    bool attach(int boundMs = 30000);
    // Waits until the page shown holds an element with this id (attach() first); whether it came.
    bool waitForElement(const QString& id, int boundMs = 30000);
    // Clicks the element with this id; whether the driver did.
    bool click(const QString& id);
    // The address of the page shown; empty when the driver cannot tell.
    QString currentUrl();

    // The browser's processes now: those that name its profile, and those in any session that such a
    // process has been seen in (its children stay when the first has gone).
    std::vector<int> processes() const;
    // Ends the browser and the driver; true when every process of the browser has gone.
    bool end();

private:
    // One request to the driver; the answer's "value", or nullopt when it failed.
    std::optional<QJsonValue> driver(const QByteArray& method, const QString& path,
                                     const QJsonObject& body = {});
    std::optional<QString> elementId(const QString& id);

    QTemporaryDir m_folder; // the profile and HOME
    bool m_valid = false;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QProcess> m_chromedriver;
    quint16 m_driverPort = 0;
    QString m_session;
    mutable std::set<int> m_sessions;
};
