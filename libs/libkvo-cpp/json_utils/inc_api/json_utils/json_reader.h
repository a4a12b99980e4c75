#pragma once
// Reads and parses a JSON file once, on construction.

#include <rapidjson/document.h>

#include <boost/filesystem/path.hpp>

#include <exception>
#include <string>

namespace json_utils {

class JsonReader
{
public:
    class Exception : public std::exception
    {
    public:
        // "Error reading file '<path>' !" or, for a parse failure, "Error parsing file ...";
        // the path escaped and cut by basic::forLog.
        Exception(const boost::filesystem::path& path, bool parseFailure);
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    explicit JsonReader(const boost::filesystem::path& path);
    virtual ~JsonReader();

    // Lives as long as the reader.
    const rapidjson::Document& getDocument() const { return document_; }

private:
    rapidjson::Document document_;
};

} // namespace json_utils
