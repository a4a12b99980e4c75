#include <mqtt_client/topic.h>

#include <cstddef>
#include <cstdint>

namespace mqtt_client {

namespace {

constexpr std::size_t MAX_TOPIC_BYTES = 65535;

// Decodes the code point at `at` and moves `at` past it; false for anything a broker refuses
// as a topic character.
bool nextCodePoint(const std::string& text, std::size_t& at, std::uint32_t& codePoint)
{
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return false; // a continuation byte or 0xF8..0xFF as lead
    }
    if (text.size() - at < length)
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    if (value <= 0x1F || (value >= 0x7F && value <= 0x9F))
        return false;
    if ((value >= 0xFDD0 && value <= 0xFDEF) || (value & 0xFFFE) == 0xFFFE)
        return false;
    at += length;
    codePoint = value;
    return true;
}

bool isValidText(const std::string& text)
{
    if (text.empty() || text.size() > MAX_TOPIC_BYTES)
        return false;
    std::size_t at = 0;
    std::uint32_t codePoint = 0;
    while (at < text.size()) {
        if (!nextCodePoint(text, at, codePoint))
            return false;
    }
    return true;
}

// Wildcards only as whole levels, '#' only last; `allowWildcards` false refuses them all.
bool hasValidLevels(const std::string& text, bool allowWildcards)
{
    std::size_t levelStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/') {
            levelStart = i + 1;
            continue;
        }
        if (c != '+' && c != '#')
            continue;
        if (!allowWildcards)
            return false;
        const bool wholeLevel =
            i == levelStart && (i + 1 == text.size() || text[i + 1] == '/');
        if (!wholeLevel)
            return false;
        if (c == '#' && i + 1 != text.size())
            return false;
    }
    return true;
}

} // namespace

bool isValidTopicLevel(const std::string& level)
{
    if (!isValidText(level))
        return false;
    return level.find_first_of("/+#") == std::string::npos;
}

bool isValidTopicFilter(const std::string& filter)
{
    return isValidText(filter) && hasValidLevels(filter, true);
}

bool isValidTopicName(const std::string& topic)
{
    return isValidText(topic) && hasValidLevels(topic, false);
}

} // namespace mqtt_client
