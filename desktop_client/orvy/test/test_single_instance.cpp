// The single-instance lock and the local server, in process and against helper processes
// (orvy-instance-helper) that hold the lock, serve, or fake a server.

#include <orvy/ipc_server.h>
#include <orvy/orvy_log.h>
#include <orvy/single_instance.h>

#include <log_testing/log_capture.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const auto BOUND = 20s; // generous: the machine may be loaded

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "orvy-single-instance-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

bool waitFor(const std::function<bool()>& predicate)
{
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

unsigned fileMode(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A raw client on the test's own thread; the server's events run while it waits.
class Client
{
public:
    explicit Client(const QString& path)
    {
        socket_.connectToServer(path);
        connected_ = waitFor([this] { return socket_.state() == QLocalSocket::ConnectedState; });
    }
    bool connected() const { return connected_; }
    void send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }
    // The next answer, or nothing when the server ended the connection first.
    std::optional<QByteArray> answer()
    {
        waitFor([this] {
            return socket_.bytesAvailable() > 0
                   || socket_.state() == QLocalSocket::UnconnectedState;
        });
        if (socket_.bytesAvailable() > 0)
            return socket_.readAll();
        return std::nullopt;
    }
    bool waitDisconnected()
    {
        return waitFor([this] { return socket_.state() == QLocalSocket::UnconnectedState; });
    }
    void disconnect() { socket_.disconnectFromServer(); }
    bool isConnected() const { return socket_.state() == QLocalSocket::ConnectedState; }
    qint64 available() const { return socket_.bytesAvailable(); }

private:
    QLocalSocket socket_;
    bool connected_ = false;
};

// A helper process; its lines are read as it writes them.
class Helper
{
public:
    explicit Helper(const QStringList& arguments)
    {
        process_.setProgram(QStringLiteral(INSTANCE_HELPER));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~Helper()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }
    std::string line()
    {
        const auto end = std::chrono::steady_clock::now() + BOUND;
        while (!process_.canReadLine() && std::chrono::steady_clock::now() < end
               && process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        return process_.readLine().trimmed().toStdString();
    }
    void write(const QByteArray& bytes)
    {
        process_.write(bytes);
        process_.waitForBytesWritten(-1);
    }
    // Killed (SIGKILL) and reaped; what it wrote and did not yet read.
    std::string kill()
    {
        process_.kill();
        process_.waitForFinished(-1);
        return process_.readAllStandardOutput().toStdString();
    }

private:
    QProcess process_;
};

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(runtime_.isValid());
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()).constData(), 1);
    }

    QString socketPath() const { return runtime_.filePath(QStringLiteral("ipc_Orvy")); }
    QString lockPath() const { return runtime_.filePath(QStringLiteral("Vantor_Orvy.lock")); }

    QTemporaryDir runtime_;
    log_testing::LogCapture log_{orvy::getLogChannel()};
};

TEST_F(SingleInstanceTest, PathsLieInTheRuntimeFolder)
{
    EXPECT_EQ(orvy::runtimeFolder(), runtime_.path());
    EXPECT_EQ(orvy::ipcSocketPath(), socketPath());
    EXPECT_EQ(orvy::instanceLockPath(QStringLiteral("Vantor_Orvy")), lockPath());
}

// One request per fresh connection: the answer, or nothing when the server ends the connection.
TEST_F(SingleInstanceTest, AnswersEachRequest)
{
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    struct Row
    {
        const char* name;
        QByteArray request;
        std::optional<QByteArray> answer;
        int shows;
    };
    const Row rows[] = {
        {"pid", "requestPID", pid, 0},
        {"show", "requestShowMainWindow", QByteArray("ack"), 1},
        {"unknown", "foo", QByteArray("nack"), 0},
        {"case differs", "requestpid", QByteArray("nack"), 0},
        {"with a line end", "requestPID\n", QByteArray("nack"), 0},
        {"with a NUL", QByteArray("requestPID\0", 11), QByteArray("nack"), 0},
        {"show with a NUL and more", QByteArray("requestShowMainWindow\0tail", 26),
         QByteArray("nack"), 0},
        {"control bytes", "foo\nERROR : forged\x1b[2J", QByteArray("nack"), 0},
        {"200 bytes", QByteArray(200, 'x'), QByteArray("nack"), 0},
        {"201 bytes", QByteArray(201, 'x'), std::nullopt, 0},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = runtime_.filePath(QStringLiteral("ipc-%1").arg(++index));
        orvy::IpcServer server(path, true);
        ASSERT_TRUE(server.isListening());
        int shows = 0;
        QObject::connect(&server, &orvy::IpcServer::showMainWindow, [&shows] { ++shows; });
        Client client(path);
        ASSERT_TRUE(client.connected());
        client.send(row.request);
        EXPECT_EQ(client.answer(), row.answer);
        if (!row.answer) {
            EXPECT_TRUE(client.waitDisconnected());
        }
        EXPECT_EQ(shows, row.shows);
    }
    EXPECT_TRUE(log_.containsPart(logging::ERROR, "request is too long: bytes available 201"));
    // The request is quoted: escaped, and cut with its length named.
    EXPECT_TRUE(log_.contains(logging::ERROR,
                              "onReadyRead - unknown request='requestPID\\x00' send nack"));
    EXPECT_TRUE(log_.contains(
        logging::ERROR,
        "onReadyRead - unknown request='requestShowMainWindow\\x00tail' send nack"));
    EXPECT_TRUE(log_.contains(
        logging::ERROR,
        "onReadyRead - unknown request='foo\\x0AERROR : forged\\x1B[2J' send nack"));
    EXPECT_TRUE(log_.contains(logging::ERROR, "onReadyRead - unknown request='" +
                                                  std::string(120, 'x') +
                                                  "... (200 bytes)' send nack"));
}

TEST_F(SingleInstanceTest, SocketAndLockAreUserOnly)
{
    orvy::InstanceLock lock(lockPath());
    ASSERT_EQ(lock.state(), orvy::InstanceLock::State::Held);
    orvy::IpcServer server(socketPath(), true);
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(fileMode(lockPath()), 0600u);
    EXPECT_EQ(fileMode(socketPath()), 0600u);
}

// Clients are served side by side: a later one is answered while an earlier one stays
// connected, and the earlier one is still answered after it.
TEST_F(SingleInstanceTest, ServesClientsSideBySide)
{
    // A bound that no step of the test reaches: only the order of the requests matters here.
    orvy::IpcServer server(socketPath(), true, 600000);
    ASSERT_TRUE(server.isListening());
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());

    auto first = std::make_unique<Client>(socketPath());
    first->send("requestPID");
    ASSERT_EQ(first->answer(), pid);

    Client second(socketPath());
    ASSERT_TRUE(second.connected());
    second.send("requestPID");
    EXPECT_EQ(second.answer(), pid);

    first->send("requestShowMainWindow");
    EXPECT_EQ(first->answer(), QByteArray("ack"));
    first->disconnect();
    second.send("requestShowMainWindow");
    EXPECT_EQ(second.answer(), QByteArray("ack"));
    second.disconnect();
    ASSERT_TRUE(waitFor([this] { return log_.count(logging::INFO, "onClientDisconnected") == 2; }));

    Client third(socketPath());
    third.send("requestPID");
    EXPECT_EQ(third.answer(), pid);
}

// A client that is silent to the end of its time is disconnected, whether it never sent a
// request or went silent after an answer; a client that came after it is answered meanwhile.
TEST_F(SingleInstanceTest, SilentClientIsDroppedAndTheNextAnswered)
{
    struct Row
    {
        const char* name;
        QByteArray before; // sent and answered before the client goes silent
    };
    const Row rows[] = {
        {"nothing sent", QByteArray()},
        {"silent after an answer", QByteArray("requestPID")},
    };
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    std::size_t taken = 0;
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = runtime_.filePath(QStringLiteral("ipc-silent-%1").arg(++index));
        orvy::IpcServer server(path, true);
        ASSERT_TRUE(server.isListening());
        Client silent(path);
        ASSERT_TRUE(silent.connected());
        ASSERT_TRUE(
            waitFor([&] { return log_.count(logging::INFO, "onNewConnection") == taken + 1; }));
        if (!row.before.isEmpty()) {
            silent.send(row.before);
            ASSERT_EQ(silent.answer(), pid);
        }
        Client next(path);
        ASSERT_TRUE(next.connected());
        next.send("requestShowMainWindow");
        EXPECT_EQ(next.answer(), QByteArray("ack"));
        next.disconnect(); // done before its own time is up
        EXPECT_TRUE(waitFor(
            [&] { return log_.count(logging::INFO, "onClientDisconnected") == taken / 2 + 1; }));
        EXPECT_TRUE(silent.waitDisconnected());
        taken += 2;
    }
    EXPECT_EQ(log_.count(logging::WARN, "onConnectionTimeout - connected for 2000 ms, "
                                        "disconnect the client"),
              2u);
}

// A client's time runs from its connect: requests, each answered, do not start it again.
TEST_F(SingleInstanceTest, BusyClientIsDisconnectedAtTheEndOfItsTime)
{
    orvy::IpcServer server(socketPath(), true);
    ASSERT_TRUE(server.isListening());
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    Client busy(socketPath());
    ASSERT_TRUE(busy.connected());
    int answers = 0;
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (std::chrono::steady_clock::now() < end) {
        busy.send("requestPID");
        const auto answer = busy.answer();
        if (!answer)
            break; // disconnected by the server
        ASSERT_EQ(*answer, pid);
        ++answers;
    }
    EXPECT_TRUE(busy.waitDisconnected());
    EXPECT_GT(answers, 0);
    EXPECT_TRUE(log_.contains(logging::WARN, "onConnectionTimeout - connected for 2000 ms, "
                                             "disconnect the client"));
}

// When every place is taken, a new client disconnects the oldest and is answered; the others
// stay and are served.
TEST_F(SingleInstanceTest, NewClientTakesThePlaceOfTheOldestWhenAllAreTaken)
{
    // A bound that no step of the test reaches: the places, not the time, free the room.
    orvy::IpcServer server(socketPath(), true, 600000);
    ASSERT_TRUE(server.isListening());
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    std::vector<std::unique_ptr<Client>> silent;
    for (std::size_t i = 0; i < static_cast<std::size_t>(orvy::IpcServer::MAX_CONNECTIONS); ++i) {
        silent.push_back(std::make_unique<Client>(socketPath()));
        ASSERT_TRUE(silent.back()->connected());
        // Taken in this order, so that the first is the oldest.
        ASSERT_TRUE(waitFor([&] { return log_.count(logging::INFO, "onNewConnection") == i + 1; }));
    }
    Client newest(socketPath());
    ASSERT_TRUE(newest.connected());
    newest.send("requestShowMainWindow");
    EXPECT_EQ(newest.answer(), QByteArray("ack"));
    EXPECT_TRUE(silent.front()->waitDisconnected());
    EXPECT_TRUE(log_.contains(logging::WARN, "onNewConnection - 8 clients connected, disconnect "
                                             "the oldest"));
    silent.back()->send("requestPID");
    EXPECT_EQ(silent.back()->answer(), pid);
}

// A local process that connects and sends nothing does not keep a second start away from the
// running instance.
TEST_F(SingleInstanceTest, SecondStartReachesTheInstanceBesideASilentClient)
{
    Helper first({QStringLiteral("serve")});
    ASSERT_EQ(first.line(), "held");
    ASSERT_EQ(first.line(), "listening");
    Client silent(socketPath());
    ASSERT_TRUE(silent.connected());
    // The whole bound of the test: a loaded machine may be slow; the silent client's bound
    // is what is waited for.
    EXPECT_TRUE(orvy::bringOtherProcessToForeground(socketPath(), 20000));
    EXPECT_EQ(first.line(), "show");
    EXPECT_TRUE(silent.waitDisconnected());
}

// What other local clients do does not keep a second start from its answer within the second
// start's own wait: clients that send nothing, more of them than the server keeps, or one that
// sends a byte every 1.5 s.
TEST_F(SingleInstanceTest, SecondStartIsAnsweredWithinItsWaitWhateverOtherClientsDo)
{
    struct Row
    {
        const char* name;
        int silent;      // clients that connect and send nothing
        bool slowSender; // a client that sends a byte every 1.5 s, each answered
    };
    const Row rows[] = {
        {"three silent clients", 3, false},
        {"a slow sender", 0, true},
        {"more silent clients than the server keeps", orvy::IpcServer::MAX_CONNECTIONS + 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Helper first({QStringLiteral("serve")});
        ASSERT_EQ(first.line(), "held");
        ASSERT_EQ(first.line(), "listening");
        std::vector<std::unique_ptr<Client>> silent;
        for (int i = 0; i < row.silent; ++i) {
            silent.push_back(std::make_unique<Client>(socketPath()));
            ASSERT_TRUE(silent.back()->connected());
        }
        std::unique_ptr<Client> slow;
        QTimer drip;
        if (row.slowSender) {
            slow = std::make_unique<Client>(socketPath());
            slow->send("x");
            ASSERT_EQ(slow->answer(), QByteArray("nack")); // it is served
            drip.setInterval(1500);
            QObject::connect(&drip, &QTimer::timeout, [&slow] {
                if (slow->isConnected())
                    slow->send("x");
            });
            drip.start();
        }
        // The second start with the wait it has in the program.
        auto exchange = std::async(std::launch::async, [this] {
            return orvy::bringOtherProcessToForeground(socketPath());
        });
        ASSERT_TRUE(waitFor([&exchange] {
            return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        EXPECT_TRUE(exchange.get());
        EXPECT_EQ(first.line(), "show");
    }
}

// Each read is a request of its own: a request in two parts gets two answers.
TEST_F(SingleInstanceTest, SplitRequestIsAnsweredPartByPart)
{
    orvy::IpcServer server(socketPath(), true);
    int shows = 0;
    QObject::connect(&server, &orvy::IpcServer::showMainWindow, [&shows] { ++shows; });
    Client client(socketPath());
    client.send("requestShow");
    EXPECT_EQ(client.answer(), QByteArray("nack"));
    client.send("MainWindow");
    EXPECT_EQ(client.answer(), QByteArray("nack"));
    EXPECT_EQ(shows, 0);
}

TEST_F(SingleInstanceTest, LockHeldByAnotherProcessUntilItEnds)
{
    Helper holder({QStringLiteral("lock")});
    ASSERT_EQ(holder.line(), "held");
    EXPECT_TRUE(orvy::otherInstancePresent(QStringLiteral("Vantor_Orvy")));
    EXPECT_FALSE(orvy::instanceLockHeld());
    EXPECT_TRUE(log_.containsPart(logging::WARN, "already held"));
    holder.kill();

    orvy::InstanceLock lock(lockPath());
    EXPECT_EQ(lock.state(), orvy::InstanceLock::State::Held);
    EXPECT_TRUE(QFile::exists(lockPath()));
}

// A program that the instance started outlives it and must not keep the lock.
TEST_F(SingleInstanceTest, KilledHolderFreesTheLockDespiteItsChild)
{
    Helper holder({QStringLiteral("lock-sleep")});
    ASSERT_EQ(holder.line(), "held");
    const std::string sleepLine = holder.line();
    ASSERT_EQ(sleepLine.rfind("sleep ", 0), 0u) << sleepLine;
    const pid_t sleepPid = std::stoi(sleepLine.substr(6));
    holder.kill();

    EXPECT_EQ(::kill(sleepPid, 0), 0) << "the child still runs";
    orvy::InstanceLock lock(lockPath());
    EXPECT_EQ(lock.state(), orvy::InstanceLock::State::Held);
    ::kill(sleepPid, SIGKILL);
}

TEST_F(SingleInstanceTest, SecondStartReachesTheRunningInstance)
{
    Helper first({QStringLiteral("serve")});
    ASSERT_EQ(first.line(), "held");
    ASSERT_EQ(first.line(), "listening");
    EXPECT_TRUE(orvy::otherInstancePresent(QStringLiteral("Vantor_Orvy")));
    EXPECT_TRUE(orvy::bringOtherProcessToForeground());
    EXPECT_EQ(first.line(), "show");
    EXPECT_TRUE(log_.contains(logging::INFO,
                              "bringOtherProcessToForeground - got reply='ack' closing connection"));
}

// The running instance has its lock but not yet its server: the second start waits for it.
TEST_F(SingleInstanceTest, SecondStartWaitsForTheServerToAppear)
{
    Helper first({QStringLiteral("serve-on-go")});
    ASSERT_EQ(first.line(), "held");
    auto exchange = std::async(std::launch::async, [this] {
        return orvy::bringOtherProcessToForeground(socketPath(), 60000);
    });
    ASSERT_TRUE(waitFor([this] { return log_.containsPart(logging::DEBUG, "trying again"); }));
    EXPECT_FALSE(QFile::exists(socketPath()));
    first.write("go\n");
    EXPECT_TRUE(exchange.get());
    EXPECT_EQ(first.line(), "listening");
    EXPECT_EQ(first.line(), "show");
}

TEST_F(SingleInstanceTest, NoServerFailsWithinTheBudget)
{
    EXPECT_FALSE(orvy::bringOtherProcessToForeground(socketPath(), 300));
    EXPECT_TRUE(log_.containsPart(logging::ERROR, "bringOtherProcessToForeground - connect error"));
}

TEST_F(SingleInstanceTest, PidReplyThatIsNoNumberEndsTheExchange)
{
    Helper fake({QStringLiteral("fake"), QStringLiteral("abc")});
    ASSERT_EQ(fake.line(), "listening");
    EXPECT_FALSE(orvy::bringOtherProcessToForeground(socketPath(), 5000));
    EXPECT_TRUE(log_.contains(logging::ERROR,
                              "bringOtherProcessToForeground - invalid PID string 'abc'"));
    EXPECT_EQ(fake.line(), "got requestPID");
    const std::string rest = fake.kill();
    EXPECT_EQ(rest.find("requestShowMainWindow"), std::string::npos) << rest;
}

// The other instance's replies are outside text: a pid reply is a number and nothing more,
// and what the log shows of a reply is escaped and cut.
TEST_F(SingleInstanceTest, RepliesOfTheOtherInstanceAreCheckedAndQuoted)
{
    {
        Helper fake({QStringLiteral("fake"), QStringLiteral("4242%00tail")});
        ASSERT_EQ(fake.line(), "listening");
        EXPECT_FALSE(orvy::bringOtherProcessToForeground(socketPath(), 5000));
        EXPECT_TRUE(log_.contains(
            logging::ERROR, "bringOtherProcessToForeground - invalid PID string '4242\\x00tail'"));
        EXPECT_EQ(fake.line(), "got requestPID");
        const std::string rest = fake.kill();
        EXPECT_EQ(rest.find("requestShowMainWindow"), std::string::npos) << rest;
    }
    QLocalServer::removeServer(socketPath()); // left by the killed helper
    {
        const std::string later = "ack\nINFO : forged" + std::string(500, 'x');
        Helper fake({QStringLiteral("fake"), QStringLiteral("4242"),
                     QString::fromStdString(later)});
        ASSERT_EQ(fake.line(), "listening");
        EXPECT_TRUE(orvy::bringOtherProcessToForeground(socketPath(), 5000));
        const std::string shown = "ack\\x0AINFO : forged" + std::string(100, 'x') + "... (517 bytes)";
        EXPECT_TRUE(log_.contains(logging::INFO, "bringOtherProcessToForeground - got reply='" +
                                                     shown + "' closing connection"));
    }
}

TEST_F(SingleInstanceTest, LockHolderReplacesTheSocketOfAKilledInstance)
{
    {
        Helper first({QStringLiteral("serve")});
        ASSERT_EQ(first.line(), "held");
        ASSERT_EQ(first.line(), "listening");
        first.kill();
    }
    ASSERT_TRUE(QFile::exists(socketPath())) << "a killed instance leaves its socket file";

    orvy::InstanceLock lock(lockPath());
    ASSERT_EQ(lock.state(), orvy::InstanceLock::State::Held);
    orvy::IpcServer server(socketPath(), true);
    ASSERT_TRUE(server.isListening());
    Client client(socketPath());
    client.send("requestPID");
    EXPECT_EQ(client.answer(), QByteArray::number(QCoreApplication::applicationPid()));
}

// Without the lock a process must not take the socket of a running instance.
TEST_F(SingleInstanceTest, NonHolderLeavesTheRunningInstancesSocket)
{
    Helper first({QStringLiteral("serve")});
    ASSERT_EQ(first.line(), "held");
    ASSERT_EQ(first.line(), "listening");

    orvy::IpcServer intruder(socketPath(), false);
    EXPECT_FALSE(intruder.isListening());
    EXPECT_TRUE(log_.containsPart(logging::ERROR, "IpcServer - listen error"));
    EXPECT_TRUE(orvy::bringOtherProcessToForeground(socketPath(), 5000));
    EXPECT_EQ(first.line(), "show");
}

} // namespace
