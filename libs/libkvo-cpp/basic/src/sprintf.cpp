/*
 * Holds the non-template half of the "%" formatter and the check reporter. The sprintf templates
 * call copyUntilPlaceholder to copy text up to each "%", then collectModifier and
 * parseOutputModifier for an optional "[...]" modifier, then applyModifier and restoreStream
 * around the one argument it affects, and sprintfTail once no argument is left. The reporter
 * builds "assert: kind (message) condition" and passes it to standard output or to the handler
 * kept in a function-local static. checkFailed then calls fatalHook and aborts, so a failed check
 * never returns.
 */
#include <basic/sprintf.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace basic {

namespace {

// Reads a run of decimal digits into an int; false when it is above MAX_MODIFIER_NUMBER.
bool readNumber(const char* begin, const char* end, int& value)
{
    // The bound is checked after each digit, so a long run such as "99999999999999999999" stops at
    // its fifth digit instead of overflowing; "4097" fails at its fourth digit.
    long long v = 0;
    for (const char* p = begin; p != end; ++p) {
        v = v * 10 + (*p - '0');
        if (v > MAX_MODIFIER_NUMBER)
            return false;
    }
    // Here v is at most MAX_MODIFIER_NUMBER, so it fits an int.
    value = static_cast<int>(v);
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool parseOutputModifier(const std::string& text, OutputModifier& out)
{
    // The grammar ([Xx]?)(\d*)\.?(\d*) matched as a whole; read by hand, which gives the same
    // groups as the leftmost-longest match (digits before an optional point are the width).
    out = OutputModifier{};
    const char* p = text.c_str();
    const char* const end = p + text.size();
    // Results go into a local and reach `out` only on success, so each failure leaves `out` at the
    // defaults. Example "X08.2": hex, width 8 with zero fill, precision 2; "1.2.3" fails because p
    // stops at the second point.
    OutputModifier parsed;
    if (p != end && (*p == 'x' || *p == 'X')) {
        parsed.hex = true;
        ++p;
    }
    const char* widthBegin = p;
    while (p != end && isDigit(*p))
        ++p;
    const char* widthEnd = p;
    if (p != end && *p == '.')
        ++p;
    const char* precisionBegin = p;
    while (p != end && isDigit(*p))
        ++p;
    const char* precisionEnd = p;
    if (p != end)
        return false;
    if (widthBegin != widthEnd) {
        if (!readNumber(widthBegin, widthEnd, parsed.width))
            return false;
        // Zero fill follows the first digit: "08" gives width 8 filled with zeros, and "8" gives
        // width 8 with the stream's fill.
        parsed.zeroFill = *widthBegin == '0';
    }
    if (precisionBegin != precisionEnd && !readNumber(precisionBegin, precisionEnd, parsed.precision))
        return false;
    out = parsed;
    return true;
}

void printBool(std::ostream& os, bool value)
{
    os << (value ? "true" : "false");
}

// A bare "%" becomes "[MISSING ARGUMENT]", so "100%" gives "100[MISSING ARGUMENT]". A following
// "[...]" is copied as plain text, because no modifier is parsed here.
void sprintfTail(std::ostream& os, const char* rest)
{
    const char* run = rest;
    for (const char* p = rest; *p != '\0'; ++p) {
        // Reading p[1] stays inside the string, since *p is not the terminator. The ++p skips the
        // "%" so it is not taken for a placeholder.
        if (*p == '\\' && p[1] == '%') {
            os.write(run, p - run);
            os << '%';
            ++p;
            run = p + 1;
        } else if (*p == '%') {
            os.write(run, p - run);
            os << "[MISSING ARGUMENT]";
            run = p + 1;
        }
    }
    const char* end = run;
    while (*end != '\0')
        ++end;
    os.write(run, end - run);
}

namespace detail {

// The "\%" rule matches sprintfTail, so text before and after the last argument is escaped alike.
Scan copyUntilPlaceholder(std::ostream& os, const char*& format)
{
    const char* run = format;
    const char* p = format;
    for (; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] == '%') {
            os.write(run, p - run);
            os << '%';
            ++p;
            run = p + 1;
        } else if (*p == '%') {
            os.write(run, p - run);
            // On "%[", format is left just past the "[" so that collectModifier starts at the
            // modifier text.
            if (p[1] == '[') {
                format = p + 2;
                return Scan::Modifier;
            }
            format = p + 1;
            return Scan::Placeholder;
        }
    }
    os.write(run, p - run);
    // On End, format rests on the terminator, and sprintfImpl then reports the remaining arguments
    // as superfluous.
    format = p;
    return Scan::End;
}

bool collectModifier(const char*& format, std::string& text)
{
    const char* p = format;
    while (*p != '\0' && *p != ']')
        ++p;
    // When the format ends first, format is moved to the terminator so nothing after it is written
    // again, and text stays untouched.
    if (*p == '\0') {
        format = p;
        return false;
    }
    text.assign(format, p);
    format = p + 1;
    return true;
}

StreamState applyModifier(std::ostream& os, const OutputModifier& modifier)
{
    // The width is not saved because restoreStream sets it to 0. Hex sets only the base field, and
    // ".2" prints 3.14159 as "3.14".
    StreamState saved{os.flags(), os.precision(), os.fill()};
    if (modifier.hex)
        os.setf(std::ios_base::hex, std::ios_base::basefield);
    if (modifier.width >= 0)
        os.width(modifier.width);
    if (modifier.zeroFill)
        os.fill('0');
    if (modifier.precision >= 0) {
        os.setf(std::ios_base::fixed, std::ios_base::floatfield);
        os.precision(modifier.precision);
    }
    return saved;
}

void restoreStream(std::ostream& os, const StreamState& state)
{
    // The fill goes back too: a zero-filled placeholder must not pad the next one with zeros.
    os.flags(state.flags);
    os.precision(state.precision);
    os.fill(state.fill);
    // The width is cleared in case an argument's output left it unused, which would otherwise pad
    // whatever is written next.
    os.width(0);
}

} // namespace detail

// ---- check reporter ----------------------------------------------------------------------

namespace {

CheckHandler& installedHandler()
{
    // Being a function-local static, the handler is built on first use, so it starts as
    // printCheckMessage before any setCheckHandler or report.
    static CheckHandler handler = printCheckMessage;
    return handler;
}

void abortHook(const char*, CheckKind, const char*, int)
{
    std::abort();
}

} // namespace

FatalHook fatalHook = abortHook;

const char* checkKindText(CheckKind kind)
{
    // Kinds start at 1, so text kind K sits at index K - 1. The range check keeps 0 and 6 (and all
    // others) away from the table; they give "unknown".
    static const char* const texts[] = {"check failed", "check valid pointer failed",
                                        "check invalid pointer failed",
                                        "check valid descriptor failed",
                                        "exit application because of fatal error"};
    if (kind >= CHECK && kind <= FATAL_EXIT)
        return texts[kind - 1];
    return "unknown";
}

void printCheckMessage(const std::string& file, unsigned int line, const std::string& text)
{
    std::cout << "[ " << file << ":" << line << " ] : " << text << std::endl;
}

void setCheckHandler(const CheckHandler& handler)
{
    // An empty handler becomes printCheckMessage, so setCheckHandler never stores an empty one.
    // The previous handler is destroyed with `fresh`.
    CheckHandler fresh = handler ? handler : CheckHandler(printCheckMessage);
    installedHandler().swap(fresh);
}

void checkFailedAndContinue(bool toStdout, CheckKind kind, const char* file, int line,
                            const char* condition, const std::string& message)
{
    // Message and condition go in as arguments, so a "%" in them prints as it is. A null condition
    // or file becomes empty text, as in ":4 assert: check valid pointer failed (m) ".
    const std::string text =
        basic::sprintf("assert: % (%) %", checkKindText(kind), message, condition ? condition : "");
    const std::string fileText = file ? file : "";
    // toStdout writes through printCheckMessage directly, whatever handler is installed.
    if (toStdout) {
        printCheckMessage(fileText, static_cast<unsigned int>(line), text);
    } else {
        const CheckHandler& handler = installedHandler();
        if (handler)
            handler(fileText, static_cast<unsigned int>(line), text);
    }
}

void checkFailed(bool toStdout, CheckKind kind, const char* file, int line, const char* condition,
                 const std::string& message)
{
    checkFailedAndContinue(toStdout, kind, file, line, condition, message);
    // This std::abort keeps the [[noreturn]] promise even when a replaced hook returns.
    fatalHook(condition, kind, file, line);
    std::abort(); // a replaced hook must not return either
}

} // namespace basic
