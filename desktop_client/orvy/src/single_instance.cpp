/*
 * Detects whether another instance of the client already holds a lock file in the user's runtime
 * folder, and lets a second start hand over to that instance. otherInstancePresent takes an
 * exclusive, non-blocking flock through InstanceLock. When it succeeds, it parks the lock in a
 * process-wide holder so the lock lasts until exit; closing the descriptor is what frees it.
 * bringOtherProcessToForeground connects to the running instance's local socket and retries while
 * that server is not listening yet. It then asks with requestPID, checks that the reply is a
 * nonzero decimal number and sends requestShowMainWindow on the same connection.
 */
#include <orvy/single_instance.h>

#include <orvy/orvy_log.h>

#include <basic/printable.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvy {

namespace {

const char* const SOCKET_NAME = "ipc_Orvy";
// Pause between connects while the running instance has not yet set up its server.
const int CONNECT_RETRY_PAUSE_MS = 50;

// Qt converts to UTF-8 here, so names and error texts reach the log unchanged whatever the locale.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Owner of the lock taken by otherInstancePresent. Nothing here resets it, so the lock stays held
// until the process ends, and instanceLockHeld reports whether it is non-null.
std::unique_ptr<InstanceLock>& processLock()
{
    static std::unique_ptr<InstanceLock> lock;
    return lock;
}

// Time left of timeoutMs, never negative: with timeoutMs 1000 and 1200 ms elapsed it gives 0
// rather than -200, which Qt's wait calls would take as waiting without limit.
int remainingMs(const QElapsedTimer& clock, int timeoutMs)
{
    const qint64 left = timeoutMs - clock.elapsed();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Fails on a short write, then waits until the socket's buffer is drained; each wait gets the full
// timeoutMs, not what is left of an earlier wait.
bool writeAll(QLocalSocket& socket, const QByteArray& text, int timeoutMs)
{
    if (socket.write(text) != text.size())
        return false;
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    return true;
}

// The next reply; what already arrived while writing counts.
bool readReply(QLocalSocket& socket, int timeoutMs, QByteArray& reply)
{
    // Waits only when nothing is buffered yet; readAll then takes everything buffered at that
    // moment as the reply.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
        return false;
    reply = socket.readAll();
    return true;
}

} // namespace

// RuntimeLocation can be empty when Qt finds no usable folder; otherInstancePresent checks for
// that, while the path helpers below just append to it.
QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString instanceLockPath(const QString& name)
{
    return runtimeFolder() + QLatin1Char('/') + name + QLatin1String(".lock");
}

QString ipcSocketPath()
{
    return runtimeFolder() + QLatin1Char('/') + QLatin1String(SOCKET_NAME);
}

InstanceLock::InstanceLock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT lets the first start create the file; O_CLOEXEC keeps child processes from
    // inheriting the descriptor and, with it, the lock.
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        errorText_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    int rc;
    do {
        // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of blocking; a
        // signal interrupting the call only repeats it.
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::Held;
        return;
    }
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    // Only EWOULDBLOCK means another process holds the lock; any other error just records
    // errorText_ and leaves fd_ at -1.
    if (error == EWOULDBLOCK) {
        state_ = State::HeldByOther;
    } else {
        errorText_ = QString::fromLocal8Bit(std::strerror(error));
    }
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_); // ends the lock; the file stays
}

bool otherInstancePresent(const QString& name)
{
    static const char* const op = "otherInstancePresent";
    // A process that already holds the lock answers false again without touching the file.
    if (instanceLockHeld())
        return false;
    // Every failure answers false, so the start goes ahead as if alone; true comes only from a
    // lock held by someone else.
    if (runtimeFolder().isEmpty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - could not create lock '%': no runtime folder",
                op, utf8(name));
        return false;
    }
    const QString path = instanceLockPath(name);
    auto lock = std::make_unique<InstanceLock>(path);
    switch (lock->state()) {
    case InstanceLock::State::Held:
        // Moved to the process-wide holder so the lock outlives this call; letting lock go out of
        // scope would close the descriptor and free it.
        processLock() = std::move(lock);
        return false;
    case InstanceLock::State::HeldByOther:
        KVO_LOG(getLogChannel(), logging::WARN, "% - lock '%' already held", op, utf8(path));
        return true;
    case InstanceLock::State::Failed:
        break;
    }
    KVO_LOG(getLogChannel(), logging::ERROR, "% - could not create lock '%': %", op, utf8(path),
            utf8(lock->errorText()));
    return false;
}

bool instanceLockHeld()
{
    return processLock() != nullptr;
}

bool bringOtherProcessToForeground(const QString& socketPath, int timeoutMs)
{
    static const char* const op = "bringOtherProcessToForeground";
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    bool retrying = false;
    for (;;) {
        // Each attempt waits only for the time left, so all retries together stay within
        // timeoutMs.
        socket.connectToServer(socketPath, QIODevice::ReadWrite);
        if (socket.waitForConnected(remainingMs(clock, timeoutMs)))
            break;
        const auto error = socket.error();
        const bool notListeningYet = error == QLocalSocket::ServerNotFoundError
                                     || error == QLocalSocket::ConnectionRefusedError;
        // Only a missing or refusing server is retried, and only while more than one pause is
        // left: with timeoutMs 1000, a failure at 960 ms elapsed leaves 40 ms and ends the loop.
        if (!notListeningYet || remainingMs(clock, timeoutMs) <= CONNECT_RETRY_PAUSE_MS) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - connect error %: '%'", op,
                    static_cast<int>(error), utf8(socket.errorString()));
            return false;
        }
        if (!retrying) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "% - no server at '%' yet, trying again",
                    op, utf8(socketPath));
            retrying = true;
        }
        // abort returns the failed socket to unconnected so the next connectToServer starts
        // afresh.
        socket.abort();
        QThread::msleep(CONNECT_RETRY_PAUSE_MS);
    }

    if (!writeAll(socket, QByteArrayLiteral("requestPID"), timeoutMs)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - write error %: '%'", op,
                static_cast<int>(socket.error()), utf8(socket.errorString()));
        return false;
    }
    QByteArray reply;
    if (!readReply(socket, timeoutMs, reply)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - read error %: '%'", op,
                static_cast<int>(socket.error()), utf8(socket.errorString()));
        return false;
    }
    // The reply counts only as a nonzero decimal number without an embedded NUL; anything else is
    // logged quoted by basic::forLog and fails the call.
    bool isNumber = false;
    const uint pid = QString::fromUtf8(reply).toUInt(&isNumber, 10);
    if (!isNumber || pid == 0 || reply.contains('\0')) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - invalid PID string '%'", op,
                basic::forLog(reply.toStdString()));
        return false;
    }
    // The running instance raises its own window; the system gives no one-shot foreground
    // permission to hand over here.
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - running instance has pid %", op, pid);

    // The content of this reply is only logged; any reply that arrives in time counts as success.
    if (!writeAll(socket, QByteArrayLiteral("requestShowMainWindow"), timeoutMs)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - write error %: '%'", op,
                static_cast<int>(socket.error()), utf8(socket.errorString()));
        return false;
    }
    if (!readReply(socket, timeoutMs, reply)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - read error %: '%'", op,
                static_cast<int>(socket.error()), utf8(socket.errorString()));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "% - got reply='%' closing connection", op,
            basic::forLog(reply.toStdString()));
    socket.disconnectFromServer();
    return true;
}

bool bringOtherProcessToForeground()
{
    return bringOtherProcessToForeground(ipcSocketPath());
}

} // namespace orvy
