#pragma once
// The decisions of the program's start-up that depend only on their inputs: the command line,
// the log levels, the start error kind of the media engine's error code, the start's outcome, the client version
// and the log file's name. main applies them in its start-up order.

#include <log/log.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvy {

// The command line: "-dbg"; "-dump <file>", the crash report's file; "-config <file>", a
// settings file instead of the one in the data folder. Options compare exactly (case too);
// "-dump" or "-config" without a following argument, and every other argument, are ignored.
// A later option of the same kind replaces an earlier one.
struct CommandLine
{
    bool debug = false;
    std::string dumpFile;
    std::string configFile;
    // What the program prints for the options it took, in argument order (before its logger
    // exists), each with its line end.
    std::vector<std::string> notes;
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The log levels from the settings, in this order of precedence:
// - debug mode: everything at TRACE, the settings ignored;
// - no component levels: the global level of the settings;
// - otherwise: global WARN, each listed module at its own level; a module not registered yet
//   gets its level when it registers (Logger::init's presets), one already registered at once.
// Logs what it chose on the channel given.
void applyLogLevels(logging::Logger& logger, logging::LogChannel& channel, bool debug,
                    logging::logLvl_t settingsGlobal,
                    const std::vector<std::pair<std::string, logging::logLvl_t>>& components);

// The start error kind that the GUI shows for the media engine's start error code (logged at
// EMERG): 1005 no audio device (2), 1006 SIP port in use (1), anything else unspecified (0).
// The values are those of dc_gui::VAdidErrorMsg.
std::uint32_t toErrorMsgType(logging::LogChannel& channel, std::int32_t code);

// How the client's start ended: started, or the start error kind (as toErrorMsgType) and the
// text of what failed.
struct StartOutcome
{
    bool started = false;
    std::uint32_t errorKind = 0;
    std::string failure;
};

// Runs `start`; every exception out of it is a failed start, logged at EMERG with what failed:
// one for which `mediaCode` answers the media engine's error code maps through toErrorMsgType,
// any other is unspecified (0). Never throws.
StartOutcome startClient(
    logging::LogChannel& channel, const std::function<void()>& start,
    const std::function<std::optional<std::int32_t>(const std::exception&)>& mediaCode);

// The version the client reports to the installation: "1.14.0" build 1008, or "0.0.0" build 0
// (a pre-release, whose version the login does not check) with the version check disabled.
struct ClientVersion
{
    std::string version;
    std::int32_t build;
};
ClientVersion clientVersion(bool versionCheckDisabled);
extern const char* const kClientVersion;
extern const std::int32_t kClientBuild;

// The log file's name before its number and extension: the lower-case product name; with a
// "-config" file (and not in debug mode) that file's stem, case kept, unless the file's name
// has none ("dir/", "x/..": the product name then).
std::string logFilePrefix(const std::string& configFile, const std::string& productName,
                          bool debug);

} // namespace orvy
