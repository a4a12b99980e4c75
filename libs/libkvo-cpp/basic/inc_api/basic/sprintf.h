#pragma once
// The "%"-placeholder formatter and the check reporter.
//
// A placeholder is a bare "%"; an optional modifier in square brackets directly after it
// asks for hexadecimal output ("x"/"X"), a field width (zero fill when it begins with "0")
// and a number of decimals in fixed notation (".N"), for that one argument only.
// "\%" writes a percent sign. The formatter never fails on a mismatch: it writes the markers
// "[MISSING ARGUMENT]", "[SUPERFLUOUS ARGUMENTS: (a)(b)]", "[INVALID OUTPUT MODIFIER]" and
// "[UNTERMINATED OUTPUT MODIFIER]" into the result instead.
//
// This is a static library that every deliverable links into itself: each shared library
// and the executable hold their own copy (with their own check handler); nothing here crosses
// a library boundary. No shared state: any number of threads may format at once.

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace basic {

struct OutputModifier
{
    bool hex = false;
    int width = -1;
    bool zeroFill = false;
    int precision = -1;
};

// The largest width or number of decimals a modifier may ask for. The stream builds a field
// on the stack, so a larger one could exhaust it.
constexpr int MAX_MODIFIER_NUMBER = 4096;

// Parses one modifier text (what stands between "%[" and "]") of the form
// ([Xx]?)(\d*)\.?(\d*), matched as a whole. False, with `out` reset to the defaults, when the
// text does not match or a number is above MAX_MODIFIER_NUMBER.
bool parseOutputModifier(const std::string& text, OutputModifier& out);

void printBool(std::ostream& os, bool value);

// Writes what is left of the format once no argument is left.
void sprintfTail(std::ostream& os, const char* rest);

namespace detail {

template <typename T, typename = void>
struct HasToString : std::false_type
{};
template <typename T>
struct HasToString<T, std::void_t<decltype(std::declval<const T&>().toString())>>
    : std::true_type
{};

// How a value is written at a placeholder.
template <typename T>
void printArgument(std::ostream& os, const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        printBool(os, value);
    } else if constexpr (HasToString<T>::value) {
        os << value.toString();
    } else {
        os << value;
    }
}

// How a value is written in the block of superfluous arguments (bool as a number).
template <typename T>
void printPlain(std::ostream& os, const T& value)
{
    if constexpr (HasToString<T>::value && !std::is_same_v<T, bool>) {
        os << value.toString();
    } else {
        os << value;
    }
}

enum class Scan { Placeholder, Modifier, End };

// Copies format text up to the next placeholder; `format` ends on the character after "%"
// (Placeholder) or after "%[" (Modifier), or at the terminating zero (End).
Scan copyUntilPlaceholder(std::ostream& os, const char*& format);

// Collects a modifier text up to "]"; `format` ends after the "]". False when the format
// ends first.
bool collectModifier(const char*& format, std::string& text);

// Applies a modifier to the stream and returns what has to be restored afterwards.
struct StreamState
{
    std::ios_base::fmtflags flags;
    std::streamsize precision;
    char fill;
};
StreamState applyModifier(std::ostream& os, const OutputModifier& modifier);
void restoreStream(std::ostream& os, const StreamState& state);

inline void printSuperfluous(std::ostream&) {}
template <typename T, typename... Rest>
void printSuperfluous(std::ostream& os, const T& first, const Rest&... rest)
{
    os << '(';
    printPlain(os, first);
    os << ')';
    printSuperfluous(os, rest...);
}

} // namespace detail

template <typename... Args>
void printSuperfluousArguments(std::ostream& os, const Args&... args)
{
    detail::printSuperfluous(os, args...);
}

template <typename T, typename... Rest>
void sprintfImpl(std::ostream& os, const char* format, const T& first, const Rest&... rest)
{
    const detail::Scan scan = detail::copyUntilPlaceholder(os, format);
    if (scan == detail::Scan::End) {
        os << "[SUPERFLUOUS ARGUMENTS: ";
        printSuperfluousArguments(os, first, rest...);
        os << ']';
        return;
    }
    if (scan == detail::Scan::Placeholder) {
        detail::printArgument(os, first);
    } else {
        std::string modifierText;
        if (!detail::collectModifier(format, modifierText)) {
            os << "[UNTERMINATED OUTPUT MODIFIER][SUPERFLUOUS ARGUMENTS: ";
            printSuperfluousArguments(os, first, rest...);
            os << ']';
            return;
        }
        OutputModifier modifier;
        if (parseOutputModifier(modifierText, modifier)) {
            const detail::StreamState saved = detail::applyModifier(os, modifier);
            detail::printArgument(os, first);
            detail::restoreStream(os, saved);
        } else {
            detail::printArgument(os, first);
            os << "[INVALID OUTPUT MODIFIER]";
        }
    }
    if constexpr (sizeof...(Rest) == 0) {
        sprintfTail(os, format);
    } else {
        sprintfImpl(os, format, rest...);
    }
}

template <typename... Args>
std::string sprintf(const char* format, const Args&... args)
{
    std::ostringstream os;
    if constexpr (sizeof...(Args) == 0) {
        sprintfTail(os, format);
    } else {
        sprintfImpl(os, format, args...);
    }
    return os.str();
}

// ---- check reporter ----------------------------------------------------------------------

enum CheckKind : unsigned {
    CHECK = 1,
    CHECK_VALID_POINTER = 2,
    CHECK_INVALID_POINTER = 3,
    CHECK_VALID_DESCRIPTOR = 4,
    FATAL_EXIT = 5,
};

using CheckHandler =
    std::function<void(const std::string& file, unsigned int line, const std::string& text)>;

using FatalHook = void (*)(const char* condition, CheckKind kind, const char* file, int line);
extern FatalHook fatalHook;

// "[ file:line ] : text" on standard output, flushed; the default handler.
void printCheckMessage(const std::string& file, unsigned int line, const std::string& text);

// Installs the handler of this deliverable; an empty one installs printCheckMessage again.
void setCheckHandler(const CheckHandler& handler);

// The kind's report text ("check failed", ..., "unknown").
const char* checkKindText(CheckKind kind);

[[noreturn]] void checkFailed(bool toStdout, CheckKind kind, const char* file, int line,
                              const char* condition, const std::string& message);

template <typename... Args>
[[noreturn]] void checkFailed(bool toStdout, CheckKind kind, const char* file, int line,
                              const char* condition, const char* format, const Args&... args)
{
    checkFailed(toStdout, kind, file, line, condition, basic::sprintf(format, args...));
}

// The report of checkFailed, written in the same form through the same handler, for a check
// whose failure comes from outside (a peer's answer, a received text): the process goes on,
// and so does the caller, after this returns.
void checkFailedAndContinue(bool toStdout, CheckKind kind, const char* file, int line,
                            const char* condition, const std::string& message);

template <typename... Args>
void checkFailedAndContinue(bool toStdout, CheckKind kind, const char* file, int line,
                            const char* condition, const char* format, const Args&... args)
{
    checkFailedAndContinue(toStdout, kind, file, line, condition, basic::sprintf(format, args...));
}

} // namespace basic

// A check of the caller's own assumption; a failed one is reported and ends the process.
#define KVO_CHECK(cond, ...)                                                                   \
    do {                                                                                       \
        if (!(cond))                                                                           \
            ::basic::checkFailed(false, ::basic::CHECK, __FILE__, __LINE__, "[" #cond "]",     \
                                 __VA_ARGS__);                                                 \
    } while (false)

#define KVO_CHECK_VALID_POINTER(ptr, ...)                                                      \
    do {                                                                                       \
        if ((ptr) == nullptr)                                                                  \
            ::basic::checkFailed(false, ::basic::CHECK_VALID_POINTER, __FILE__, __LINE__,      \
                                 "[" #ptr "!=nullptr]", __VA_ARGS__);                          \
    } while (false)

#define KVO_FATAL_EXIT(...)                                                                    \
    ::basic::checkFailed(false, ::basic::FATAL_EXIT, __FILE__, __LINE__, "", __VA_ARGS__)
