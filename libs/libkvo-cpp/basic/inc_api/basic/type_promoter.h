#pragma once
// A distinct type over a plain value: TypePromoter<int, http::status::CodeTag> and
// TypePromoter<int, SomeOtherTag> do not mix, although both hold an int. Built from and
// converted back to its value; compared and printed (also by basic::sprintf) as the value.

#include <ostream>
#include <utility>

namespace basic {

template <typename V, typename Tag>
class TypePromoter
{
public:
    using ValueType = V;

    TypePromoter() = default;
    TypePromoter(const V& value)
        : value_(value)
    {
    }
    TypePromoter(V&& value)
        : value_(std::move(value))
    {
    }

    operator const V&() const { return value_; }
    const V& get() const { return value_; }
    V& get() { return value_; }

    friend bool operator==(const TypePromoter& a, const TypePromoter& b)
    {
        return a.value_ == b.value_;
    }
    friend bool operator!=(const TypePromoter& a, const TypePromoter& b) { return !(a == b); }
    friend bool operator<(const TypePromoter& a, const TypePromoter& b)
    {
        return a.value_ < b.value_;
    }
    friend std::ostream& operator<<(std::ostream& os, const TypePromoter& p)
    {
        return os << p.value_;
    }

private:
    V value_{};
};

} // namespace basic
