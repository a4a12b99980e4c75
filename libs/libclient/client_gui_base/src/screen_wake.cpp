#include <client_gui_base/i_screen_wake.h>

#include <basic/printable.h>
#include <client_basic/client_log.h>
#include <log/log.h>

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace morl2_client {
namespace gui_base {

namespace {

struct ScreenSaver
{
    const char* service;
    const char* path;
};

const ScreenSaver SCREEN_SAVERS[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

// How long one wake may hold its caller: the connection to the session bus (its
// authentication and greeting) and the writing of the messages together.
constexpr guint WAKE_BOUND_MS = 200;

// The session bus's address, empty when none can be reached without starting one: GIO would
// otherwise launch a bus of its own for the process ("autolaunch").
std::string sessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return address;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || *runtimeDir == '\0')
        return std::string();
    struct stat info
    {
    };
    const std::string socket = std::string(runtimeDir) + "/bus";
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::string();
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    const std::string result = std::string("unix:path=") + escaped;
    g_free(escaped);
    return result;
}

// One wake's progress; the callbacks run on the waking thread, inside its own main context.
struct Attempt
{
    bool connectAnswered = false;
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool flushed = false;
    bool timedOut = false;
};

void onConnected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* attempt = static_cast<Attempt*>(data);
    attempt->connection = g_dbus_connection_new_for_address_finish(result, &attempt->error);
    attempt->connectAnswered = true;
}

void onFlushed(GObject* source, GAsyncResult* result, gpointer data)
{
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
    static_cast<Attempt*>(data)->flushed = true;
}

gboolean onTimeOut(gpointer data)
{
    static_cast<Attempt*>(data)->timedOut = true;
    return G_SOURCE_REMOVE;
}

class SessionBusScreenWake : public IScreenWake
{
public:
    void wake() override
    {
        const std::string address = sessionBusAddress();
        if (address.empty()) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "No session bus: the screen saver is not told of the call.");
            return;
        }
        // A connection of its own, not the process's shared one: that one may be held by
        // another thread's endless wait, and it ends the program when the bus goes. Its
        // answers come to a main context of this wake's own, run here until the bound.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GCancellable* cancellable = g_cancellable_new();
        Attempt attempt;
        GSource* timer = g_timeout_source_new(WAKE_BOUND_MS);
        g_source_set_callback(timer, &onTimeOut, &attempt, nullptr);
        g_source_attach(timer, context);

        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &onConnected, &attempt);
        while (!attempt.connectAnswered && !attempt.timedOut)
            g_main_context_iteration(context, TRUE);
        if (!attempt.connectAnswered) {
            // The cancelled reads end at once: the answer (an error) follows.
            g_cancellable_cancel(cancellable);
            while (!attempt.connectAnswered)
                g_main_context_iteration(context, TRUE);
        }
        if (attempt.connection != nullptr) {
            for (const ScreenSaver& saver : SCREEN_SAVERS) {
                // Without a callback the message goes out marked "no reply expected".
                g_dbus_connection_call(attempt.connection, saver.service, saver.path,
                                       saver.service, "SimulateUserActivity", nullptr, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                                       nullptr);
            }
            // The messages are written out before the connection goes. A flush that does not
            // end within the bound is not waited for: it keeps the connection (and this
            // context, never run again) until it ends.
            g_dbus_connection_flush(attempt.connection, nullptr, &onFlushed, &attempt);
            while (!attempt.flushed && !attempt.timedOut)
                g_main_context_iteration(context, TRUE);
            g_object_unref(attempt.connection);
        }

        g_source_destroy(timer);
        g_source_unref(timer);
        g_object_unref(cancellable);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);

        if (attempt.timedOut && (attempt.connection == nullptr || !attempt.flushed))
            reportTimeOut();
        else if (attempt.connection == nullptr)
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "No session bus: the screen saver is not told of the call (%).",
                    basic::forLog(attempt.error != nullptr ? attempt.error->message : ""));
        if (attempt.error != nullptr)
            g_error_free(attempt.error);
    }

private:
    void reportTimeOut()
    {
        // Once at WARN: a bus that does not answer would otherwise fill the log, call by call.
        const logging::logLvl_t level = warned_.exchange(true) ? logging::DEBUG : logging::WARN;
        KVO_LOG(getLogChannel(), level,
                "The session bus did not answer within % ms: the screen saver is not told of the "
                "call.",
                WAKE_BOUND_MS);
    }

    std::atomic<bool> warned_{false};
};

} // namespace

std::unique_ptr<IScreenWake> makeSessionBusScreenWake()
{
    return std::make_unique<SessionBusScreenWake>();
}

} // namespace gui_base
} // namespace morl2_client
