#pragma once
// A 16-byte UUID value with three text forms. The server's identifiers (call ids, door image
// ids, journal entries) travel in the dashed form.

#include <array>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

namespace types {

class CompactUuid
{
public:
    enum Representation {
        BYTES = 0,      // 16 characters whose codes are the bytes
        HEX = 1,        // 32 lower-case hexadecimal digits
        HEX_DASHED = 2, // 8-4-4-4-12 digits separated by "-"
    };

    // Its text is fit for a log line as it is: the text it quotes (an identifier from a server
    // reply) is escaped and cut by basic::forLog, so a peer's text neither forges a line nor
    // makes it long.
    class Exception : public std::exception
    {
    public:
        // `format` with its "%" replaced by `argument` escaped and cut.
        Exception(const char* format, const std::string& argument);
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    using Bytes = std::array<std::uint8_t, 16>;

    // The nil identifier (all bytes 0).
    CompactUuid();

    // Replaces the bytes by those of `text` in the given form. Throws Exception ("'<text>' is no
    // valid representation of a CompactUuid!", the text escaped and cut) when the text is not
    // valid in that form; the bytes are then unchanged. Hexadecimal digits may be upper or
    // lower case.
    void fromString(const std::string& text, Representation representation);
    std::string toString(Representation representation) const;

    const Bytes& bytes() const { return bytes_; }

    bool operator==(const CompactUuid& other) const { return bytes_ == other.bytes_; }
    bool operator!=(const CompactUuid& other) const { return bytes_ != other.bytes_; }
    // Lexicographic order of the bytes as unsigned values.
    friend bool operator<(const CompactUuid& a, const CompactUuid& b)
    {
        return a.bytes_ < b.bytes_;
    }

private:
    Bytes bytes_;
};

// Writes the dashed form.
std::ostream& operator<<(std::ostream& os, const CompactUuid& uuid);

} // namespace types
