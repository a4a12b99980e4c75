#pragma once
// Ends the screen saver and the display's energy saving, so that a new call is seen.
//
// Threads: any thread; `wake` never waits for an answer, holds its caller briefly (bounded) and
// never fails it.

#include <memory>

namespace morl2_client {
namespace gui_base {

class IScreenWake
{
public:
    virtual ~IScreenWake() = default;
    virtual void wake() = 0;
};

// The desktop's screen savers on the session bus: "SimulateUserActivity" of
// org.freedesktop.ScreenSaver and of org.gnome.ScreenSaver, each sent without awaiting a reply
// and without starting a service that does not run, over a connection of the wake's own. Without
// a session bus one DEBUG line and nothing else. A bus that does not take the connection and the
// messages within 200 ms is given up (the wait cancelled): WARN the first time, DEBUG after.
std::unique_ptr<IScreenWake> makeSessionBusScreenWake();

} // namespace gui_base
} // namespace morl2_client
