#include <client_gui_base/i_screen_wake.h>

#include <client_basic/client_log.h>
#include <log/log.h>

#include <gio/gio.h>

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

// Whether a session bus can be reached without starting one: GIO would otherwise launch a bus
// of its own for the process ("autolaunch").
bool sessionBusConfigured()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || *runtimeDir == '\0')
        return false;
    struct stat info
    {
    };
    const std::string socket = std::string(runtimeDir) + "/bus";
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class SessionBusScreenWake : public IScreenWake
{
public:
    void wake() override
    {
        if (!sessionBusConfigured()) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "No session bus: the screen saver is not told of the call.");
            return;
        }
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "No session bus: the screen saver is not told of the call (%).",
                    error != nullptr ? error->message : "");
            if (error != nullptr)
                g_error_free(error);
            return;
        }
        // A lost session bus must not end the program.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        for (const ScreenSaver& saver : SCREEN_SAVERS) {
            // Without a callback the message goes out marked "no reply expected".
            g_dbus_connection_call(bus, saver.service, saver.path, saver.service,
                                   "SimulateUserActivity", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                                   nullptr);
        }
        // The messages are written out before this reference goes (no reply is awaited).
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};

} // namespace

std::unique_ptr<IScreenWake> makeSessionBusScreenWake()
{
    return std::make_unique<SessionBusScreenWake>();
}

} // namespace gui_base
} // namespace morl2_client
