#pragma once
// A URI path as a list of non-empty segments, joined with "/" and filled through placeholder
// segments ("{name}") before it is written as text.

#include <string>
#include <vector>

namespace types {

class Uri
{
public:
    Uri(const std::string& path);
    Uri(const char* path);

    // Replaces all segments by those of `path`; empty pieces between "/" give no segment.
    void parse(const std::string& path);

    Uri operator/(const Uri& right) const;
    Uri operator/(const std::string& path) const;
    Uri operator/(const char* path) const;

    // The URI of the placeholder "{name}".
    static Uri wildcard(const std::string& name);

    // Replaces the first segment "{name}" by `value` (one segment, even when the value holds
    // "/"). False when there is no such segment, or, with an ERROR line, when `value` is empty.
    bool replaceWildcard(const std::string& name, const std::string& value);

    bool isEmpty() const { return segments_.empty(); }
    const std::vector<std::string>& getSegments() const { return segments_; }

    // The segments joined with "/", with a leading "/" when asked; never a trailing one.
    std::string toString(bool leadingSlash) const;

private:
    std::vector<std::string> segments_;
};

} // namespace types
