/*
 * Converts between integer types. When the value lies outside the target type's range it throws
 * IntToIntException, naming the value and the target type; otherwise it casts.
 */
#pragma once
// Range-tested conversion between whole-number types.

#include <basic/sprintf.h>

#include <exception>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace utils {

class IntToIntException : public std::exception
{
public:
    explicit IntToIntException(std::string message)
        : message_(std::move(message))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace detail {
// a < b across signedness.
template <typename A, typename B> constexpr bool lessThan(A a, B b)
{
    // When the signedness differs, a negative side is ruled out first and only then are the values
    // compared through the unsigned type. So -1 < 0u is true here, where the plain operator would
    // say false.
    if constexpr (std::is_signed_v<A> == std::is_signed_v<B>)
        return a < b;
    else if constexpr (std::is_signed_v<A>)
        return a < 0 || static_cast<std::make_unsigned_t<A>>(a) < b;
    else
        return b >= 0 && a < static_cast<std::make_unsigned_t<B>>(b);
}
} // namespace detail

// Throws IntToIntException when the value does not fit in To.
template <typename To, typename From> To intToInt(From value)
{
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>, "whole numbers only");
    // Example: intToInt<std::uint8_t>(-1) throws "too small", intToInt<std::int8_t>(200) throws
    // "too large", and intToInt<int>(200u) returns 200.
    if (detail::lessThan(value, std::numeric_limits<To>::min()))
        throw IntToIntException(basic::sprintf("Cannot convert % to %: value is too small!",
                                               value, typeid(To).name()));
    if (detail::lessThan(std::numeric_limits<To>::max(), value))
        throw IntToIntException(basic::sprintf("Cannot convert % to %: value is too large!",
                                               value, typeid(To).name()));
    return static_cast<To>(value);
}

} // namespace utils
