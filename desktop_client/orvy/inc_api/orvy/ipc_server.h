#pragma once
// The running instance's local server: a later start asks it for the process id
// ("requestPID", answered in decimal) and to show the main window ("requestShowMainWindow",
// answered "ack" after showMainWindow() was emitted); anything else is answered "nack".
//
// Texts are UTF-8 without terminator, compared byte for byte (a NUL and whatever follows it
// count: "requestPID\0" is answered "nack"). Each read is one request (a request split over two
// reads is answered twice); more than 200 bytes at once end the connection. One client at a
// time: a later one waits in the server's queue, its request unread, until the current one is
// done. The current client has REQUEST_TIMEOUT_MS from the time it is taken, and again from
// each reply, to send its next request; one that does not is disconnected (a WARN line) and
// the next is taken, so that a silent local process cannot keep a later start away. The server
// never closes a connection right after a reply. Everything runs from the event loop of the
// thread that owns the object (all connections are queued; the bound is a timer of that
// thread).
//
// The socket file is user-only (0600). A socket file left by an instance that died is removed
// only by the holder of the instance lock; any other process fails to listen and logs it.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace orvy {

class IpcServer : public QObject
{
    Q_OBJECT
public:
    // At ipcSocketPath(), removing a stale socket file when this process holds the instance
    // lock.
    explicit IpcServer(QObject* parent = nullptr);
    IpcServer(const QString& socketPath, bool holdsInstanceLock, QObject* parent = nullptr);
    ~IpcServer() override;

    bool isListening() const;

    // The largest request that is read.
    static constexpr int MAX_REQUEST_BYTES = 200;
    // How long a client may be connected without a request waiting.
    static constexpr int REQUEST_TIMEOUT_MS = 2000;

signals:
    void showMainWindow();

private slots:
    void onNewConnection();
    void onReadyRead();
    void onClientDisconnected();

private:
    // The next waiting connection becomes the current client, when there is none.
    void takeNextClient();

    QLocalServer* server_ = nullptr;
    QLocalSocket* clientConnection_ = nullptr;
    // The current client's bound (a child of its socket), started at its connect and at each
    // reply.
    QTimer* requestTimer_ = nullptr;
};

} // namespace orvy
