/*
 * The process-wide logger keeps a fixed table of MAX_MODULES module slots, a set of outputs, and a
 * global level read from the persistent level file under the data root. The table is published by
 * an atomic count, so level lookups read it without a lock. A log call passes logMessage's checks,
 * and writeToLoggers then works out the component name and time once and hands them to each output
 * under the shared side of a boost shared_mutex. Writers of the table, presets and instance name
 * go through WriterLock, and adding or removing outputs takes the same mutex exclusively. After
 * setForked no lock is taken and only outputs that report async-signal safety remain.
 */
#include <log/log.h>

#include <log/kept_lines.h>
#include <log/log_file.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/stat.h>

namespace logging {

namespace {

// Misuse of the logger's interface goes to standard output, never through the outputs.
void errorLine(const std::string& text)
{
    // std::endl flushes, so each error line is out of the buffer before the call returns.
    std::cout << "[LOG MODULE] " << "LOG_LVL_ERR " << text << std::endl;
}

using UpgradeLock = boost::upgrade_lock<boost::shared_mutex>;
using ExclusiveLock = boost::upgrade_to_unique_lock<boost::shared_mutex>;

// The lock of a writer of the logger's state (module table, presets, instance name): taken
// upgradeable and upgraded to exclusive, but not at all in forked mode, where a thread that no
// longer exists may have held it.
class WriterLock
{
public:
    WriterLock(boost::shared_mutex& mutex, bool forked)
        : upgradeable_(mutex, boost::defer_lock)
    {
        // defer_lock above leaves the mutex untouched in forked mode, so the object then holds
        // nothing and releases nothing.
        if (!forked) {
            upgradeable_.lock();
            exclusive_.emplace(upgradeable_);
        }
    }

private:
    UpgradeLock upgradeable_;
    // Declared after upgradeable_, so it is destroyed first: the exclusive hold goes back to
    // upgradeable before the upgradeable lock is released.
    std::optional<ExclusiveLock> exclusive_;
};

} // namespace

ILogger::~ILogger() = default;

LogMod::LogMod(std::int32_t id_, std::string name_, logLvl_t lvl_)
    : id(id_)
    , name(std::move(name_))
    , lvl(lvl_)
{}
LogMod::~LogMod() = default;

Logger::Exception::Exception(std::string message)
    : message_(std::move(message))
{}

const char* Logger::Exception::what() const noexcept
{
    return message_.c_str();
}

Logger& Logger::getInstance()
{
    // A function-local static, built once on first use even when several threads call at once.
    static Logger instance;
    return instance;
}

// The slot array is allocated at full size here and never reallocated, so lock-free readers can
// index any published slot while writers append.
Logger::Logger()
    : mutex_(std::make_unique<boost::shared_mutex>())
    , instanceName_("NO-NAME")
    , modules_(std::make_unique<ModuleSlot[]>(MAX_MODULES))
{
    initMaps();
    initLogLvlNameColored();
    // No other thread can register before the constructor returns, so this is id 0. It takes
    // globalLvl_ as it stands now, ERROR, because the file is read only on the next line.
    moduleId_ = registerModule("LOG");
    // Only globalLvl_ changes here; modules registered from now on start at this level unless a
    // preset names them.
    globalLvl_ = getPersistentLogLvlFromFile();
}

Logger::~Logger() = default;

// ---- modules and levels ------------------------------------------------------------------

int Logger::registerModule(std::string name)
{
    // A preset for the name wins over the global level. Registering a name again reuses its slot
    // and resets its level, so calling registerModule("NET") twice returns the same id both times.
    WriterLock lock(*mutex_, forked_.load());
    logLvl_t level = globalLvl_.load();
    if (const auto preset = presetLvls_.find(name); preset != presetLvls_.end())
        level = preset->second;
    const int count = moduleCount_.load(std::memory_order_relaxed);
    for (int id = 0; id < count; ++id) {
        if (modules_[id].name == name) {
            modules_[id].lvl.store(level, std::memory_order_relaxed);
            return id;
        }
    }
    // With -1 as id, logGetLvl yields NOLVL (-2), below every real level, so each log call on it
    // is dropped and prints an error line.
    if (count >= MAX_MODULES) {
        errorLine("registerModule - Module name " + name + " exceeds the table of " +
                  std::to_string(MAX_MODULES) + " modules");
        return -1;
    }
    // The name is written before the release store of the count; readers load the count with
    // acquire, so they never see a slot whose name is still being written.
    modules_[count].name = std::move(name);
    modules_[count].lvl.store(level, std::memory_order_relaxed);
    moduleCount_.store(count + 1, std::memory_order_release);
    return count;
}

// Lock-free scan. With modules 0..2 registered, an unknown name gives 2 and a known one gives -1.
int Logger::isModuleRegistered(std::string name)
{
    const int count = moduleCount_.load(std::memory_order_acquire);
    for (int id = 0; id < count; ++id) {
        if (modules_[id].name == name)
            return -1;
    }
    return count - 1;
}

int Logger::getModuleId(std::string name)
{
    // registerModule never stores a name twice, so at most one slot matches.
    const int count = moduleCount_.load(std::memory_order_acquire);
    for (int id = 0; id < count; ++id) {
        if (modules_[id].name == name)
            return id;
    }
    return -1;
}

// A snapshot: each level is loaded on its own, so a concurrent logSetLvl may show for some modules
// and not for others.
std::map<int, LogMod> Logger::getModules()
{
    std::map<int, LogMod> copy;
    const int count = moduleCount_.load(std::memory_order_acquire);
    for (int id = 0; id < count; ++id)
        copy.emplace(id, LogMod(id, modules_[id].name,
                                static_cast<logLvl_t>(modules_[id].lvl.load(std::memory_order_relaxed))));
    return copy;
}

bool Logger::logIsCompIdValid(int id) const
{
    return id >= 0 && id < moduleCount_.load(std::memory_order_acquire);
}

std::string Logger::getCompName(int id) const
{
    // An id outside the published range reads as "INVAL" instead of indexing the table.
    return logIsCompIdValid(id) ? modules_[id].name : "INVAL";
}

void Logger::init(const std::unordered_map<std::string, logLvl_t>& presets)
{
    std::vector<std::string> names;
    {
        // Only the copy and the name list are made under the lock. registerModule takes the writer
        // lock itself and the mutex is not recursive, so the registrations below run after it is
        // released.
        WriterLock lock(*mutex_, forked_.load());
        // Skips the copy when the logger's own map is passed in.
        if (&presets != &presetLvls_)
            presetLvls_ = presets;
        names.reserve(presetLvls_.size());
        for (const auto& preset : presetLvls_)
            names.push_back(preset.first);
    }
    for (std::string& name : names)
        registerModule(std::move(name));
}

short Logger::logSetLvl(int id, logLvl_t lvl)
{
    // Both are checked before locking. A failure returns -1 and prints a line; success returns 0.
    if (!logIsLvlValid(lvl) || !logIsCompIdValid(id)) {
        errorLine("logSetLvl - LogLvl " + std::to_string(lvl) + " or Id " + std::to_string(id) +
                  " is not valid");
        return -1;
    }
    WriterLock lock(*mutex_, forked_.load());
    modules_[id].lvl.store(lvl, std::memory_order_relaxed);
    return 0;
}

short Logger::logSetLvl(std::string name, logLvl_t lvl)
{
    const int id = getModuleId(name);
    if (id == -1) {
        errorLine("logSetLvl - Module name " + name + "(" + std::to_string(id) + ") is not valid");
        return -1;
    }
    return logSetLvl(id, lvl);
}

void Logger::logSetLvl(logLvl_t lvl)
{
    if (!logIsLvlValid(lvl)) {
        errorLine("logSetLvl - LogLvl " + std::to_string(lvl) + " is not valid");
        return;
    }
    // Overrides every existing level, presets included, then sets globalLvl_ for modules
    // registered later.
    const int count = moduleCount_.load(std::memory_order_acquire);
    for (int id = 0; id < count; ++id)
        logSetLvl(id, lvl);
    globalLvl_ = lvl;
}

short Logger::logResetLvl(int id)
{
    if (!logIsCompIdValid(id)) {
        errorLine("logResetLvl - Id " + std::to_string(id) + " is not valid");
        return -1;
    }
    // Resets to ERROR whatever the global level or a preset says.
    logSetLvl(id, ERROR);
    return 0;
}

logLvl_t Logger::logGetLvlOfUnknownId(int id)
{
    // Reached from the inline logGetLvl for any id outside the table, and prints a line on each
    // such call.
    errorLine("logGetLvl - Id " + std::to_string(id) + " is not valid");
    return NOLVL;
}

// ---- persistent level ----------------------------------------------------------------------

std::string Logger::levelFilePath() const
{
    return dataPath(PERSISTENT_LOG_LVL_FILE);
}

// Writes one "global=<NAME>" line and leaves globalLvl_ unchanged. The stream does not create the
// folder, and a failed open, write or close throws Logger::Exception.
void Logger::persistLogLvl(logLvl_t lvl)
{
    const std::string path = levelFilePath();
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (file)
        file << "global" << "=" << getLvlName(lvl) << "\n";
    if (file)
        file.flush();
    const bool written = static_cast<bool>(file);
    // Closing after the flush lets a failure at close time also reach the check below.
    file.close();
    if (!written || file.fail())
        throw Exception("Cannot write file '" + path + "'!");
}

// Only the first line counts, and the key before '=' is not checked. For example, "global=DEBUG"
// gives "DEBUG", "DEBUG" gives "DEBUG", "a=b=c" gives "b=c", and an empty or unreadable file gives
// "".
std::string Logger::getLogLvlFromFile()
{
    // Opened for reading only: a level file that the user may not write is still honoured.
    std::ifstream file(levelFilePath());
    std::string line;
    if (file)
        std::getline(file, line);
    const auto eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(eq + 1);
}

namespace {

// Whether anything exists at the path; a folder that cannot be searched counts as no file,
// so the first getInstance() never fails on the level file.
bool pathExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

logLvl_t Logger::getPersistentLogLvlFromFile()
{
    // A missing level file and a name that getLogLvlByName maps to NOLVL both give ERROR.
    if (!pathExists(levelFilePath()))
        return ERROR;
    const logLvl_t lvl = getLogLvlByName(getLogLvlFromFile());
    return lvl == NOLVL ? ERROR : lvl;
}

void Logger::setPersistentLogLvlIfExists()
{
    // Unlike getPersistentLogLvlFromFile, a missing file leaves globalLvl_ as it was. Levels of
    // modules already registered are not touched.
    if (!pathExists(levelFilePath()))
        return;
    const logLvl_t lvl = getLogLvlByName(getLogLvlFromFile());
    globalLvl_ = lvl == NOLVL ? ERROR : lvl;
}

// ---- message path --------------------------------------------------------------------------

short Logger::logMessage(int id, logLvl_t lvl, const std::string& file, int line,
                         const std::string& message)
{
    // Also runs for calls from the log() templates, which have already tested the level; an
    // unknown id prints a line here too.
    if (!logIsLvlValid(lvl) || !logIsCompIdValid(id)) {
        errorLine("logMessage - LogLvl " + std::to_string(lvl) + "or Id " + std::to_string(id) +
                  " is not valid");
        return -1;
    }
    if (forked_.load(std::memory_order_relaxed))
        logMessageForked(id, lvl, file, line, message);
    else
        logMessageNormal(id, lvl, file, line, message);
    return 0;
}

void Logger::logMessageNormal(int id, logLvl_t lvl, const std::string& file, int line,
                              const std::string& message)
{
    // Many threads deliver at once under the shared lock, and addLogger, removeLogger and handOver
    // wait until they are done.
    boost::shared_lock<boost::shared_mutex> shared(*mutex_);
    writeToLoggers(id, lvl, file, line, message);
}

void Logger::logMessageForked(int id, logLvl_t lvl, const std::string& file, int line,
                              const std::string& message)
{
    writeToLoggers(id, lvl, file, line, message);
}

// Runs under the shared lock (or in forked mode, where nothing locks). Every output gets the
// same pieces, the time text included: one line has one time.
void Logger::writeToLoggers(int id, logLvl_t lvl, const std::string& file, int line,
                            const std::string& message)
{
    // With no outputs the line is dropped before the name and time are formatted.
    if (loggers_.empty())
        return;
    const std::string compName = getCompName(id);
    const std::string& procName = instanceName_;
    const std::string time = getTimeString();
    for (auto it = loggers_.begin(); it != loggers_.end(); ++it) {
        if (*it == nullptr)
            basic::checkFailed(true, basic::CHECK_VALID_POINTER, __FILE__, __LINE__,
                               "[(*it)!=nullptr]", "Invalid Logger detected");
        // One failing output must not keep the line from the others.
        try {
            (*it)->writeMessage(lvl, file, line, time, procName, compName, message);
        } catch (const std::exception& e) {
            errorLine(std::string("writeToLoggers - output failed: ") + e.what());
        } catch (...) {
            errorLine("writeToLoggers - output failed with an unknown exception");
        }
    }
}

void Logger::addLogger(std::unique_ptr<ILogger> output)
{
    if (forked_)
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__, "[!forked_]",
                           "Logger::addLogger() must not be called when forked!");
    // A null output is ignored rather than stored.
    if (!output)
        return;
    UpgradeLock upgradeable(*mutex_);
    ExclusiveLock exclusive(upgradeable);
    loggers_.insert(std::move(output));
}

void Logger::removeLogger(ILogger* output)
{
    if (forked_)
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__, "[!forked_]",
                           "Logger::removeLogger() must not be called when forked!");
    UpgradeLock upgradeable(*mutex_);
    ExclusiveLock exclusive(upgradeable);
    // The transparent OutputLess comparator finds the entry by raw pointer. Erasing destroys the
    // output, so the caller's pointer dangles afterwards, and an unknown pointer changes nothing.
    const auto it = loggers_.find(output);
    if (it != loggers_.end())
        loggers_.erase(it);
}

void Logger::removeAllLoggers()
{
    if (forked_)
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__, "[!forked_]",
                           "Logger::removeAllLoggers() must not be called when forked!");
    UpgradeLock upgradeable(*mutex_);
    ExclusiveLock exclusive(upgradeable);
    loggers_.clear();
}

void Logger::removeAsyncSignalUnsafeLoggers()
{
    if (forked_)
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__, "[!forked_]",
                           "Logger::removeAsyncSignalUnsafeLoggers() must not be called when forked!");
    UpgradeLock upgradeable(*mutex_);
    ExclusiveLock exclusive(upgradeable);
    // The Impl variant takes no lock, which lets setForked share it.
    removeAsyncSignalUnsafeLoggersImpl();
}

void Logger::removeAsyncSignalUnsafeLoggersImpl()
{
    for (auto it = loggers_.begin(); it != loggers_.end();) {
        if (*it && !(*it)->isAsyncSignalSafe())
            it = loggers_.erase(it);
        else
            ++it;
    }
}

void Logger::handOver(KeptLines* keeper, std::unique_ptr<LogFile> file)
{
    if (forked_)
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__, "[!forked_]",
                           "Logger::handOver() must not be called when forked!");
    UpgradeLock upgradeable(*mutex_);
    // Taken before the keeper is drained, so no line logged meanwhile can reach the keeper after
    // take() or the file ahead of the kept lines.
    ExclusiveLock exclusive(upgradeable);
    const auto it = loggers_.find(static_cast<ILogger*>(keeper));
    if (it != loggers_.end()) {
        const KeptLines::Kept kept = keeper->take();
        if (file) {
            for (const std::string& line : kept.lines)
                file->writeLaidOutLine(line);
            if (kept.leftOutLines > 0) {
                // The warning carries this source position and the LOG module's name, not those of
                // the code that logged the left-out lines.
                file->writeMessage(
                    WARN, __FILE__, __LINE__, getTimeString(), instanceName_,
                    getCompName(moduleId_),
                    basic::sprintf("% - % later lines (% bytes) logged before this file opened "
                                   "are left out of it: the first % lines, at most % bytes, "
                                   "are kept",
                                   "handOver", kept.leftOutLines, kept.leftOutBytes,
                                   keeper->maxLines(), keeper->maxBytes()));
            }
        }
        // Erasing destroys the keeper; the keeper pointer must not be used after this call.
        loggers_.erase(it);
    }
    // The file is added even when the keeper was not found.
    if (file)
        loggers_.insert(std::move(file));
}

void Logger::setForked()
{
    // Set first so that every later writer skips the lock. The removal below runs unlocked, since
    // a thread that no longer exists may hold the mutex.
    forked_ = true;
    removeAsyncSignalUnsafeLoggersImpl();
}

void Logger::logMsg(int id, logLvl_t lvl, const std::string& file, int line, std::string format,
                    va_list args)
{
    // The level test comes before formatting, as in log().
    if (logGetLvl(id) < lvl)
        return;
    logMessage(id, lvl, file, line, parseFormatString(format.c_str(), args));
}

std::string Logger::parseFormatString(const char* format, va_list args)
{
    char buffer[1024];
    // vsnprintf consumes args and cuts the text at 1023 bytes plus the terminator. An encoding
    // error gives an empty message.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

void Logger::logHexMsg(int id, logLvl_t lvl, std::string data, std::string title,
                       std::string file, int line)
{
    // Off unless logHexDumps(true) was called.
    if (!hexDumps_)
        return;
    if (data.empty()) {
        errorLine("logHexMsg- msg content is NULL");
        return;
    }
    const std::string titleText = title.substr(0, 78);
    if (!logIsLvlValid(lvl)) {
        errorLine("logHexMsg - msgLvl " + std::to_string(lvl) + "not valid, hexMsg title: " +
                  titleText);
        return;
    }
    // The title goes out first as its own line, cut to 78 bytes, with the same id and level as the
    // rows.
    logMessage(id, lvl, file, line, titleText);
    // Each row shows 16 bytes: a 6-digit hex offset, the bytes with one extra space after the 8th,
    // and a printable column where bytes outside 0x20..0x7E become '.'. A row is 9 + 48 + 1 + 19 =
    // 77 characters.
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        char text[160];
        int n = std::snprintf(text, sizeof text, "  %06lX ", static_cast<unsigned long>(offset));
        char printable[17];
        for (std::size_t column = 0; column < 16; ++column) {
            const std::size_t index = offset + column;
            if (index < data.size()) {
                const auto byte = static_cast<unsigned char>(data[index]);
                n += std::snprintf(text + n, sizeof text - n, " %02X", byte);
                printable[column] = (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
            } else {
                // A short last row is padded with blanks so its printable column lines up with
                // full rows.
                n += std::snprintf(text + n, sizeof text - n, "   ");
                printable[column] = ' ';
            }
            if (column == 7)
                n += std::snprintf(text + n, sizeof text - n, " ");
        }
        printable[16] = '\0';
        n += std::snprintf(text + n, sizeof text - n, " |%16.16s|", printable);
        // The 78-byte cut only shortens rows whose offset needs more than 6 hex digits, from 16
        // MiB on.
        std::string lineText(text, std::min<std::size_t>(static_cast<std::size_t>(n), 78));
        logMessage(id, lvl, file, line, lineText);
    }
}

void Logger::logSetInstanceName(std::string name)
{
    WriterLock lock(*mutex_, forked_.load());
    instanceName_ = std::move(name);
}

std::string Logger::getProcName() const
{
    // In forked mode the name is read without the lock, like every other access there.
    if (forked_.load())
        return instanceName_;
    boost::shared_lock<boost::shared_mutex> shared(*mutex_);
    return instanceName_;
}

std::string Logger::getTimeString()
{
    // In forked mode each line gets a fixed placeholder of question marks instead of the time.
    if (forked_)
        return "\?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?:\?\?\?\?\?\?";
    return getCurrentDateTime();
}

// Prints each module with its level name to standard output, but returns only "id\tname" lines
// without levels.
std::string Logger::dumpModules()
{
    std::string result;
    const int count = moduleCount_.load(std::memory_order_acquire);
    for (int id = 0; id < count; ++id) {
        const auto lvl = static_cast<logLvl_t>(modules_[id].lvl.load(std::memory_order_relaxed));
        std::cout << "Id: " << id << "\t Name: " << modules_[id].name
                  << "\t LogLevel: " << getLvlNameColored(lvl) << std::endl;
        result += std::to_string(id) + "\t" + modules_[id].name + "\n";
    }
    std::cout << "\n" << std::endl;
    return result;
}

// The logger's own module and its level.
void Logger::dumpLogLevels()
{
    // Shows only the logger's own module, with its level as a number.
    std::cout << "Id: " << moduleId_ << " Level: " << static_cast<int>(logGetLvl(moduleId_))
              << std::endl;
}

} // namespace logging
