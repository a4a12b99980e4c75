/*
 * Startup helpers for the desktop client, each a plain function. parseCommandLine turns the
 * arguments into a CommandLine with a debug flag, dump and config files and notes on what was set.
 * applyLogLevels chooses log levels from that debug flag and the settings. startClient runs the
 * start step, catches whatever it throws and turns media error codes into an error kind through
 * toErrorMsgType. clientVersion and logFilePrefix derive the reported version and the log file's
 * name stem.
 */
#include <orvy/startup.h>

#include <basic/printable.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

namespace orvy {

// Reported by clientVersion unless the version check is disabled.
const char* const kClientVersion = "1.14.0";
const std::int32_t kClientBuild = 1008;

// A note names a file as basic::forLog quotes it: each note is one line, whatever the name.
CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine result;
    // Starts at argv[0], so the program name is scanned too; a flag matches only as a whole
    // argument.
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr)
            continue;
        if (std::strcmp(argument, "-dbg") == 0) {
            result.debug = true;
            result.notes.push_back(
                "INFO : analyseCommandLineParameters - show windows console window\n");
            result.notes.push_back(
                "INFO : analyseCommandLineParameters - debug mode is enabled via command line\n");
        } else if (std::strcmp(argument, "-dump") == 0 && i + 1 < argc && argv[i + 1]) {
            // A -dump or -config with no non-null argument after it matches no branch and is
            // skipped. Otherwise the next argument is taken whatever it is, so "-config -dbg"
            // makes "-dbg" the config file. Repeating a flag keeps the last value and adds another
            // note.
            result.dumpFile = argv[++i];
            result.notes.push_back("INFO: Mini dumps to '" + basic::forLog(result.dumpFile) +
                                   "' are activated!\n");
        } else if (std::strcmp(argument, "-config") == 0 && i + 1 < argc && argv[i + 1]) {
            result.configFile = argv[++i];
            result.notes.push_back("INFO: Alternative config file '" +
                                   basic::forLog(result.configFile) + "' activated!\n");
        }
    }
    return result;
}

void applyLogLevels(logging::Logger& logger, logging::LogChannel& channel, bool debug,
                    logging::logLvl_t settingsGlobal,
                    const std::vector<std::pair<std::string, logging::logLvl_t>>& components)
{
    // Debug from the command line wins over everything: all modules log at TRACE and the settings
    // go unused.
    if (debug) {
        KVO_LOG(channel, logging::INFO,
                "% - debug mode via command line, set global loglvl to TRACE, ignore ini settings",
                "main");
        logger.logSetLvl(logging::TRACE);
        return;
    }
    if (components.empty()) {
        KVO_LOG(channel, logging::INFO, "% - no component loglvl's, use global loglvl '%'", "main",
                logging::getLvlName(settingsGlobal));
        logger.logSetLvl(settingsGlobal);
        return;
    }
    KVO_LOG(channel, logging::INFO, "% - use component loglvl's, ignore global loglvl", "main");
    // With component levels the global level is fixed at WARN, so modules not listed log only
    // warnings and more severe messages.
    logger.logSetLvl(logging::WARN);
    // Every entry also becomes a preset: a module registers again (a second channel of the
    // same name in another library) with its preset, not with the global level.
    std::unordered_map<std::string, logging::logLvl_t> presets;
    for (const auto& [name, level] : components) {
        // isModuleRegistered answers -1 for a name that is registered.
        if (logger.isModuleRegistered(name) == -1)
            logger.logSetLvl(name, level);
        // A name listed twice keeps its last level, both in the presets and in the direct setting
        // above.
        presets[name] = level;
    }
    logger.init(presets);
}

std::uint32_t toErrorMsgType(logging::LogChannel& channel, std::int32_t code)
{
    switch (code) {
    // Media start codes become error kinds: 1005 gives 2, 1006 gives 1 and anything else 0; every
    // case logs at EMERG.
    case 1005:
        KVO_LOG(channel, logging::EMERG, "% - no audio device", "toErrorMsgType");
        return 2;
    case 1006:
        KVO_LOG(channel, logging::EMERG, "% - sip port in use", "toErrorMsgType");
        return 1;
    default:
        KVO_LOG(channel, logging::EMERG, "% - unspecified error %", "toErrorMsgType", code);
        return 0;
    }
}

StartOutcome startClient(
    logging::LogChannel& channel, const std::function<void()>& start,
    const std::function<std::optional<std::int32_t>(const std::exception&)>& mediaCode)
{
    StartOutcome outcome;
    // started is set only after start returns; a throw leaves it false, with failure holding the
    // message.
    try {
        start();
        KVO_LOG(channel, logging::DEBUG, "client interface started");
        outcome.started = true;
    } catch (const std::exception& failure) {
        outcome.failure = failure.what();
        // If mediaCode is empty or returns no code, errorKind is not set here and only the message
        // is logged.
        const std::optional<std::int32_t> code = mediaCode ? mediaCode(failure) : std::nullopt;
        if (code) {
            KVO_LOG(channel, logging::EMERG, "% - client interface start exception % '%'", "main",
                    *code, basic::forLog(outcome.failure));
            outcome.errorKind = toErrorMsgType(channel, *code);
        } else {
            KVO_LOG(channel, logging::EMERG, "% - client interface start exception '%'", "main",
                    basic::forLog(outcome.failure));
        }
    } catch (...) {
        // Exceptions not derived from std::exception get a fixed text, since they carry no what().
        outcome.failure = "an exception of unknown type";
        KVO_LOG(channel, logging::EMERG, "% - client interface start exception of unknown type",
                "main");
    }
    return outcome;
}

ClientVersion clientVersion(bool versionCheckDisabled)
{
    // A disabled check reports version 0.0.0, build 0, instead of the real values.
    if (versionCheckDisabled)
        return {"0.0.0", 0};
    return {kClientVersion, kClientBuild};
}

std::string logFilePrefix(const std::string& configFile, const std::string& productName,
                          bool debug)
{
    // The product name is lowered byte by byte through tolower to form the fallback stem, e.g.
    // "Orvy" gives "orvy".
    std::string lower = productName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Debug mode always uses the product name, even when a config file was given.
    if (debug || configFile.empty())
        return lower;
    std::string name = configFile;
    // Only '/' separates folders here: "/etc/site.test.ini" leaves "site.test.ini".
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Without the extension, the part after the last dot ("site.test.ini" -> "site.test"); a
    // leading dot belongs to the name.
    const std::size_t dot = name.find_last_of('.');
    // ".hidden" keeps its whole name because its only dot is at position 0.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    // A folder ("dir/", "x/..") has no stem that could name a file in the log folder.
    if (name.empty() || name == "." || name == "..")
        return lower;
    return name;
}

} // namespace orvy
