#pragma once
// The client's process-wide hold on the SIP/RTP stack layer. Its construction brings the
// layer up (the layer counts nested start-ups, so it stays up from the client's start to
// process exit, across restarts of the media library) and routes the layer's log to the
// module "PJ_WRAPPER" of the program's log. Once the media library starts, it installs a log
// function of its own, which stays.
//
// Threads: getInstance may be called from any thread; the first call builds the object once.

namespace logging {
class LogChannel;
}

class PjWrapper
{
public:
    static PjWrapper& getInstance();
    // Sets the stack layer's log level.
    void setLogLevel(int level);

    // The function the stack layer logs through while the PjWrapper's routing is in place.
    static void logFunction(int level, const char* text, int length);

    PjWrapper(const PjWrapper&) = delete;
    PjWrapper& operator=(const PjWrapper&) = delete;

private:
    PjWrapper();
    ~PjWrapper();
};

namespace pj_wrapper {
logging::LogChannel& getLogChannel();
}
