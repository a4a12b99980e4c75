#pragma once
// The hands-free configuration file: lines "key=value" that name new values for the switches
// and parameters of the hands-free object. Nothing is trimmed; an empty line, a line without
// "=" and a line with an empty value are skipped; the last line of a key wins.
//
// The file is read only when it is a regular file of at most 64 KiB; a line longer than 4 KiB
// is skipped. Numbers are read without the process locale.
//
// Threads: one object per load, on the audio manager's thread.

#include <log/log.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace nukMedia {
struct CHandsfreeSettings;
}

namespace kvoMedia {

class AecConfig
{
public:
    static constexpr std::size_t MAX_FILE_SIZE = 64 * 1024;
    static constexpr std::size_t MAX_LINE_LENGTH = 4 * 1024;

    AecConfig(const std::string& path, bool loadNow);
    virtual ~AecConfig();

    // Reads the file into the table (an unreadable file leaves it empty).
    void load();
    // Splits text as the file's content into the table.
    void parse(std::string_view text);

    // True when the key exists; writes whether the value is exactly "true".
    bool getBool(const std::string& key, bool& value) const;
    // True when the key exists and its value reads as a number of the type; else nothing
    // is written.
    bool getInt(const std::string& key, std::int32_t& value) const;
    bool getFloat(const std::string& key, float& value) const;

    void fillHandsfreeSettings(nukMedia::CHandsfreeSettings& settings) const;
    void logHandsfreeSettings(const nukMedia::CHandsfreeSettings& settings,
                              logging::logLvl_t level) const;

    const std::map<std::string, std::string>& values() const { return values_; }

private:
    const std::string* find(const std::string& key) const;

    std::string path_;
    std::map<std::string, std::string> values_;
};

// Number reading of the file: leading blanks, an optional sign, then the number up to the
// first character that does not belong to it. Out of range, NaN and infinity are refused.
bool parseAecInt(std::string_view text, std::int32_t& value);
bool parseAecFloat(std::string_view text, float& value);

} // namespace kvoMedia
