#pragma once
// The running instance's local server: a later start asks it for the process id
// ("requestPID", answered in decimal) and to show the main window ("requestShowMainWindow",
// answered "ack" after showMainWindow() was emitted); anything else is answered "nack".
//
// Texts are UTF-8 without terminator, compared byte for byte (a NUL and whatever follows it
// count: "requestPID\0" is answered "nack"). Each read is one request (a request split over two
// reads is answered twice); more than 200 bytes at once end the connection. One client at a
// time: a second one is disconnected at once. The server never closes a connection after a
// reply. Everything runs from the event loop of the thread that owns the object (all
// connections are queued).
//
// The socket file is user-only (0600). A socket file left by an instance that died is removed
// only by the holder of the instance lock; any other process fails to listen and logs it.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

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

signals:
    void showMainWindow();

private slots:
    void onNewConnection();
    void onReadyRead();
    void onClientDisconnected();

private:
    QLocalServer* server_ = nullptr;
    QLocalSocket* clientConnection_ = nullptr;
};

} // namespace orvy
