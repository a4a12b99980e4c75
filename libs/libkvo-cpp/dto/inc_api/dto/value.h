#pragma once
// A scalar item: T is std::string, long long, bool or double; and JsonText, a text item that
// holds JSON. A value is set, to T(), from construction on.

#include <dto/item.h>

#include <boost/optional.hpp>

#include <type_traits>
#include <utility>

namespace dto {

template <typename T>
class Value : public Item
{
public:
    explicit Value(const std::string& name)
        : Item(name, false)
        , value_(T())
    {
    }
    // (name, bool): the bool is the optional flag, also for Value<bool>.
    template <typename B, std::enable_if_t<std::is_same<B, bool>::value, int> = 0>
    Value(const std::string& name, const B& optional)
        : Item(name, optional)
        , value_(T())
    {
    }
    template <typename V, std::enable_if_t<!std::is_same<std::decay_t<V>, bool>::value &&
                                               std::is_convertible<const V&, T>::value,
                                           int> = 0>
    Value(const std::string& name, const V& value, const bool& optional = false)
        : Item(name, optional)
        , value_(T(value))
    {
    }
    Value(const std::string& name, const T& value, const bool& optional)
        : Item(name, optional)
        , value_(value)
    {
    }

    Value& operator=(const T& v)
    {
        value_ = v;
        set_ = true;
        return *this;
    }
    Value& operator=(T&& v)
    {
        value_ = std::move(v);
        set_ = true;
        return *this;
    }
    // Copies the value and the set or null state; name and flag stay.
    Value& operator=(const Value& other)
    {
        if (this != &other) {
            value_ = other.value_;
            set_ = other.set_;
        }
        return *this;
    }

    // The value, or T() when null.
    T value() const { return value_; }
    boost::optional<T> getOptional() const
    {
        return set_ ? boost::optional<T>(value_) : boost::optional<T>();
    }
    // What value() gives, without a copy.
    const T& valueRef() const noexcept { return value_; }

    bool isNull() const override { return !set_; }
    void setNull() override
    {
        value_ = T();
        set_ = false;
    }

    void print(std::ostream& os, unsigned int indent) const override
    {
        os << std::string(indent, ' ') << "Value " << getName() << ':';
        if (set_)
            os << value_;
        else
            os << "(NULL)";
    }

    void accept(IDtoVisitor<1>& visitor) override { visit(visitor, *this); }
    void accept(IDtoVisitor<0>& visitor) const override { visit(visitor, *this); }

    std::unique_ptr<Item> clone() const override
    {
        auto copy = std::make_unique<Value>(getName(), T(), isOptional());
        *copy = *this;
        return copy;
    }

protected:
    void assignFrom(const Item& other) override { *this = static_cast<const Value&>(other); }

private:
    template <typename Visitor, typename Self>
    static void visit(Visitor& visitor, Self& self)
    {
        if constexpr (std::is_same<T, std::string>::value)
            visitor.visitString(self);
        else if constexpr (std::is_same<T, long long>::value)
            visitor.visitInt(self);
        else if constexpr (std::is_same<T, bool>::value)
            visitor.visitBool(self);
        else if constexpr (std::is_same<T, double>::value)
            visitor.visitDouble(self);
        else
            static_assert(!sizeof(T), "dto::Value holds std::string, long long, bool or double");
    }

    // Set or null, first, so that it fills the room the base leaves after its own flag.
    bool set_ = true;
    // T() whenever the item is null, so that value() needs no test.
    T value_;
};

// A text that holds JSON: written into a document as the JSON it holds (null when empty),
// read from any JSON value as that value's compact text.
class JsonText : public Value<std::string>
{
public:
    using Value<std::string>::Value;
    using Value<std::string>::operator=;
    JsonText& operator=(const JsonText& other)
    {
        Value<std::string>::operator=(other);
        return *this;
    }

    void accept(IDtoVisitor<1>& visitor) override { visitor.visitJson(*this); }
    void accept(IDtoVisitor<0>& visitor) const override { visitor.visitJson(*this); }

    std::unique_ptr<Item> clone() const override
    {
        auto copy = std::make_unique<JsonText>(getName(), std::string(), isOptional());
        *copy = *this;
        return copy;
    }
};

} // namespace dto
