/*
 * Small string helpers: splitting on one delimiter with optional trimming of each piece, trimming
 * outer white space, lowercasing and removing every copy of one character. Characters are
 * classified one byte at a time through the <cctype> functions.
 */
#include <utils/string_utils.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cstring>

namespace utils {

namespace {

// The cast keeps bytes above 127 from reaching std::isspace as negative values, which it does not
// accept.
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string removeCharacter(const std::string& text, char c)
{
    std::string out;
    out.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [c](char x) { return x != c; });
    return out;
}

std::vector<std::string> split(const char* text, char delimiter, bool trim)
{
    std::vector<std::string> pieces;
    // A null text splits like an empty one, into a single empty piece.
    if (text == nullptr)
        text = "";
    const char* start = text;
    for (;;) {
        const char* end = start;
        while (*end != '\0' && *end != delimiter)
            ++end;
        pieces.emplace_back(start, end);
        if (trim)
            trimInPlace(pieces.back());
        // Each delimiter ends one piece and starts the next, so "a." yields "a" and "".
        if (*end == '\0')
            break;
        start = end + 1;
    }
    return pieces;
}

std::string toLower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(const std::string& text)
{
    std::string out(text);
    trimInPlace(out);
    return out;
}

void trimInPlace(std::string& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // When the text is all white space, first ends up at the end and last at the start.
    if (first >= last) {
        text.clear();
        return;
    }
    // The tail goes first so that first, which lies before last, stays valid for the second erase.
    text.erase(last, text.end());
    text.erase(text.begin(), first);
}

} // namespace utils
