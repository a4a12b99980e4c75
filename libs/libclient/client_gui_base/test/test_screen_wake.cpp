// The screen wake over the session bus: a private dbus-daemon stands in for the desktop's bus,
// with both screen saver names owned by a listener of the test; a unix socket that takes
// connections and never answers stands in for a bus that hangs.
#include <client_gui_base/i_screen_wake.h>

#include <client_basic/client_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using log_testing::LogCapture;

// Sets an environment variable for the life of the object (unset: nullptr).
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        const char* old = std::getenv(name);
        if (old != nullptr) {
            hadOld_ = true;
            old_ = old;
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadOld_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool hadOld_ = false;
    std::string old_;
};

// A session bus of the test's own: dbus-daemon with its address read from its output.
class PrivateBus
{
public:
    PrivateBus()
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The address is one line; the daemon writes it once it listens.
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        ::close(out[0]);
    }
    ~PrivateBus()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Owns both screen saver names and records the method calls that reach them.
class Listener
{
public:
    explicit Listener(const std::string& address)
    {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            g_error_free(error);
            return;
        }
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        filter_ = g_dbus_connection_add_filter(connection_, &Listener::filter, this, nullptr);
        for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            if (reply != nullptr) {
                ++owned_;
                g_variant_unref(reply);
            }
        }
    }
    ~Listener()
    {
        if (connection_ != nullptr) {
            g_dbus_connection_remove_filter(connection_, filter_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    int owned() const { return owned_; }

    // "<destination> <path> <interface>.<member> <no reply expected>"
    bool waitFor(std::size_t count, std::vector<std::string>& calls)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ok = changed_.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return calls_.size() >= count; });
        calls = calls_;
        return ok;
    }

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer self)
    {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_member(message), "SimulateUserActivity") == 0) {
            auto* listener = static_cast<Listener*>(self);
            const bool noReply =
                (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0;
            // Notified under the lock: the waiter may return and destroy the listener as soon
            // as the lock is free, while this thread of the bus connection goes on.
            std::lock_guard<std::mutex> guard(listener->mutex_);
            listener->calls_.push_back(
                std::string(g_dbus_message_get_destination(message)) + " " +
                g_dbus_message_get_path(message) + " " + g_dbus_message_get_interface(message) +
                "." + g_dbus_message_get_member(message) + " " + (noReply ? "no-reply" : "reply"));
            listener->changed_.notify_all();
        }
        return message;
    }

    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    int owned_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// A "session bus" that takes every connection and never sends a byte: a unix socket in a
// directory of its own, whose connections are kept open until the end.
class SilentBus
{
public:
    SilentBus()
    {
        char dir[] = "/tmp/silent-bus-XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            return;
        dir_ = dir;
        path_ = dir_ + "/bus";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 8) != 0)
            return;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        acceptor_ = std::thread([this] { acceptAll(); });
        listening_ = true;
    }
    ~SilentBus()
    {
        if (acceptor_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof(one));
            acceptor_.join();
        }
        // Closed connections end what still reads from them.
        for (int fd : {listener_, stop_})
            if (fd >= 0)
                ::close(fd);
        std::lock_guard<std::mutex> guard(mutex_);
        for (int fd : connections_)
            ::close(fd);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    bool listening() const { return listening_; }
    std::string address() const { return "unix:path=" + path_; }

    // Waits until `count` connections have been taken.
    bool waitForConnections(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return connections_.size() >= count; });
    }

private:
    void acceptAll()
    {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
                return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::lock_guard<std::mutex> guard(mutex_);
            connections_.push_back(connection);
            changed_.notify_all();
        }
    }

    std::string dir_;
    std::string path_;
    int listener_ = -1;
    int stop_ = -1;
    bool listening_ = false;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> connections_;
};

// A session bus that takes the connection and never answers holds no call: each wake returns
// (it gives up at its bound), the first with one WARN line, the next at DEBUG.
TEST(ScreenWake, ABusThatNeverAnswersIsGivenUpWithOneWarning)
{
    LogCapture log(morl2_client::getLogChannel());
    std::unique_ptr<SilentBus> bus = std::make_unique<SilentBus>();
    ASSERT_TRUE(bus->listening());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    const auto wake = morl2_client::gui_base::makeSessionBusScreenWake();
    for (std::size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        std::promise<void> returned;
        std::thread caller([&] {
            wake->wake();
            returned.set_value();
        });
        // (the bound only guards against a hang: the wake waits for the bus for good)
        const bool done = returned.get_future().wait_for(std::chrono::seconds(30)) ==
                          std::future_status::ready;
        if (!done)
            bus.reset(); // its closed connections let the wake return
        caller.join();
        ASSERT_TRUE(done) << "the wake waits for a bus that never answers";
        EXPECT_TRUE(bus->waitForConnections(n)) << "the wake did not connect to the bus";
    }
    const std::string warning =
        "The session bus did not answer within 200 ms: the screen saver is not told of the call.";
    EXPECT_EQ(log.messages(logging::WARN), std::vector<std::string>{warning});
    EXPECT_EQ(log.messages(logging::DEBUG), std::vector<std::string>{warning});
}

TEST(ScreenWake, WithoutASessionBusOnlyOneDebugLine)
{
    char dir[] = "/tmp/screen-wake-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
    LogCapture log(morl2_client::getLogChannel());
    morl2_client::gui_base::makeSessionBusScreenWake()->wake();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::DEBUG);
    ::rmdir(dir);
}

TEST(ScreenWake, BothScreenSaversAreToldWithoutAwaitingAReply)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    Listener listener(bus.address());
    ASSERT_EQ(listener.owned(), 2);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    morl2_client::gui_base::makeSessionBusScreenWake()->wake();
    std::vector<std::string> calls;
    ASSERT_TRUE(listener.waitFor(2, calls));
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver "
                         "org.freedesktop.ScreenSaver.SimulateUserActivity no-reply",
                         "org.gnome.ScreenSaver /org/gnome/ScreenSaver "
                         "org.gnome.ScreenSaver.SimulateUserActivity no-reply"}));
}

} // namespace
