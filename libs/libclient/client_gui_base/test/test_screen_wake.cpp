// The screen wake over the session bus: a private dbus-daemon stands in for the desktop's bus,
// with both screen saver names owned by a listener of the test.
#include <client_gui_base/i_screen_wake.h>

#include <client_basic/client_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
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
