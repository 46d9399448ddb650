#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

class QFileSystemWatcher;
class QLocalServer;
class QWidget;

// One running copy per folder. The first copy on a folder listens on a local socket in the user's
// runtime folder, named after the folder's canonical path; a later start on the same folder asks it
// to bring its main window forward and ends. The socket is the only shared state: a copy that died
// leaves at most a socket file that nobody answers on, which the next start replaces.
//
// Protocol: the new start sends "show\n"; the running copy answers "shown\n" once its window is in
// front. Requests that come while the running copy is still starting are answered when it is ready.
//
// Any process of the user's can connect, so the copy serves kMostClients at once (the rest wait in the
// socket's queue, holding no descriptor of the program's), lets go of a client that has not sent its
// request within the idle bound, and listens again when its socket file goes (noticed through inotify:
// a clean-up of the runtime folder, or Qt's server closing itself on a failed accept).
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Start
    {
        First,      // no copy answers on this folder: this one now listens (or runs unguarded)
        HandedOver, // a running copy answered and showed its window: end with exit code 0
        NoAnswer,   // a copy accepted the request but did not answer in time
    };

    static constexpr int kMostClients = 8;

    // folder: the folder whose copy this is (made canonical here). answerBoundMs: how long a new
    // start waits for the running copy's answer. idleBoundMs: how long the running copy waits for a
    // client's request.
    explicit SingleInstance(const std::string& folder, int answerBoundMs = 10000, int idleBoundMs = 3000);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Asks a running copy on the folder to show its window, or else starts listening.
    Start start();

    // Called for each request once ready; the answer follows its return.
    void setOnShow(std::function<void()> onShow) { m_onShow = std::move(onShow); }
    // Start-up is over: requests are answered from now on, the held ones first.
    void ready();
    // Stops answering when this window gets a close request, before its close handler runs, so that
    // a new start never hands over to a copy on its way out.
    void stopWhenClosing(QWidget* mainWindow);
    // Stops answering: the socket is removed and pending requests are dropped.
    void stop();
    bool answering() const;
    // Requests received before ready() and not yet answered.
    size_t heldRequests() const { return m_waiting.size(); }

    // The socket's path for a folder: <runtime folder>/brevkig-<hash of the canonical path>.
    static std::string socketPath(const std::string& folder);
    // Why the guard could not listen, when start returned First without it; who holds the socket
    // without answering, when it returned NoAnswer; empty otherwise.
    const std::string& warning() const { return m_warning; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Start askRunningCopy();
    void listen();
    bool listenOnce();
    void watchSocket();
    void socketChanged();
    void accept();
    void read(QLocalSocket* socket);
    void answer(QLocalSocket* socket);

    std::string m_path;
    int m_answerBoundMs;
    int m_idleBoundMs;
    std::unique_ptr<QLocalServer> m_server;
    // The socket file this copy made, to tell it from another in its place; and its watch.
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    std::unique_ptr<QFileSystemWatcher> m_watch;
    int m_clients = 0;
    std::vector<QPointer<QLocalSocket>> m_waiting; // requests received before ready(); owned by m_server
    std::function<void()> m_onShow;
    bool m_ready = false;
    std::string m_warning;
};
