#include <log/log_file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logging {

namespace {

void writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a write error loses the line, as a closed console would
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

LogFile::LogFile(const std::string& folder, const std::string& fileNamePrefix,
                 const std::string& fileNameExtension, unsigned int numberOfFiles,
                 unsigned int maxFileSize)
    : folder_(folder)
    , fileNamePrefix_(fileNamePrefix)
    , fileNameExtension_(fileNameExtension)
    , numberOfFiles_(numberOfFiles)
    , maxFileSize_(std::max(maxFileSize, MIN_FILE_SIZE))
    , logFilePath_(buildLogFilePath(folder, fileNamePrefix, fileNameExtension, nullptr))
{
    if (fileNamePrefix_.empty())
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__, "[!fileNamePrefix_.empty()]",
                           "fileNamePrefix_ must not be empty!");
    if (fileNameExtension_.empty())
        basic::checkFailed(true, basic::CHECK, __FILE__, __LINE__,
                           "[!fileNameExtension_.empty()]", "fileNameExtension_ must not be empty!");
    // A count of 0 can come from the settings file: refuse it instead of ending the process.
    if (numberOfFiles_ < 1)
        throw std::invalid_argument("LogFile: numberOfFiles_ must be >= 1!");
}

LogFile::~LogFile()
{
    closeCurrentFile();
}

std::string LogFile::buildLogFilePath(const std::string& folder, const std::string& prefix,
                                      const std::string& extension, const unsigned int* index)
{
    std::string name = prefix;
    if (index)
        name += std::to_string(*index);
    name += '.';
    name += extension;
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

std::string LogFile::olderFilePath(unsigned int index) const
{
    return buildLogFilePath(folder_, fileNamePrefix_, fileNameExtension_, &index);
}

void LogFile::writeMessage(logLvl_t level, const std::string& file, int line,
                           const std::string& time, const std::string& procName,
                           const std::string& compName, const std::string& message)
{
    write(buildOutputString(level, file, line, time, procName, compName, message));
}

void LogFile::writeLaidOutLine(const std::string& text)
{
    write(text);
}

void LogFile::openCurrentFile() const
{
    fd_ = ::open(logFilePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return;
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
        closeCurrentFile();
        return;
    }
    size_ = static_cast<unsigned long long>(st.st_size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    identityCheckedAt_ = std::chrono::steady_clock::now();
}

void LogFile::closeCurrentFile() const
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LogFile::checkCurrentFileIdentity() const
{
    const auto now = std::chrono::steady_clock::now();
    if (now - identityCheckedAt_ < std::chrono::seconds(1))
        return;
    identityCheckedAt_ = now;
    struct stat st{};
    if (::stat(logFilePath_.c_str(), &st) != 0 || static_cast<unsigned long long>(st.st_dev) != device_ ||
        static_cast<unsigned long long>(st.st_ino) != inode_)
        closeCurrentFile();
    else
        size_ = static_cast<unsigned long long>(st.st_size);
}

void LogFile::write(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        checkCurrentFileIdentity();
    if (fd_ < 0)
        openCurrentFile();
    if (fd_ >= 0) {
        writeAll(fd_, text);
        size_ += text.size();
    }
    rotateFilesIfNecessary();
}

bool LogFile::checkMaxFileSizeReached() const
{
    if (fd_ >= 0)
        return size_ > maxFileSize_;
    struct stat st{};
    if (::stat(logFilePath_.c_str(), &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_size) > maxFileSize_;
}

unsigned long long LogFile::highestOlderFileIndex(unsigned long long limit) const
{
    DIR* dir = ::opendir(folder_.empty() ? "." : folder_.c_str());
    if (dir == nullptr)
        return limit;
    const std::string suffix = "." + fileNameExtension_;
    bool found = false;
    unsigned long long highest = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= fileNamePrefix_.size() + suffix.size() ||
            name.compare(0, fileNamePrefix_.size(), fileNamePrefix_) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(
            fileNamePrefix_.size(), name.size() - fileNamePrefix_.size() - suffix.size());
        // Older file names carry the index in decimal without leading zeros.
        if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0') ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const unsigned long long index = std::stoull(digits);
        if (index <= limit && (!found || index > highest)) {
            highest = index;
            found = true;
        }
    }
    ::closedir(dir);
    return found ? highest : NO_OLDER_FILE;
}

void LogFile::rotateFilesIfNecessary() const
{
    const unsigned int n = numberOfFiles_;
    if (n <= 1 || !checkMaxFileSizeReached())
        return;
    closeCurrentFile();
    // The current file is moved aside first: when it cannot be moved, nothing else is touched
    // and the older files stay as they are until a later line succeeds.
    const std::string aside = logFilePath_ + ".rotating";
    if (!rotateFile(logFilePath_, aside))
        return;
    std::remove(olderFilePath(n - 2).c_str());
    // Shift older file k to k + 1, oldest first. The walk starts at the highest older file
    // that exists (all of them when the folder cannot be listed), so a huge count from the
    // settings does not cost a rename attempt per possible file.
    if (n >= 3) {
        const unsigned long long top = highestOlderFileIndex(n - 3);
        if (top != NO_OLDER_FILE) {
            for (unsigned long long k = top + 1; k-- > 0;) {
                const std::string from = olderFilePath(static_cast<unsigned int>(k));
                if (std::rename(from.c_str(),
                                olderFilePath(static_cast<unsigned int>(k) + 1).c_str()) != 0)
                    std::remove(from.c_str());
            }
        }
    }
    rotateFile(aside, olderFilePath(0));
}

bool LogFile::rotateFile(const std::string& source, const std::string& target)
{
    // A current file that cannot be moved aside keeps its lines; the next line tries again.
    return std::rename(source.c_str(), target.c_str()) == 0;
}

} // namespace logging
