#include <orvy/ipc_server.h>

#include <orvy/orvy_log.h>
#include <orvy/single_instance.h>

#include <basic/printable.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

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
    : QObject(parent)
    , server_(new QLocalServer(this))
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

void IpcServer::onNewConnection()
{
    static const char* const op = "onNewConnection";
    if (!server_->hasPendingConnections())
        return; // taken already, when the client before it was done
    if (clientConnection_ != nullptr) {
        // It waits in the server's queue until the current client is done.
        KVO_LOG(getLogChannel(), logging::INFO,
                "% - one client is already connected, the new one waits", op);
        return;
    }
    takeNextClient();
}

void IpcServer::takeNextClient()
{
    static const char* const op = "onNewConnection";
    while (clientConnection_ == nullptr) {
        QLocalSocket* incoming = server_->nextPendingConnection();
        if (incoming == nullptr)
            return;
        if (incoming->state() != QLocalSocket::ConnectedState) {
            incoming->deleteLater(); // it went away while it waited
            continue;
        }
        KVO_LOG(getLogChannel(), logging::INFO, "%", op);
        clientConnection_ = incoming;
        requestTimer_ = new QTimer(incoming);
        requestTimer_->setSingleShot(true);
        requestTimer_->setInterval(REQUEST_TIMEOUT_MS);
        connect(requestTimer_, &QTimer::timeout, this, [this, incoming] {
            if (incoming != clientConnection_)
                return;
            if (incoming->bytesAvailable() > 0)
                return; // a request came in time and waits for onReadyRead
            KVO_LOG(getLogChannel(), logging::WARN,
                    "% - no request within % ms, disconnect the client", "onRequestTimeout",
                    REQUEST_TIMEOUT_MS);
            // The place is free at once; the socket's own signals find it no longer current.
            clientConnection_ = nullptr;
            requestTimer_ = nullptr;
            incoming->abort();
            incoming->deleteLater();
            takeNextClient();
        });
        requestTimer_->start();
        connect(incoming, &QLocalSocket::disconnected, this, &IpcServer::onClientDisconnected,
                Qt::QueuedConnection);
        connect(incoming, &QLocalSocket::disconnected, incoming, &QObject::deleteLater,
                Qt::QueuedConnection);
        connect(incoming, &QLocalSocket::readyRead, this, &IpcServer::onReadyRead,
                Qt::QueuedConnection);
        // A request that came while it waited was announced before anyone listened.
        if (incoming->bytesAvailable() > 0)
            emit incoming->readyRead();
    }
}

void IpcServer::onReadyRead()
{
    static const char* const op = "onReadyRead";
    if (clientConnection_ == nullptr || sender() != clientConnection_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - clientConnection_ is NULL", op);
        return;
    }
    const qint64 available = clientConnection_->bytesAvailable();
    if (available == 0)
        return; // an earlier signal's read took these bytes already
    if (available > MAX_REQUEST_BYTES) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - request is too long: bytes available %", op,
                available);
        clientConnection_->disconnectFromServer();
        return;
    }
    // The whole bytes count: a request with anything after its name, a NUL included, is no
    // request this server knows.
    const QByteArray request = clientConnection_->readAll();
    if (request == QByteArrayLiteral("requestPID")) {
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        KVO_LOG(getLogChannel(), logging::INFO, "% - request: pid", op);
        KVO_LOG(getLogChannel(), logging::INFO, "% - send pid: %", op, pid.toStdString());
        clientConnection_->write(pid);
    } else if (request == QByteArrayLiteral("requestShowMainWindow")) {
        KVO_LOG(getLogChannel(), logging::INFO, "% - request: show main window", op);
        emit showMainWindow();
        KVO_LOG(getLogChannel(), logging::INFO, "% - send ack", op);
        clientConnection_->write(QByteArrayLiteral("ack"));
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown request='%' send nack", op,
                basic::forLog(request.toStdString()));
        clientConnection_->write(QByteArrayLiteral("nack"));
    }
    clientConnection_->flush();
    requestTimer_->start(); // the next request's bound
}

void IpcServer::onClientDisconnected()
{
    static const char* const op = "onClientDisconnected";
    if (sender() != clientConnection_)
        return;
    KVO_LOG(getLogChannel(), logging::INFO, "%", op);
    clientConnection_ = nullptr; // the socket deletes itself, and its timer with it
    requestTimer_ = nullptr;
    takeNextClient();
}

} // namespace orvy
