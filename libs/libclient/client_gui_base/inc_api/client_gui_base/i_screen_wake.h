#pragma once
// Ends the screen saver and the display's energy saving, so that a new call is seen.
//
// Threads: any thread; `wake` never waits for an answer and never fails the caller.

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
// and without starting a service that does not run. Without a session bus one DEBUG line and
// nothing else.
std::unique_ptr<IScreenWake> makeSessionBusScreenWake();

} // namespace gui_base
} // namespace morl2_client
