#include "app/SingleInstance.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include "platform/core/Application.h"
#include "platform/core/FolderHash.h"

namespace
{
const QByteArray kRequest = QByteArrayLiteral("show\n");
const QByteArray kAnswer = QByteArrayLiteral("shown\n");
// A request is one short line; anything longer is not one of ours.
constexpr qint64 kLineBound = 64;

// Why a start cannot run, when whoever listens on the socket does not answer: a copy of the program
// (stuck in its start-up, say), or another process that squats the name. The listener is known by the
// connection's peer credentials.
std::string silentListener(const std::string& path, qintptr fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return "the one-copy socket " + path + " is held by a process that does not answer";
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    const std::string process = "process " + std::to_string(peer.pid);
    if (name == "brevkig")
        return "a copy runs on this folder (" + process + ") but does not answer";
    return "the one-copy socket " + path + " is held by " + process +
           (name.empty() ? std::string() : " (" + name + ")") +
           ", which does not answer; end it to start Brevkig on this folder";
}

QString qtPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}
} // namespace

SingleInstance::SingleInstance(const std::string& folder, int answerBoundMs, int idleBoundMs)
    : m_path(socketPath(folder)), m_answerBoundMs(answerBoundMs), m_idleBoundMs(idleBoundMs)
{
}

SingleInstance::~SingleInstance()
{
    stop();
}

std::string SingleInstance::socketPath(const std::string& folder)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    // A hash keeps the name short (a socket path has about a hundred bytes) and holds no user text.
    return QFile::encodeName(runtime).toStdString() + "/brevkig-" + folderHash(folder);
}

SingleInstance::Start SingleInstance::start()
{
    if (m_path.empty()) {
        m_warning = "no runtime folder for the one-copy guard";
        return Start::First;
    }
    const QString path = QFile::decodeName(QByteArray::fromStdString(m_path));
    // Two starts at the same moment take turns, so that only one of them can replace a dead copy's
    // socket. A lock whose owner died is taken over by QLockFile.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.tryLock(m_answerBoundMs + 5000);
    const Start asked = askRunningCopy();
    if (asked != Start::First)
        return asked;
    listen();
    return Start::First;
}

SingleInstance::Start SingleInstance::askRunningCopy()
{
    QLocalSocket socket;
    socket.connectToServer(qtPath(m_path));
    if (!socket.waitForConnected(1000)) {
        // Still connecting: a listener whose queue is full. Taking its socket over would start a second
        // copy beside the first, so nothing starts.
        if (socket.state() == QLocalSocket::ConnectingState ||
            socket.error() == QLocalSocket::SocketTimeoutError) {
            m_warning =
                "the one-copy socket " + m_path +
                " takes no connection (its queue is full); try again, or end the process that fills it";
            return Start::NoAnswer;
        }
        // Nobody listens: no socket file, or one left by a copy that died.
        return Start::First;
    }
    socket.write(kRequest);
    const QDeadlineTimer deadline(m_answerBoundMs);
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < kLineBound) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // Dropped unanswered: that copy is closing. Taken as none at all.
            if (socket.state() != QLocalSocket::ConnectedState)
                return Start::First;
            break;
        }
        reply += socket.readAll();
    }
    if (reply == kAnswer)
        return Start::HandedOver;
    m_warning = silentListener(m_path, socket.socketDescriptor());
    return Start::NoAnswer;
}

void SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Those that Qt has taken and this copy has not: descriptors too.
    m_server->setMaxPendingConnections(kMostClients);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    bool listening = listenOnce();
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file that nobody answered on: left by a copy that died.
        QLocalServer::removeServer(qtPath(m_path));
        listening = listenOnce();
    }
    if (!listening) {
        m_warning = "cannot listen on " + m_path + ": " + m_server->errorString().toStdString();
        m_server.reset();
    }
}

bool SingleInstance::listenOnce()
{
    if (!m_server->listen(qtPath(m_path)))
        return false;
    struct stat st
    {
    };
    if (::lstat(m_path.c_str(), &st) == 0) {
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
    }
    watchSocket();
    return true;
}

void SingleInstance::watchSocket()
{
    // A watch of its own for each socket file: inotify's watch is on the file, not on its name.
    m_watch = std::make_unique<QFileSystemWatcher>();
    connect(m_watch.get(), &QFileSystemWatcher::fileChanged, this, &SingleInstance::socketChanged);
    m_watch->addPath(qtPath(m_path));
}

void SingleInstance::socketChanged()
{
    if (!m_server)
        return;
    struct stat st
    {
    };
    if (::lstat(m_path.c_str(), &st) == 0) {
        // Still ours (its mode or times changed), or another's in its place, which is left alone.
        if (st.st_dev != m_socketDevice || st.st_ino != m_socketInode || m_server->isListening())
            return;
    } else if (errno != ENOENT) {
        return;
    }
    // Gone: removed, or closed by Qt on a failed accept (its file removed with it). The socket a copy
    // listens on must be found by the next start, or that start would run beside this one.
    m_server->close();
    if (!listenOnce())
        std::fprintf(stderr, "brevkig: cannot listen again on %s: %s; a second copy is not kept out\n",
                     m_path.c_str(), m_server->errorString().toStdString().c_str());
}

void SingleInstance::accept()
{
    while (m_server && m_clients < kMostClients && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        // Gone while Qt held it: its disconnected signal has come and gone.
        if (socket->state() != QLocalSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        ++m_clients;
        connect(socket, &QObject::destroyed, this, [this] {
            --m_clients;
            // Later: this runs inside the socket's destruction.
            QMetaObject::invokeMethod(this, &SingleInstance::accept, Qt::QueuedConnection);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        auto* idle = new QTimer(socket);
        idle->setObjectName(QStringLiteral("idle"));
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        idle->start(m_idleBoundMs);
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kLineBound)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kLineBound);
    if (line != kRequest) {
        socket->abort();
        return;
    }
    // A request in: the client waits for the answer now, for as long as start-up takes.
    if (auto* idle = socket->findChild<QTimer*>(QStringLiteral("idle"), Qt::FindDirectChildrenOnly))
        idle->stop();
    if (m_ready)
        answer(socket);
    else
        m_waiting.push_back(socket);
}

void SingleInstance::answer(QLocalSocket* socket)
{
    if (m_onShow)
        guarded(m_onShow);
    socket->write(kAnswer);
    socket->disconnectFromServer();
}

void SingleInstance::ready()
{
    m_ready = true;
    std::vector<QPointer<QLocalSocket>> waiting;
    waiting.swap(m_waiting);
    for (const QPointer<QLocalSocket>& socket : waiting) {
        if (socket && socket->state() == QLocalSocket::ConnectedState)
            answer(socket);
    }
}

void SingleInstance::stopWhenClosing(QWidget* mainWindow)
{
    if (mainWindow)
        mainWindow->installEventFilter(this);
}

bool SingleInstance::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched->isWidgetType())
        stop();
    return QObject::eventFilter(watched, event);
}

void SingleInstance::stop()
{
    m_waiting.clear();
    // Before the close removes the file, which must not read as the socket gone.
    m_watch.reset();
    if (!m_server)
        return;
    // Closing the server removes its socket file, so a new start finds nobody and runs.
    m_server->close();
    for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>())
        socket->abort();
    m_server.reset();
}

bool SingleInstance::answering() const
{
    return m_server && m_server->isListening();
}
