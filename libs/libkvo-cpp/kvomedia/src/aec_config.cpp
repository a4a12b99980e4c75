/*
 * Reads a hands-free configuration file into a key/value table and copies those values onto a
 * nukMedia::CHandsfreeSettings. load opens the file and reads all of it within the size limits.
 * parse then splits the text into lines and stores each key=value pair in values_. The getters
 * look a key up through find and convert it, with parseAecInt and parseAecFloat reading numbers
 * without the process locale. The key list macro drives both fillHandsfreeSettings and
 * logHandsfreeSettings, so a key added there is filled and logged alike, and its name must match
 * both the key text and the field name.
 */
#include "aec_config.h"

#include <kvomedia/kvomedia_types.h>

#include <nukmedia/settings.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// The keys of the file in the order they are read; the first two are the static ones.
#define KVO_AEC_DYNAMIC_KEYS(X)                                                               \
    X(vol_spk, Float)                                                                         \
    X(vol_mic, Float)                                                                         \
    X(aec_on, Bool)                                                                           \
    X(adp_on, Bool)                                                                           \
    X(aec_trackspeed, Float)                                                                  \
    X(aec_postgain, Float)                                                                    \
    X(aes_on, Bool)                                                                           \
    X(aes_nearechosupp, Float)                                                                \
    X(aes_farechosupp, Float)                                                                 \
    X(aes_nonlinechosupp, Float)                                                              \
    X(aes_reverbtime, Int)                                                                    \
    X(nr_on, Bool)                                                                            \
    X(nr_noisesupplevel, Float)                                                               \
    X(nr_noiseesttime, Float)                                                                 \
    X(nr_speechthr, Float)                                                                    \
    X(lc_on, Bool)                                                                            \
    X(lc_feedback, Float)                                                                     \
    X(lc_aecattn, Float)                                                                      \
    X(lc_maxdelay, Float)                                                                     \
    X(lc_relattn, Float)                                                                      \
    X(lc_fadeon, Bool)                                                                        \
    X(lc_faderate, Float)                                                                     \
    X(eq_mic_notch_on, Bool)                                                                  \
    X(eq_mic_weight_on, Bool)                                                                 \
    X(eq_mic_weight_freq_base, Float)                                                         \
    X(eq_mic_weight_freq_high, Float)                                                         \
    X(eq_mic_weight_gain_base, Float)                                                         \
    X(eq_mic_weight_gain_high, Float)                                                         \
    X(eq_spk_notch_on, Bool)                                                                  \
    X(eq_spk_notch_freq, Float)                                                               \
    X(eq_spk_notch_gain, Float)                                                               \
    X(eq_spk_notch_bw, Float)                                                                 \
    X(eq_spk_weight_on, Bool)                                                                 \
    X(eq_spk_weight_freq_base, Float)                                                         \
    X(eq_spk_weight_freq_high, Float)                                                         \
    X(eq_spk_weight_gain_base, Float)                                                         \
    X(eq_spk_weight_gain_high, Float)                                                         \
    X(lim_mic_on, Bool)                                                                       \
    X(lim_mic_thr, Float)                                                                     \
    X(lim_mic_relrate, Float)                                                                 \
    X(lim_spk_on, Bool)                                                                       \
    X(lim_spk_thr, Float)                                                                     \
    X(lim_spk_relrate, Float)                                                                 \
    X(comp_mic_on, Bool)                                                                      \
    X(comp_mic_ratio, Float)                                                                  \
    X(comp_mic_relrate, Float)                                                                \
    X(comp_mic_thr, Float)                                                                    \
    X(comp_spk_on, Bool)                                                                      \
    X(comp_spk_ratio, Float)                                                                  \
    X(comp_spk_relrate, Float)                                                                \
    X(comp_spk_thr, Float)                                                                    \
    X(ng_mic_on, Bool)                                                                        \
    X(ng_mic_faderate, Float)                                                                 \
    X(ng_mic_supplevel, Float)                                                                \
    X(ng_mic_thr, Float)                                                                      \
    X(ng_spk_on, Bool)                                                                        \
    X(ng_spk_faderate, Float)                                                                 \
    X(ng_spk_supplevel, Float)                                                                \
    X(ng_spk_thr, Float)                                                                      \
    X(dcf_on, Bool)                                                                           \
    X(dcf_cutoff, Float)

namespace kvoMedia {

namespace {

// The same six characters as isspace in the C locale, tested directly so the process locale has no
// say.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips leading blanks and one '+' (from_chars takes only '-'); empty when nothing is left.
std::string_view numberStart(std::string_view text)
{
    // Example: "  +5" becomes "5"; "-5" is kept for from_chars; "+-5" gives empty and so is
    // refused, since from_chars would otherwise read it as negative.
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    text.remove_prefix(i);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return {};
    }
    return text;
}

std::string toText(bool value)
{
    // Spelled the way getBool accepts it, so a logged value can be written back into the file.
    return value ? "true" : "false";
}

template <typename T> std::string toText(T value)
{
    // Used for the int fields; the bool and float overloads are exact matches and are chosen over
    // this template.
    return std::to_string(value);
}

std::string toText(float value)
{
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back to the same float,
    // independent of locale; 32 bytes hold any float in that form.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

bool parseAecInt(std::string_view text, std::int32_t& value)
{
    text = numberStart(text);
    if (text.empty())
        return false;
    std::int32_t parsed = 0;
    // from_chars stops at the first character that is not part of the number, so "12ms" gives 12;
    // a number out of range gives an error code and value stays untouched.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc())
        return false;
    value = parsed;
    return true;
}

bool parseAecFloat(std::string_view text, float& value)
{
    text = numberStart(text);
    if (text.empty())
        return false;
    float parsed = 0;
    // The general format takes both fixed and scientific text such as "1.5" or "2e-3", but not
    // hex; "inf" and "nan" parse and are then refused by isfinite, and "1e50" fails as out of
    // range for float.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed,
                                        std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

AecConfig::AecConfig(const std::string& path, bool loadNow)
    : path_(path)
{
    // With loadNow false the table stays empty until load or parse is called.
    if (loadNow)
        load();
}

AecConfig::~AecConfig() = default;

void AecConfig::load()
{
    // Opened without blocking, so that a FIFO in place of the file cannot hang the thread;
    // only a regular file is read.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // fstat on the opened descriptor checks the very file that will be read, not a path that could
    // change between the check and the open.
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to open file: '%'", path_);
        return;
    }
    // A file larger than MAX_FILE_SIZE is refused before any byte is read, leaving values_ as it
    // was.
    if (static_cast<std::uint64_t>(info.st_size) > MAX_FILE_SIZE) {
        ::close(fd);
        KVO_LOG(getLogChannel(), logging::ERROR,
                "handsfree config '%' is larger than % bytes, not read", path_, MAX_FILE_SIZE);
        return;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read broken by a signal is retried; any other error drops what was read, so parse
        // never sees part of a file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            KVO_LOG(getLogChannel(), logging::ERROR, "Failed to open file: '%'", path_);
            return;
        }
        // Zero bytes means end of file; with O_NONBLOCK a regular file still reads normally.
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MAX_FILE_SIZE) {
            // The file grew while it was read.
            ::close(fd);
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "handsfree config '%' is larger than % bytes, not read", path_,
                    MAX_FILE_SIZE);
            return;
        }
    }
    ::close(fd);
    // parse adds to values_ without clearing it, so a second load on the same object layers the
    // new file over the old keys.
    parse(text);
}

void AecConfig::parse(std::string_view text)
{
    // Counted only for the warning, starting at 1 for the first line.
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no newline left the rest is the last line, so a file without a final newline loses
        // nothing.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // A CRLF file reads like an LF file; the CR is removed before the length check.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > MAX_LINE_LENGTH) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "handsfree config '%': line % is longer than % bytes, skipped", path_,
                    lineNumber, MAX_LINE_LENGTH);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Example: "aec_on=" and "aec_on" are both skipped, and "vol_spk=0.5=x" stores key vol_spk
        // with value "0.5=x", since only the first '=' splits.
        if (equals == std::string_view::npos || equals + 1 == line.size())
            continue;
        // Keys and values keep their blanks, so "vol_spk = 0.5" stores the key "vol_spk " that no
        // getter asks for; a later line with the same key overwrites the earlier one.
        values_[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
}

const std::string* AecConfig::find(const std::string& key) const
{
    // Each miss is logged at debug level, so fillHandsfreeSettings logs one line per key the file
    // lacks.
    const auto it = values_.find(key);
    if (it == values_.end()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "key (%) not present in handsfree config", key);
        return nullptr;
    }
    return &it->second;
}

bool AecConfig::getBool(const std::string& key, bool& value) const
{
    const std::string* text = find(key);
    if (text == nullptr)
        return false;
    // Only the exact text true sets the field; "True", "1" or "yes" write false rather than leave
    // it as it was.
    value = *text == "true";
    return true;
}

bool AecConfig::getInt(const std::string& key, std::int32_t& value) const
{
    const std::string* text = find(key);
    // A key that exists with a value that does not read as a number returns false and leaves value
    // as it was.
    return text != nullptr && parseAecInt(*text, value);
}

bool AecConfig::getFloat(const std::string& key, float& value) const
{
    const std::string* text = find(key);
    return text != nullptr && parseAecFloat(*text, value);
}

void AecConfig::fillHandsfreeSettings(nukMedia::CHandsfreeSettings& settings) const
{
    // The return values are dropped: a missing or unreadable key keeps whatever the settings held
    // before.
    getBool("is_enabled", settings.is_enabled);
    getInt("aec_taillen", settings.aec_taillen);
// Each entry becomes a call such as getFloat("vol_spk", settings.vol_spk), so the kind in the list
// picks the getter and must match the field's type.
#define KVO_AEC_FILL(name, kind) get##kind(#name, settings.name);
    KVO_AEC_DYNAMIC_KEYS(KVO_AEC_FILL)
#undef KVO_AEC_FILL
}

void AecConfig::logHandsfreeSettings(const nukMedia::CHandsfreeSettings& settings,
                                     logging::logLvl_t level) const
{
    // Prints every field in the list, including those the file did not set, so the log shows the
    // settings as they ended up.
    auto& channel = getLogChannel();
    KVO_LOG(channel, level, "Static parameters:");
    KVO_LOG(channel, level, "is_enabled: '%'", toText(settings.is_enabled));
    KVO_LOG(channel, level, "aec_taillen: '%'", toText(settings.aec_taillen));
    KVO_LOG(channel, level, "");
    KVO_LOG(channel, level, "Dynamic parameters:");
#define KVO_AEC_LOG(name, kind) KVO_LOG(channel, level, #name ": '%'", toText(settings.name));
    KVO_AEC_DYNAMIC_KEYS(KVO_AEC_LOG)
#undef KVO_AEC_LOG
}

} // namespace kvoMedia
