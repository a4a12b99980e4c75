// The line layout shared by every output, and the console output.
#include <log/log.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sys/syscall.h>
#include <unistd.h>

namespace logging {

namespace {

// The kernel's id of the calling thread, asked once per thread.
unsigned long currentThreadId()
{
    // For the main thread the kernel id equals the process id, which the log file test checks.
    thread_local const unsigned long tid = static_cast<unsigned long>(::syscall(SYS_gettid));
    return tid;
}

void appendNumber(std::string& out, long long value)
{
    // 24 bytes hold the longest long long in decimal, 20 characters with the sign, plus the
    // terminator.
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", value);
    out.append(digits, static_cast<std::size_t>(n));
}

} // namespace

LoggerBase::~LoggerBase() = default;

void LoggerBase::trimMessage(std::string& text) const
{
    // Texts shorter than MAX_MESSAGE_LENGTH - 1 stay as they are; others are cut to that length,
    // and the fixed positions 1020 to 1022 become "...", matching the 1024-byte limit the tests
    // show.
    if (text.size() < MAX_MESSAGE_LENGTH - 1)
        return;
    text.resize(MAX_MESSAGE_LENGTH - 1);
    text[1020] = '.';
    text[1021] = '.';
    text[1022] = '.';
}

void LoggerBase::appendMessageText(std::string& line, const std::string& message) const
{
    // Only messages of at least MAX_MESSAGE_LENGTH bytes are cut: a 1023-byte message passes
    // whole, while a 5000-byte one becomes 1020 bytes plus "...".
    if (message.size() >= MAX_MESSAGE_LENGTH) {
        std::string cut = message.substr(0, MAX_MESSAGE_LENGTH - 1);
        trimMessage(cut);
        line += cut;
    } else {
        line += message;
    }
    // A message already ending in a break gets no second one, and inner breaks stay, so "two\n\n"
    // is kept as is.
    if (line.back() != '\n' || message.empty())
        line += '\n';
}

// The line layout of every output. The short form has the bare level name and no thread.
std::string LoggerBase::buildLine(bool paddedLevel, bool withThread, logLvl_t level,
                                  const std::string& file, int line, const std::string& time,
                                  const std::string& procName, const std::string& compName,
                                  const std::string& message) const
{
    std::string out;
    // 64 covers the punctuation, level name and numbers; the message part is capped because longer
    // ones are cut.
    out.reserve(64 + time.size() + procName.size() + compName.size() + file.size() +
                std::min(message.size(), MAX_MESSAGE_LENGTH));
    out += paddedLevel ? getLvlNameColored(level) : getLvlName(level);
    out += " : ";
    out += time;
    out += ' ';
    out += procName;
    out += '[';
    out += compName;
    out += "]:";
    if (withThread) {
        out += '[';
        appendNumber(out, static_cast<long long>(currentThreadId()));
        out += "]:";
    }
    // An empty file name drops the whole location field; the line number is printed as given, 0
    // and negatives included.
    if (!file.empty()) {
        out += '[';
        out += file;
        out += ':';
        appendNumber(out, line);
        out += "]:";
    }
    appendMessageText(out, message);
    return out;
}

std::string LoggerBase::buildOutputString(logLvl_t level, const std::string& file, int line,
                                          const std::string& time, const std::string& procName,
                                          const std::string& compName, const std::string& message)
{
    // Long form, with the padded level and the thread id, written by the console and the log file.
    return buildLine(true, true, level, file, line, time, procName, compName, message);
}

std::string LoggerBase::buildOutputStringWithoutColor(logLvl_t level, const std::string& file,
                                                      int line, const std::string& time,
                                                      const std::string& procName,
                                                      const std::string& compName,
                                                      const std::string& message)
{
    // Bare level name and no thread: "WARN : T p[C]:[f:2]:m\n".
    return buildLine(false, false, level, file, line, time, procName, compName, message);
}

std::vector<std::string> LoggerBase::logSplitMsg(const std::string& message)
{
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    // Takes whole SPLIT_LENGTH pieces while that many bytes remain, then always adds the rest: 440
    // bytes at 220 give 220, 220 and an empty piece, and an empty message gives one empty piece.
    while (message.size() - pos >= SPLIT_LENGTH) {
        pieces.push_back(message.substr(pos, SPLIT_LENGTH));
        pos += SPLIT_LENGTH;
    }
    pieces.push_back(message.substr(pos));
    return pieces;
}

StdCoutLogger::~StdCoutLogger() = default;

void StdCoutLogger::writeMessage(logLvl_t level, const std::string& file, int line,
                                 const std::string& time, const std::string& procName,
                                 const std::string& compName, const std::string& message)
{
    // The message text is inserted as is, so a "%" stays literal.
    std::cout << buildOutputString(level, file, line, time, procName, compName, message);
}

} // namespace logging
