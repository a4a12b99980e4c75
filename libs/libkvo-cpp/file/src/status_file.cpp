/*
 * Reads a status file and hands its first line to a subclass. StatusFile::read opens the stored
 * path, takes the text up to the first line feed and passes it to the virtual setStatus.
 * SimpleStatusFile stores that line and returns it from getStatus.
 */
#include <file/status_file.h>

#include <basic/sprintf.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>

namespace file {

StatusFile::Exception::Exception(const char* format, const std::string& argument)
    : message_(basic::sprintf(format, argument))
{
}

StatusFile::StatusFile(const boost::filesystem::path& path)
    : path_(path)
{
}

StatusFile::~StatusFile() = default;

void StatusFile::read()
{
    const std::string path = path_.string();
    // With an error code, is_directory reports a failed check there instead of throwing, and the
    // check then counts as false.
    boost::system::error_code error;
    std::ifstream stream(path);
    // A folder opens as a stream but reads as nothing.
    if (!stream || boost::filesystem::is_directory(path_, error))
        throw Exception("Unable to open status file '%'!", path);
    // Reads the whole file, then cuts it. An empty file gives an empty status.
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Only the line feed ends the line: "MODE\r\nsecond" becomes "MODE\r".
    const std::string::size_type end = content.find('\n');
    if (end != std::string::npos)
        content.erase(end);
    setStatus(content);
}

SimpleStatusFile::SimpleStatusFile(const boost::filesystem::path& path)
    : StatusFile(path)
{
}

std::string SimpleStatusFile::getStatus()
{
    return statusText_;
}

void SimpleStatusFile::setStatus(const std::string& line)
{
    statusText_ = line;
}

} // namespace file
