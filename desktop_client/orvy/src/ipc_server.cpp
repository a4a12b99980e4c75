#include <orvy/ipc_server.h>

#include <orvy/orvy_log.h>
#include <orvy/single_instance.h>

#include <basic/printable.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

namespace orvy {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

bool pathExists(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

IpcServer::IpcServer(QObject* parent)
    : IpcServer(ipcSocketPath(), instanceLockHeld(), parent)
{}

IpcServer::IpcServer(const QString& socketPath, bool holdsInstanceLock, QObject* parent)
    : IpcServer(socketPath, holdsInstanceLock, CONNECTION_TIMEOUT_MS, parent)
{}

IpcServer::IpcServer(const QString& socketPath, bool holdsInstanceLock, int connectionTimeoutMs,
                     QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this))
    , connectionTimeoutMs_(connectionTimeoutMs)
{
    static const char* const op = "IpcServer";
    // Listening with access options puts the socket in place by renaming it over whatever
    // lies at the path, so the path is checked first: only the lock holder may take it over.
    if (pathExists(socketPath)) {
        if (!holdsInstanceLock) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "% - listen error: '%' exists and this process does not hold the instance lock",
                    op, utf8(socketPath));
            return;
        }
        KVO_LOG(getLogChannel(), logging::WARN, "% - removing stale socket file '%'", op,
                utf8(socketPath));
        QLocalServer::removeServer(socketPath);
    }
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - listen error: '%'", op,
                utf8(server_->errorString()));
        return;
    }
    // Connecting needs write permission only.
    QFile::setPermissions(socketPath, QFile::ReadOwner | QFile::WriteOwner);
    connect(server_, &QLocalServer::newConnection, this, &IpcServer::onNewConnection,
            Qt::QueuedConnection);
}

IpcServer::~IpcServer() = default;

bool IpcServer::isListening() const
{
    return server_->isListening();
}

bool IpcServer::isOpen(QLocalSocket* client) const
{
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void IpcServer::onNewConnection()
{
    static const char* const op = "onNewConnection";
    // Every waiting connection is taken at once: its time runs from here.
    while (QLocalSocket* incoming = server_->nextPendingConnection()) {
        if (incoming->state() != QLocalSocket::ConnectedState) {
            incoming->deleteLater(); // it went away while it waited
            continue;
        }
        if (clients_.size() >= static_cast<std::size_t>(MAX_CONNECTIONS)) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "% - % clients connected, disconnect the oldest", op, clients_.size());
            dropClient(clients_.front());
        }
        KVO_LOG(getLogChannel(), logging::INFO, "%", op);
        clients_.push_back(incoming);
        // Whatever the client sends, its time is not started again.
        auto* deadline = new QTimer(incoming);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, incoming] {
            if (!isOpen(incoming))
                return;
            KVO_LOG(getLogChannel(), logging::WARN, "% - connected for % ms, disconnect the client",
                    "onConnectionTimeout", connectionTimeoutMs_);
            dropClient(incoming);
        });
        deadline->start(connectionTimeoutMs_);
        // The socket is the context: what it queued is discarded with it.
        connect(incoming, &QLocalSocket::disconnected, incoming,
                [this, incoming] { onClientDisconnected(incoming); }, Qt::QueuedConnection);
        connect(incoming, &QLocalSocket::readyRead, incoming,
                [this, incoming] { onReadyRead(incoming); }, Qt::QueuedConnection);
        // A request that came while it waited was announced before anyone listened.
        if (incoming->bytesAvailable() > 0)
            emit incoming->readyRead();
    }
}

void IpcServer::onReadyRead(QLocalSocket* client)
{
    static const char* const op = "onReadyRead";
    if (!isOpen(client))
        return; // disconnected by the server since
    const qint64 available = client->bytesAvailable();
    if (available == 0)
        return; // an earlier signal's read took these bytes already
    if (available > MAX_REQUEST_BYTES) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - request is too long: bytes available %", op,
                available);
        client->disconnectFromServer();
        return;
    }
    // The whole bytes count: a request with anything after its name, a NUL included, is no
    // request this server knows.
    const QByteArray request = client->readAll();
    if (request == QByteArrayLiteral("requestPID")) {
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        KVO_LOG(getLogChannel(), logging::INFO, "% - request: pid", op);
        KVO_LOG(getLogChannel(), logging::INFO, "% - send pid: %", op, pid.toStdString());
        client->write(pid);
    } else if (request == QByteArrayLiteral("requestShowMainWindow")) {
        KVO_LOG(getLogChannel(), logging::INFO, "% - request: show main window", op);
        const QPointer<QLocalSocket> guard(client);
        emit showMainWindow();
        if (guard.isNull() || !isOpen(client))
            return; // a slot's own event loop let the server drop it meanwhile
        KVO_LOG(getLogChannel(), logging::INFO, "% - send ack", op);
        client->write(QByteArrayLiteral("ack"));
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown request='%' send nack", op,
                basic::forLog(request.toStdString()));
        client->write(QByteArrayLiteral("nack"));
    }
    client->flush();
}

void IpcServer::onClientDisconnected(QLocalSocket* client)
{
    static const char* const op = "onClientDisconnected";
    if (!isOpen(client))
        return; // dropped by the server, which deletes it
    KVO_LOG(getLogChannel(), logging::INFO, "%", op);
    clients_.erase(std::find(clients_.begin(), clients_.end(), client));
    client->deleteLater(); // with its timer
}

void IpcServer::dropClient(QLocalSocket* client)
{
    clients_.erase(std::find(clients_.begin(), clients_.end(), client));
    client->abort();
    client->deleteLater(); // with its timer
}

} // namespace orvy
