#pragma once
// One running instance per user.
//
// The first instance takes an exclusive lock on "<runtime>/<name>.lock" and holds it for its
// whole run; a later start finds the lock taken, asks the running instance over the local
// socket "<runtime>/ipc_Orvy" to show its main window and ends. <runtime> is the user's
// runtime folder (QStandardPaths::RuntimeLocation: $XDG_RUNTIME_DIR, which Qt requires to be
// owned by the user with mode 0700).
//
// The lock is an flock on a descriptor opened with O_CLOEXEC: a program that the client starts
// (a browser) does not inherit it, and the lock ends with the process however it ends. The
// lock file is never removed, so no two processes ever lock two different files of one name.

#include <QString>

namespace orvy {

// The user's runtime folder; empty when Qt finds none.
QString runtimeFolder();
// "<runtime>/<name>.lock".
QString instanceLockPath(const QString& name);
// "<runtime>/ipc_Orvy", the local server's socket.
QString ipcSocketPath();

// An exclusive lock on a file, held while the object lives.
class InstanceLock
{
public:
    enum class State {
        Held,        // this object holds the lock
        HeldByOther, // another open of the file holds it (another instance)
        Failed,      // the file could not be opened or locked
    };

    // Opens (creates, mode 0600) and tries to lock the file; never waits.
    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // The system's error text when the state is Failed.
    const QString& errorText() const { return errorText_; }

private:
    int fd_ = -1;
    State state_ = State::Failed;
    QString errorText_;
};

// Tries the process-wide instance lock "<runtime>/<name>.lock" (name: "Vantor_Orvy"). True
// when another instance holds it; false when this process now holds it for the rest of its
// run, and also (with an ERROR line) when the lock could not be tried, so that the program
// starts rather than stays away.
bool otherInstancePresent(const QString& name);
// True once otherInstancePresent took the lock in this process.
bool instanceLockHeld();

// Asks the instance that listens at socketPath for its process id, then to show its main
// window. Every wait is bounded by timeoutMs; while the socket is missing or refuses (the
// running instance between its lock and its server) the connect is tried again within that
// budget. True when the whole exchange went through; the show reply's text is not examined.
bool bringOtherProcessToForeground(const QString& socketPath, int timeoutMs = 5000);
// The same at ipcSocketPath().
bool bringOtherProcessToForeground();

} // namespace orvy
