#pragma once
// A version major.minor.patch, parsed from text and written back.

#include <cstdint>
#include <exception>
#include <string>

namespace types {

class Version
{
public:
    // Its text is fit for a log line as it is: the text it quotes (a version from a server
    // reply or a file) is escaped and cut by basic::forLog, so a peer's text neither forges a
    // line nor makes it long.
    class Exception : public std::exception
    {
    public:
        // `format` with its "%" replaced by `argument` escaped and cut.
        Exception(const char* format, const std::string& argument);
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    // 0.0.0
    Version();

    // Accepts exactly three groups of decimal digits separated by "." (leading zeros allowed,
    // no sign, blank, prefix or suffix), each at most 4294967295. Throws Exception ("'<text>' is
    // not a valid representation for 'Version'!", the text escaped and cut) for any other text;
    // the numbers are then unchanged.
    void parse(const std::string& text);

    // The three numbers in unsigned decimal, separated by `separator`.
    std::string toString(char separator = '.') const;

    std::uint32_t getMajor() const { return major_; }
    std::uint32_t getMinor() const { return minor_; }
    std::uint32_t getPatch() const { return patch_; }

private:
    std::uint32_t major_;
    std::uint32_t minor_;
    std::uint32_t patch_;
};

} // namespace types
