#pragma once
// The logger the facade hands to the media library: every media-library line goes to the
// program's logger under the module "NUKMEDIA", at the level the media library gave it
// (1 ERROR ... 5 TRACE; any other level is written at ERROR after a line saying so).
//
// Threads: called from every media-library thread (SIP stack, timers, GLib main loop, audio).
// It keeps no state; the module is registered once under a thread-safe one-time
// initialisation.

#include <nukmedia/logger.h>

#include <log/log.h>

namespace kvoMedia {

// The channel of the module "NUKMEDIA".
logging::LogChannel& getNukmediaLogChannel();

class VLoggerToMorl2 : public nukMedia::CLoggerInterface
{
public:
    VLoggerToMorl2() = default;
    ~VLoggerToMorl2() override;
    void log(int level, const char* format, va_list args) override;
};

} // namespace kvoMedia
