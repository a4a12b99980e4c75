/*
 * Keeps a URI path as a list of non-empty segments. Construction and parse split the text on "/"
 * and drop empty pieces, so leading, trailing and doubled slashes vanish. operator/ copies the
 * left segments and appends the right ones, parsing a string operand first. wildcard builds a
 * "{name}" segment that replaceWildcard later swaps for a value, and toString joins the segments
 * again.
 */
#include <types/uri.h>

#include "types_log.h"

#include <sstream>

namespace types {

namespace {

std::string placeholder(const std::string& name)
{
    return "{" + name + "}";
}

} // namespace

Uri::Uri(const std::string& path)
{
    parse(path);
}

// A null pointer counts as the empty path and gives no segments.
Uri::Uri(const char* path)
    : Uri(std::string(path != nullptr ? path : ""))
{}

void Uri::parse(const std::string& path)
{
    segments_.clear();
    std::istringstream stream(path);
    std::string piece;
    // Doubled or outer slashes yield empty pieces here; skipping them means "/a//b/" gives only
    // "a" and "b".
    while (std::getline(stream, piece, '/')) {
        if (!piece.empty())
            segments_.push_back(piece);
    }
}

Uri Uri::operator/(const Uri& right) const
{
    Uri result(*this);
    result.segments_.insert(result.segments_.end(), right.segments_.begin(),
                            right.segments_.end());
    return result;
}

Uri Uri::operator/(const std::string& path) const
{
    return *this / Uri(path);
}

Uri Uri::operator/(const char* path) const
{
    return *this / Uri(path);
}

Uri Uri::wildcard(const std::string& name)
{
    return Uri(placeholder(name));
}

bool Uri::replaceWildcard(const std::string& name, const std::string& value)
{
    if (value.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot replace wildcard '%' with empty value!",
                name);
        return false;
    }
    // For the name "id" the segment sought is "{id}". Only the first match is replaced; later ones
    // stay for a later call.
    const std::string wanted = placeholder(name);
    for (auto& segment : segments_) {
        if (segment == wanted) {
            // The value is stored unparsed, so "x/y" stays one segment here but prints as two.
            segment = value;
            return true;
        }
    }
    return false;
}

std::string Uri::toString(bool leadingSlash) const
{
    // With no segments and a leading slash this returns "/".
    std::string out = leadingSlash ? "/" : "";
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (i > 0)
            out += '/';
        out += segments_[i];
    }
    return out;
}

} // namespace types
