#pragma once
// The running instance's local server: a later start asks it for the process id
// ("requestPID", answered in decimal) and to show the main window ("requestShowMainWindow",
// answered "ack" after showMainWindow() was emitted); anything else is answered "nack".
//
// Texts are UTF-8 without terminator, compared byte for byte (a NUL and whatever follows it
// count: "requestPID\0" is answered "nack"). Each read is one request (a request split over two
// reads is answered twice); more than 200 bytes at once end the connection. Clients are served
// side by side, each request as it comes, so that what other local connections do (stay
// silent, send a byte now and then) never keeps a later start waiting. Each connection has
// CONNECTION_TIMEOUT_MS from its connect, whatever it sends meanwhile; then it is disconnected
// (a WARN line). At most MAX_CONNECTIONS are open: a new one beyond them disconnects the
// oldest (a WARN line), whose time is nearest its end, so that a later start is taken however
// many connections came before it. The server never closes a connection right after a reply.
// Everything runs from the event loop of the thread that owns the object (all connections are
// queued; the bounds are timers of that thread).
//
// The socket file is user-only (0600). A socket file left by an instance that died is removed
// only by the holder of the instance lock; any other process fails to listen and logs it.

#include <QObject>
#include <QString>

#include <vector>

class QLocalServer;
class QLocalSocket;

namespace orvy {

class IpcServer : public QObject
{
    Q_OBJECT
public:
    // The largest request that is read.
    static constexpr int MAX_REQUEST_BYTES = 200;
    // How long a client may stay connected, from its connect.
    static constexpr int CONNECTION_TIMEOUT_MS = 2000;
    // How many clients may be connected at once.
    static constexpr int MAX_CONNECTIONS = 8;

    // At ipcSocketPath(), removing a stale socket file when this process holds the instance
    // lock.
    explicit IpcServer(QObject* parent = nullptr);
    IpcServer(const QString& socketPath, bool holdsInstanceLock, QObject* parent = nullptr);
    // With another bound on a connection's time (tests).
    IpcServer(const QString& socketPath, bool holdsInstanceLock, int connectionTimeoutMs,
              QObject* parent = nullptr);
    ~IpcServer() override;

    bool isListening() const;

signals:
    void showMainWindow();

private slots:
    void onNewConnection();

private:
    void onReadyRead(QLocalSocket* client);
    void onClientDisconnected(QLocalSocket* client);
    // Disconnects a client that is still open and forgets it.
    void dropClient(QLocalSocket* client);
    bool isOpen(QLocalSocket* client) const;

    QLocalServer* server_ = nullptr;
    int connectionTimeoutMs_ = CONNECTION_TIMEOUT_MS;
    // The open clients, oldest first; each socket holds its own deadline timer.
    std::vector<QLocalSocket*> clients_;
};

} // namespace orvy
