/*
 * Reads the whole file as bytes into one string and hands it to parseText. A stream that will not
 * open, or a path that is a folder, throws a reading error. Text that parseText refuses throws a
 * parsing error.
 */
#include <json_utils/json_reader.h>

#include "parse_text.h"

#include <basic/printable.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>

namespace json_utils {

JsonReader::Exception::Exception(const boost::filesystem::path& path, bool parseFailure)
    : message_(std::string(parseFailure ? "Error parsing file" : "Error reading file") + " '" +
               basic::forLog(path.string()) + "' !")
{
}

JsonReader::JsonReader(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    std::ifstream file(path.string(), std::ios::in | std::ios::binary);
    // A folder opens as a stream but reads as nothing.
    if (!file || boost::filesystem::is_directory(path, error))
        throw Exception(path, false);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    file.close();
    // parseText stops at the first character with code 0, so any file content after one is never
    // looked at.
    if (!parseText(document_, text.c_str()))
        throw Exception(path, true);
}

JsonReader::~JsonReader() = default;

} // namespace json_utils
