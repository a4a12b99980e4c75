// A second process for the single-instance tests. It reports on standard output, one line per
// step, and runs until it is killed. The runtime folder comes from XDG_RUNTIME_DIR.
//
//   lock               takes the instance lock: "held" or "other"
//   lock-sleep         the same, then starts `sleep 600` (inheriting what is not close-on-exec):
//                      "sleep <pid>"
//   serve              takes the lock and listens at the instance socket: "listening"; "show"
//                      for each showMainWindow
//   serve-on-go        the same, but listens only after a line on standard input
//   fake <reply> [<later reply>]
//                      listens at the instance socket without any lock and answers the first
//                      read with <reply>, every later one with <later reply> (or <reply>):
//                      "listening", then "got <request>" before each answer. Replies are
//                      percent-decoded ("%00" is a NUL).

#include <orvy/ipc_server.h>
#include <orvy/single_instance.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

bool takeLock()
{
    const bool other = orvy::otherInstancePresent(QStringLiteral("Vantor_Orvy"));
    say(other ? "other" : "held");
    return !other;
}

[[noreturn]] void waitToBeKilled()
{
    for (;;)
        ::pause();
}

int serve(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    orvy::IpcServer server;
    if (!server.isListening()) {
        say("not listening");
        return 1;
    }
    QObject::connect(&server, &orvy::IpcServer::showMainWindow, [] { say("show"); });
    say("listening");
    return app.exec();
}

int fake(int argc, char** argv, const QByteArray& reply, const QByteArray& laterReply)
{
    QCoreApplication app(argc, argv);
    QLocalServer server;
    if (!server.listen(orvy::ipcSocketPath())) {
        say("not listening");
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&server, reply, laterReply] {
        QLocalSocket* socket = server.nextPendingConnection();
        auto reads = std::make_shared<int>(0);
        QObject::connect(socket, &QLocalSocket::readyRead, [socket, reply, laterReply, reads] {
            say("got " + socket->readAll().toStdString());
            socket->write((*reads)++ == 0 ? reply : laterReply);
            socket->flush();
        });
    });
    say("listening");
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock") {
        takeLock();
        waitToBeKilled();
    }
    if (mode == "lock-sleep") {
        takeLock();
        // Between fork and exec the child still has every descriptor: report it only once
        // the exec closed the write end of this close-on-exec pipe.
        int execDone[2];
        if (::pipe2(execDone, O_CLOEXEC) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(execDone[1]);
        char byte;
        while (::read(execDone[0], &byte, 1) < 0 && errno == EINTR) {
        }
        say("sleep " + std::to_string(child));
        waitToBeKilled();
    }
    if (mode == "serve" || mode == "serve-on-go") {
        if (!takeLock())
            return 1;
        if (mode == "serve-on-go") {
            std::string line;
            std::getline(std::cin, line);
        }
        return serve(argc, argv);
    }
    if (mode == "fake" && argc > 2) {
        const QByteArray reply = QByteArray::fromPercentEncoding(argv[2]);
        return fake(argc, argv, reply,
                    argc > 3 ? QByteArray::fromPercentEncoding(argv[3]) : reply);
    }
    std::cerr << "unknown mode '" << mode << "'" << std::endl;
    return 2;
}
