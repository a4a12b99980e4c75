// Level names, syslog priorities, the time text of a line and the data root.
#include <log/log.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/time.h>

namespace logging {

const std::string logLevelDebug = "debug";
const std::string logLevelDefault = "default";
const std::string logLevelDiag = "diag";
const std::string logLevelEmerg = "emerg";
const std::string logLevelError = "error";
const std::string logLevelInfo = "info";
const std::string logLevelSpam = "spam";
const std::string logLevelTrace = "trace";
const std::string logLevelWarning = "warning";
const std::string PERSISTENT_LOG_LVL_FILE = "/NV/log_lvls.ini";

namespace {

// Indexed by lvl - DIAG, so the entries follow the enum from DIAG to SPAM; callers check
// logIsLvlValid first to stay inside the eight entries.
const char* const levelNames[] = {"DIAG", "EMERG", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "SPAM"};
// Same order, each padded to five characters so the text after the level lines up, e.g. "WARN "
// and "EMERG".
const char* const paddedNames[] = {"DIAG ", "EMERG", "ERROR", "WARN ", "INFO ",
                                   "DEBUG", "TRACE", "SPAM "};

// Filled by initMaps() when the logger is built; read only afterwards.
std::map<std::string, logLvl_t> nameTable;

// Guards dataRootOverride, which setDataRoot writes and getDataRoot reads.
std::mutex dataRootMutex;
std::string dataRootOverride;

} // namespace

// True only for the closed range DIAG..SPAM; NOLVL and a cast value such as 7 fall outside it,
// which keeps the two table lookups below in bounds.
bool logIsLvlValid(logLvl_t lvl)
{
    return lvl >= DIAG && lvl <= SPAM;
}

std::string getLvlName(logLvl_t lvl)
{
    return logIsLvlValid(lvl) ? levelNames[lvl - DIAG] : "INVAL";
}

std::string getLvlNameColored(logLvl_t lvl)
{
    return logIsLvlValid(lvl) ? paddedNames[lvl - DIAG] : "INVAL";
}

// Exact, case-sensitive lookup of the upper-case names initMaps stored: "spam" or " SPAM" give
// NOLVL, as does every name before initMaps has run.
logLvl_t getLogLvlByName(const std::string& name)
{
    const auto it = nameTable.find(name);
    return it == nameTable.end() ? NOLVL : it->second;
}

int getSyslogLvl(logLvl_t lvl)
{
    // Syslog priorities: EMERG to emergency (0), WARN to warning (4), INFO through SPAM to debug
    // (7); ERROR, DIAG and any unknown value fall to error (3).
    switch (lvl) {
    case EMERG:
        return 0;
    case WARN:
        return 4;
    case INFO:
    case DEBUG:
    case TRACE:
    case SPAM:
        return 7;
    default:
        return 3;
    }
}

void initMaps()
{
    for (int lvl = DIAG; lvl <= SPAM; ++lvl)
        nameTable.emplace(levelNames[lvl - DIAG], static_cast<logLvl_t>(lvl));
}

// Lines carry no colour codes, so there is no coloured name table to prepare.
void initLogLvlNameColored() {}

// Local time to the second, with microseconds appended only when non-zero: 42 µs gives a ".000042"
// tail, and an exact second gives the 19-character form.
std::string getCurrentDateTime()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    char buffer[40];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
    if (now.tv_usec != 0)
        n += std::snprintf(buffer + n, sizeof buffer - n, ".%06ld", static_cast<long>(now.tv_usec));
    return std::string(buffer, n);
}

// Order: the setDataRoot override, then the dedicated environment variable as is, then
// XDG_DATA_HOME or HOME with a fixed subfolder, else "."; empty variables count as unset.
std::string getDataRoot()
{
    {
        std::lock_guard<std::mutex> lock(dataRootMutex);
        if (!dataRootOverride.empty())
            return dataRootOverride;
    }
    if (const char* env = std::getenv("ORVY_DATA_ROOT"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/orvy";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/orvy";
    return ".";
}

void setDataRoot(const std::string& root)
{
    std::lock_guard<std::mutex> lock(dataRootMutex);
    dataRootOverride = root;
}

// Strips trailing slashes from the root, keeping a lone "/", and adds one '/' unless fixedName is
// empty or starts with one: "/data/" and "/NV/log_lvls.ini" give "/data/NV/log_lvls.ini".
std::string dataPath(const std::string& fixedName)
{
    std::string root = getDataRoot();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!fixedName.empty() && fixedName.front() != '/')
        root += '/';
    return root + fixedName;
}

} // namespace logging
