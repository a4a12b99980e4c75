#pragma once
// An X server of a benchmark's own whose root window is watched: a top-level window is found
// by its name when it is mapped. The benchmark links X11.

#include <bench_common/child_process.h>
#include <bench_common/xvfb.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

namespace bench_common {

class XWatch
{
public:
    XWatch() = default;
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;
    ~XWatch() { stop(); }

    // Starts Xvfb and watches its root window's children; false when it did not come up.
    bool start()
    {
        if (!startXvfb(server_, name_))
            return false;
        x_ = XOpenDisplay(name_.c_str());
        if (!x_)
            return false;
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        XSync(x_, True);
        return true;
    }

    void stop()
    {
        if (x_)
            XCloseDisplay(x_);
        x_ = nullptr;
        if (server_ > 0)
            endChild(server_);
    }

    // ":<n>", for DISPLAY.
    const std::string& name() const { return name_; }

    // Drops what was seen so far: a window of an earlier run does not count.
    void forget() { XSync(x_, True); }

    // Until a top-level window named `title` is mapped; false after `bound`, or as soon as the
    // process `pid` (when one is given) has ended.
    bool waitForMapped(const std::string& title, std::chrono::seconds bound, pid_t pid = -1)
    {
        const int fd = ConnectionNumber(x_);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(x_)) {
                XEvent event;
                XNextEvent(x_, &event);
                if (event.type == MapNotify && windowName(event.xmap.window) == title)
                    return true;
            }
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid)
                return false;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        return false;
    }

private:
    std::string windowName(Window window)
    {
        char* name = nullptr;
        std::string result;
        if (XFetchName(x_, window, &name) && name)
            result = name;
        if (name)
            XFree(name);
        return result;
    }

    pid_t server_ = -1;
    std::string name_;
    Display* x_ = nullptr;
};

} // namespace bench_common
