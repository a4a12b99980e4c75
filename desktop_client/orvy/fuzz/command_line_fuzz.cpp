// The program's command line (the input's NUL-separated arguments, the program's name first)
// through the start-up's reading of it and the log file's name it leads to. Whatever the
// arguments:
// - "-dump" and "-config" take the argument after them, and only an argument after them; each
//   option taken prints its notes, each a line of its own, a file name in it quoted;
// - arguments that are no option change nothing, wherever they stand before the options, and a
//   "-dbg" at the end switches debug mode on and nothing else;
// - the log file's name prefix is a file name in the log folder: neither empty nor "." or
//   "..", without a folder; in debug mode or without "-config" it is the product's.
#include <orvy/startup.h>

#include <fuzz_check.h>
#include <fuzz_log.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

orvy::CommandLine parse(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return orvy::parseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

bool isOption(const std::string& argument)
{
    return argument == "-dbg" || argument == "-dump" || argument == "-config";
}

bool follows(const std::vector<std::string>& arguments, const std::string& option,
             const std::string& value)
{
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option && arguments[i + 1] == value)
            return true;
    return false;
}

bool same(const orvy::CommandLine& a, const orvy::CommandLine& b)
{
    return a.debug == b.debug && a.dumpFile == b.dumpFile && a.configFile == b.configFile;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at <= text.size() && arguments.size() < 32) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        arguments.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const orvy::CommandLine line = parse(arguments);

    if (!line.dumpFile.empty())
        FUZZ_CHECK(follows(arguments, "-dump", line.dumpFile));
    if (!line.configFile.empty())
        FUZZ_CHECK(follows(arguments, "-config", line.configFile));
    if (line.debug) {
        bool named = false;
        for (const auto& argument : arguments)
            named = named || argument == "-dbg";
        FUZZ_CHECK(named);
    }
    for (const auto& note : line.notes) {
        FUZZ_CHECK(!note.empty() && note.back() == '\n');
        FUZZ_CHECK(note.find("INFO") == 0);
        FUZZ_CHECK(fuzz::cleanLogMessage(note.substr(0, note.size() - 1)));
    }
    if (!line.configFile.empty()) {
        bool told = false;
        for (const auto& note : line.notes)
            told = told || note == "INFO: Alternative config file '" +
                                       basic::forLog(line.configFile) + "' activated!\n";
        FUZZ_CHECK(told);
    }

    // Arguments that are no option, put first, change nothing.
    if (!arguments.empty() && !isOption(arguments[0])) {
        std::vector<std::string> padded = {arguments[0], "plain", "-dbgx", "config"};
        padded.insert(padded.end(), arguments.begin() + 1, arguments.end());
        FUZZ_CHECK(same(parse(padded), line));
    }
    // A "-dbg" at the end switches debug mode on; an option waiting for its value takes it.
    std::vector<std::string> debug = arguments;
    debug.push_back("-dbg");
    const orvy::CommandLine withDebug = parse(debug);
    const bool waiting = !arguments.empty() && (arguments.back() == "-dump" ||
                                                arguments.back() == "-config");
    if (!waiting) {
        FUZZ_CHECK(withDebug.debug);
        FUZZ_CHECK(withDebug.dumpFile == line.dumpFile);
        FUZZ_CHECK(withDebug.configFile == line.configFile);
    }

    for (const bool debugMode : {false, true}) {
        const std::string prefix = orvy::logFilePrefix(line.configFile, "Orvy", debugMode);
        FUZZ_CHECK(!prefix.empty() && prefix != "." && prefix != "..");
        FUZZ_CHECK(prefix.find('/') == std::string::npos);
        FUZZ_CHECK(prefix.find('\0') == std::string::npos);
        if (debugMode || line.configFile.empty())
            FUZZ_CHECK(prefix == "orvy");
    }
    return 0;
}
