#pragma once
// A log output that appends every line to "<folder>/<prefix>.<ext>" and keeps up to
// numberOfFiles - 1 older files "<prefix>0.<ext>" (newest) ... "<prefix>N-2.<ext>" (oldest).
// After each line the current file is rotated when it has grown past maxFileSize bytes.
// A size limit below MIN_FILE_SIZE is raised to it: a limit smaller than a line would rotate
// at every line and push the older files, with the history they hold, out within a few lines.
//
// The current file stays open between lines (append mode, one write per line) and its size is
// counted as lines are written; once a second the path is checked against the open file, so a
// file that someone else moved or removed is opened anew. A file that cannot be opened is tried
// again with every line.
//
// Threads: writeMessage may be called from several threads at once; one mutex per output
// keeps lines whole and rotations apart.

#include <log/log.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>

namespace logging {

class KVO_LOG_EXPORT LogFile : public LoggerBase
{
public:
    // The smallest size limit in bytes: many lines, also long ones, fit below it.
    static constexpr unsigned int MIN_FILE_SIZE = 64 * 1024;

    // Throws std::invalid_argument when numberOfFiles is 0; an empty prefix or extension is
    // a failed check of the caller.
    LogFile(const std::string& folder, const std::string& fileNamePrefix,
            const std::string& fileNameExtension, unsigned int numberOfFiles,
            unsigned int maxFileSize);
    ~LogFile() override;

    void writeMessage(logLvl_t level, const std::string& file, int line, const std::string& time,
                      const std::string& procName, const std::string& compName,
                      const std::string& message) override;
    bool isAsyncSignalSafe() const override { return true; }
    // Appends a line laid out earlier (buildOutputString, as KeptLines keeps them) as it is.
    void writeLaidOutLine(const std::string& text);

    const std::string& currentFilePath() const { return logFilePath_; }

private:
    void write(const std::string& text) const;
    static std::string buildLogFilePath(const std::string& folder, const std::string& prefix,
                                        const std::string& extension, const unsigned int* index);
    std::string olderFilePath(unsigned int index) const;
    bool checkMaxFileSizeReached() const;
    // The highest index up to `limit` of an older file in the folder, NO_OLDER_FILE when there
    // is none, `limit` when the folder cannot be listed.
    unsigned long long highestOlderFileIndex(unsigned long long limit) const;
    static constexpr unsigned long long NO_OLDER_FILE = ~0ULL;
    void rotateFilesIfNecessary() const;
    static bool rotateFile(const std::string& source, const std::string& target);
    void openCurrentFile() const;
    void closeCurrentFile() const;
    void checkCurrentFileIdentity() const;

    std::string folder_;
    std::string fileNamePrefix_;
    std::string fileNameExtension_;
    unsigned int numberOfFiles_;
    unsigned int maxFileSize_;
    std::string logFilePath_;

    mutable std::mutex mutex_;
    mutable int fd_ = -1;
    mutable unsigned long long size_ = 0;       // bytes in the open current file
    mutable unsigned long long device_ = 0;     // identity of the open current file
    mutable unsigned long long inode_ = 0;
    mutable std::chrono::steady_clock::time_point identityCheckedAt_;
};

} // namespace logging
