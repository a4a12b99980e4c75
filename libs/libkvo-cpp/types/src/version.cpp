/*
 * Parses and prints Version numbers. parse first matches the whole text against three digit
 * groups. It then converts each group, checking for overflow, into a local array and writes the
 * fields only after all three fit, so any refused text throws Exception and leaves the old
 * numbers.
 */
#include <types/version.h>

#include "types_log.h"

#include <basic/printable.h>
#include <basic/sprintf.h>

#include <boost/regex.hpp>

#include <limits>

namespace types {

namespace {

const boost::regex& versionPattern()
{
    // regex_match must cover the whole text, so blanks, signs, prefixes and suffixes fail, and "+"
    // forbids empty groups such as "1..3".
    static const boost::regex pattern("([0-9]+)\\.([0-9]+)\\.([0-9]+)", boost::regex::extended);
    return pattern;
}

// The digits of one group as a number; false when it does not fit 32 bits.
bool toNumber(const std::string& digits, std::uint32_t& number)
{
    // The 64-bit sum is checked after every digit, so it is at most 4294967295 before each
    // multiply and cannot wrap even for long groups; e.g. "4294967296" fails at its last digit.
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    number = static_cast<std::uint32_t>(value);
    return true;
}

const char* const INVALID_TEXT = "'%' is not a valid representation for 'Version'!";

} // namespace

Version::Exception::Exception(const char* format, const std::string& argument)
    : message_(basic::sprintf(format, basic::forLog(argument)))
{}

const char* Version::Exception::what() const noexcept
{
    return message_.c_str();
}

Version::Version()
    : major_(0)
    , minor_(0)
    , patch_(0)
{}

void Version::parse(const std::string& text)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Version string: '%'", basic::forLog(text));

    boost::smatch matchResult;
    if (!boost::regex_match(text, matchResult, versionPattern()))
        throw Exception(INVALID_TEXT, text);
    // Four sub-matches: the whole text plus the three groups.
    KVO_CHECK(4 == matchResult.size(), "Unexpected result size!");

    // A local array, so a group that fails after an earlier one fits leaves all three fields
    // unchanged.
    std::uint32_t numbers[3];
    for (int group = 1; group <= 3; ++group) {
        if (!toNumber(matchResult.str(group), numbers[group - 1])) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Version number '%' of '%' is above 4294967295.",
                    basic::forLog(matchResult.str(group)), basic::forLog(text));
            throw Exception(INVALID_TEXT, text);
        }
    }
    major_ = numbers[0];
    minor_ = numbers[1];
    patch_ = numbers[2];
}

std::string Version::toString(char separator) const
{
    return std::to_string(major_) + separator + std::to_string(minor_) + separator
           + std::to_string(patch_);
}

} // namespace types
