#include <log/kept_lines.h>

#include <utility>

namespace logging {

KeptLines::KeptLines(std::size_t maxLines, std::size_t maxBytes)
    : maxLines_(maxLines)
    , maxBytes_(maxBytes)
{
}

KeptLines::~KeptLines() = default;

void KeptLines::writeMessage(logLvl_t level, const std::string& file, int line,
                             const std::string& time, const std::string& procName,
                             const std::string& compName, const std::string& message)
{
    // Laid out here, on the thread that logs: the line names that thread.
    std::string text = buildOutputString(level, file, line, time, procName, compName, message);
    std::lock_guard<std::mutex> lock(mutex_);
    // Once a line is left out, so is every later one: what is kept has no gaps.
    if (kept_.leftOutLines == 0 && kept_.lines.size() < maxLines_ &&
        text.size() <= maxBytes_ - bytes_) {
        bytes_ += text.size();
        kept_.lines.push_back(std::move(text));
        return;
    }
    ++kept_.leftOutLines;
    kept_.leftOutBytes += text.size();
}

KeptLines::Kept KeptLines::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    Kept taken = std::move(kept_);
    kept_ = Kept();
    bytes_ = 0;
    return taken;
}

} // namespace logging
