#pragma once
// The process-wide logger (kvo-log).
//
// Every deliverable reaches the one `Logger` through `Logger::getInstance()`. Components
// register a module name once and keep its id (a `LogChannel` does this on its first use).
// A log call asks `logGetLvl(id)` first and formats only when the module's level admits the
// message; `logGetLvl` is a lock-free array read.
//
// Threads: the logger starts none. Outputs (`ILogger`) run on the thread that logs, under a
// shared lock, so several threads write through one output at once: an output must be safe
// against concurrent `writeMessage` calls. Adding or removing outputs takes the lock
// exclusively and waits for running deliveries. After `setForked()` nothing takes the lock.

#include <log/log_export.h>

#include <basic/sprintf.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace boost {
class shared_mutex;
}

namespace logging {

class KeptLines;
class LogFile;

enum logLvl_t : std::int32_t {
    NOLVL = -2, // no level: unknown name, unknown module id
    DIAG = -1,
    EMERG = 0,
    ERROR = 1,
    WARN = 2,
    INFO = 3,
    DEBUG = 4,
    TRACE = 5,
    SPAM = 6,
};

KVO_LOG_EXPORT extern const std::string logLevelDebug;
KVO_LOG_EXPORT extern const std::string logLevelDefault;
KVO_LOG_EXPORT extern const std::string logLevelDiag;
KVO_LOG_EXPORT extern const std::string logLevelEmerg;
KVO_LOG_EXPORT extern const std::string logLevelError;
KVO_LOG_EXPORT extern const std::string logLevelInfo;
KVO_LOG_EXPORT extern const std::string logLevelSpam;
KVO_LOG_EXPORT extern const std::string logLevelTrace;
KVO_LOG_EXPORT extern const std::string logLevelWarning;
// The persistent level file, relative to the data root (see getDataRoot).
KVO_LOG_EXPORT extern const std::string PERSISTENT_LOG_LVL_FILE;

// ---- level names and time text ----------------------------------------------------------

KVO_LOG_EXPORT std::string getLvlName(logLvl_t lvl);
KVO_LOG_EXPORT std::string getLvlNameColored(logLvl_t lvl); // padded to 5, no colour codes
KVO_LOG_EXPORT logLvl_t getLogLvlByName(const std::string& name);
KVO_LOG_EXPORT bool logIsLvlValid(logLvl_t lvl);
KVO_LOG_EXPORT int getSyslogLvl(logLvl_t lvl);
KVO_LOG_EXPORT void initMaps();
KVO_LOG_EXPORT void initLogLvlNameColored();
// Local time, ISO 8601 extended, microseconds only when not zero ("2026-12-13T14:47:23.000120").
KVO_LOG_EXPORT std::string getCurrentDateTime();

// ---- data root ----------------------------------------------------------------------------
// The folder under which the program's fixed absolute names ("/NV/...", "/KVO/...") live.
// Set by setDataRoot, else $ORVY_DATA_ROOT, else $XDG_DATA_HOME/orvy (~/.local/share/orvy).
KVO_LOG_EXPORT std::string getDataRoot();
KVO_LOG_EXPORT void setDataRoot(const std::string& root);
// The data root joined with a fixed name such as "/NV/log_lvls.ini".
KVO_LOG_EXPORT std::string dataPath(const std::string& fixedName);

// ---- outputs ------------------------------------------------------------------------------

class KVO_LOG_EXPORT ILogger
{
public:
    ILogger() = default;
    virtual ~ILogger();
    virtual void writeMessage(logLvl_t level, const std::string& file, int line,
                              const std::string& time, const std::string& procName,
                              const std::string& compName, const std::string& message) = 0;
    virtual bool isAsyncSignalSafe() const = 0;
};

// Builds the one line layout that every output writes:
// "LEVEL : time proc[COMPONENT]:[tid]:[file:line]:message\n"
class KVO_LOG_EXPORT LoggerBase : public ILogger
{
public:
    static constexpr std::size_t MAX_MESSAGE_LENGTH = 1024;
    static constexpr std::size_t SPLIT_LENGTH = 220;

    LoggerBase() = default;
    ~LoggerBase() override;

protected:
    std::string buildOutputString(logLvl_t level, const std::string& file, int line,
                                  const std::string& time, const std::string& procName,
                                  const std::string& compName, const std::string& message);
    std::string buildOutputStringWithoutColor(logLvl_t level, const std::string& file, int line,
                                              const std::string& time,
                                              const std::string& procName,
                                              const std::string& compName,
                                              const std::string& message);
    // Cuts a text of 1024 bytes or more to its first 1020 bytes and "...".
    void trimMessage(std::string& text) const;
    std::vector<std::string> logSplitMsg(const std::string& message);

private:
    std::string buildLine(bool paddedLevel, bool withThread, logLvl_t level,
                          const std::string& file, int line, const std::string& time,
                          const std::string& procName, const std::string& compName,
                          const std::string& message) const;
    void appendMessageText(std::string& line, const std::string& message) const;
};

class KVO_LOG_EXPORT StdCoutLogger : public LoggerBase
{
public:
    StdCoutLogger() = default;
    ~StdCoutLogger() override;
    void writeMessage(logLvl_t level, const std::string& file, int line, const std::string& time,
                      const std::string& procName, const std::string& compName,
                      const std::string& message) override;
    bool isAsyncSignalSafe() const override { return true; }
};

// ---- the logger ---------------------------------------------------------------------------

struct KVO_LOG_EXPORT LogMod
{
    LogMod() = default;
    LogMod(std::int32_t id_, std::string name_, logLvl_t lvl_);
    LogMod(const LogMod&) = default;
    LogMod& operator=(const LogMod&) = default;
    virtual ~LogMod();

    std::int32_t id = -1;
    std::string name;
    logLvl_t lvl = NOLVL;
};

class KVO_LOG_EXPORT Logger
{
public:
    class KVO_LOG_EXPORT Exception : public std::exception
    {
    public:
        explicit Exception(std::string message);
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    class TimeFormat
    {
    public:
        explicit TimeFormat(std::int32_t selector = 1)
            : selector_(selector)
        {}
        std::int32_t value() const { return selector_; }

    private:
        std::int32_t selector_;
    };

    // Most modules a process can register; a registration beyond it fails with -1.
    static constexpr int MAX_MODULES = 512;

    static Logger& getInstance();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // ---- modules and levels
    int registerModule(std::string name);
    // -1 when a module of that name exists, otherwise the highest registered id.
    int isModuleRegistered(std::string name);
    int getModuleId(std::string name);
    int getModuleId() const { return moduleId_; }
    std::map<int, LogMod> getModules();
    std::string getCompName(int id) const;
    void init(const std::unordered_map<std::string, logLvl_t>& presets);
    short logSetLvl(int id, logLvl_t lvl);
    short logSetLvl(std::string name, logLvl_t lvl);
    void logSetLvl(logLvl_t lvl);
    short logResetLvl(int id);
    // On the path of every log call: an inline array read for a registered id.
    logLvl_t logGetLvl(int id)
    {
        if (id >= 0 && id < moduleCount_.load(std::memory_order_acquire))
            return static_cast<logLvl_t>(modules_[id].lvl.load(std::memory_order_relaxed));
        return logGetLvlOfUnknownId(id);
    }
    logLvl_t logGetLvl() const { return globalLvl_.load(std::memory_order_relaxed); }

    // ---- persistent level
    void persistLogLvl(logLvl_t lvl);
    logLvl_t getPersistentLogLvlFromFile();
    void setPersistentLogLvlIfExists();

    // ---- the log call: level test first, formatting only when the level admits the message
    template <typename... Args>
    void log(int module, logLvl_t level, const char* file, int line, const char* format,
             const Args&... args)
    {
        if (level > logGetLvl(module))
            return;
        logMessage(module, level, file, line, basic::sprintf(format, args...));
    }
    template <typename... Args>
    void log(int module, logLvl_t level, const std::string& file, int line, const char* format,
             const Args&... args)
    {
        if (level > logGetLvl(module))
            return;
        logMessage(module, level, file, line, basic::sprintf(format, args...));
    }

    // ---- outputs
    void addLogger(std::unique_ptr<ILogger> output);
    void removeLogger(ILogger* output);
    void removeAllLoggers();
    void removeAsyncSignalUnsafeLoggers();
    // Replaces `keeper`, an output added earlier (see KeptLines), by the log file `file`: the
    // file starts with the lines the keeper kept, then a WARN line with the count of those it
    // left out, before any later line (all under the exclusive lock), so each line reaches the
    // file once and in order. A keeper that is not among the outputs hands over nothing; a
    // null file removes the keeper only.
    void handOver(KeptLines* keeper, std::unique_ptr<LogFile> file);
    void setForked();

    // printf-style entry of the media layer.
    void logMsg(int id, logLvl_t lvl, const std::string& file, int line, std::string format,
                va_list args);
    std::string parseFormatString(const char* format, va_list args);

    void logHexDumps(bool on) { hexDumps_.store(on, std::memory_order_relaxed); }
    bool logGetHexDumps() const { return hexDumps_.load(std::memory_order_relaxed); }
    void logHexMsg(int id, logLvl_t lvl, std::string data, std::string title, std::string file,
                   int line);

    void logSetInstanceName(std::string name);
    std::string getProcName() const;
    std::string getTimeString();
    // Accepted for callers that choose a time format; every line uses the one time text of
    // getCurrentDateTime, so the value is not kept.
    void logSetTimeFormat(TimeFormat) {}

    std::string dumpModules();
    void dumpLogLevels();

private:
    Logger();
    ~Logger();

    short logMessage(int id, logLvl_t lvl, const std::string& file, int line,
                     const std::string& message);
    void logMessageNormal(int id, logLvl_t lvl, const std::string& file, int line,
                          const std::string& message);
    void logMessageForked(int id, logLvl_t lvl, const std::string& file, int line,
                          const std::string& message);
    void writeToLoggers(int id, logLvl_t lvl, const std::string& file, int line,
                        const std::string& message);
    void removeAsyncSignalUnsafeLoggersImpl();
    bool logIsCompIdValid(int id) const;
    logLvl_t logGetLvlOfUnknownId(int id);
    std::string getLogLvlFromFile();
    std::string levelFilePath() const;

    struct OutputLess
    {
        using is_transparent = void;
        bool operator()(const std::unique_ptr<ILogger>& a, const std::unique_ptr<ILogger>& b) const
        {
            return a.get() < b.get();
        }
        bool operator()(const std::unique_ptr<ILogger>& a, const ILogger* b) const
        {
            return a.get() < b;
        }
        bool operator()(const ILogger* a, const std::unique_ptr<ILogger>& b) const
        {
            return a < b.get();
        }
    };

    // The module table. Names are written once, before the count that publishes them, and
    // never change; levels are atomics. So the lookups on the path of every log call read
    // without a lock and without waiting for each other.
    struct ModuleSlot
    {
        std::string name;
        std::atomic<std::int32_t> lvl{NOLVL};
    };

    // Guards the outputs, the instance name, the presets and writers of the module table.
    std::unique_ptr<boost::shared_mutex> mutex_;
    std::set<std::unique_ptr<ILogger>, OutputLess> loggers_;
    std::atomic<bool> hexDumps_{false};
    std::string instanceName_;
    std::unique_ptr<ModuleSlot[]> modules_;
    std::atomic<int> moduleCount_{0};
    std::unordered_map<std::string, logLvl_t> presetLvls_;
    int moduleId_ = -1;
    std::atomic<logLvl_t> globalLvl_{ERROR};
    std::atomic<bool> forked_{false};
};

// A library's handle on its module: registers the module on construction and keeps the id.
// One per library, as a function-local static of the library's `getLogChannel()`.
class LogChannel
{
public:
    explicit LogChannel(const std::string& moduleName)
        : id(-1)
        , logger_(&Logger::getInstance())
    {
        id = logger_->registerModule(moduleName);
    }

    template <typename... Args>
    void log(logLvl_t level, const char* file, int line, const char* format,
             const Args&... args)
    {
        logger_->log(id, level, file, line, format, args...);
    }
    template <typename... Args>
    void log(logLvl_t level, const std::string& file, int line, const char* format,
             const Args&... args)
    {
        logger_->log(id, level, file, line, format, args...);
    }

    int id;

private:
    Logger* logger_; // the process-wide logger, kept to spare the lookup on every call
};

} // namespace logging

// Log through a channel with the caller's source position:
//   KVO_LOG(getLogChannel(), logging::INFO, "% - started with % ports", __func__, n);
#define KVO_LOG(channel, level, ...) (channel).log((level), __FILE__, __LINE__, __VA_ARGS__)
