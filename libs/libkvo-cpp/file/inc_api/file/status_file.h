#pragma once
// A status file: a text file whose first line holds a status. One thread uses an object.

#include <boost/filesystem/path.hpp>

#include <exception>
#include <string>

namespace file {

class StatusFile
{
public:
    class Exception : public std::exception
    {
    public:
        Exception(const char* format, const std::string& argument);
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    explicit StatusFile(const boost::filesystem::path& path);
    virtual ~StatusFile();

    virtual std::string getStatus() = 0;

    // Hands the file's first line (without its line feed; a carriage return before it stays)
    // to setStatus. Throws Exception when the file cannot be read; the status is unchanged.
    void read();

protected:
    virtual void setStatus(const std::string& line) = 0;

private:
    boost::filesystem::path path_;
};

// Keeps the first line as text.
class SimpleStatusFile : public StatusFile
{
public:
    explicit SimpleStatusFile(const boost::filesystem::path& path);

    std::string getStatus() override;

protected:
    void setStatus(const std::string& line) override;

private:
    std::string statusText_;
};

} // namespace file
