#include "app/SingleInstance.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "platform/core/Application.h"
#include "platform/core/FolderHash.h"

namespace
{
const QByteArray kRequest = QByteArrayLiteral("show\n");
const QByteArray kAnswer = QByteArrayLiteral("shown\n");
// A request is one short line; anything longer is not one of ours.
constexpr qint64 kLineBound = 64;
} // namespace

SingleInstance::SingleInstance(const std::string& folder, int answerBoundMs)
    : m_path(socketPath(folder)), m_answerBoundMs(answerBoundMs)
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
    socket.connectToServer(QFile::decodeName(QByteArray::fromStdString(m_path)));
    // Nobody listens: no socket file, or one left by a copy that died.
    if (!socket.waitForConnected(1000))
        return Start::First;
    socket.write(kRequest);
    const QDeadlineTimer deadline(m_answerBoundMs);
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < kLineBound) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // Dropped unanswered: that copy is closing. Taken as none at all.
            if (socket.state() != QLocalSocket::ConnectedState)
                return Start::First;
            return Start::NoAnswer;
        }
        reply += socket.readAll();
    }
    return reply == kAnswer ? Start::HandedOver : Start::NoAnswer;
}

void SingleInstance::listen()
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(m_path));
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = m_server->listen(path);
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file that nobody answered on: left by a copy that died.
        QLocalServer::removeServer(path);
        listening = m_server->listen(path);
    }
    if (!listening) {
        m_warning = "cannot listen on " + m_path + ": " + m_server->errorString().toStdString();
        m_server.reset();
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::accept()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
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
