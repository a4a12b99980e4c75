#pragma once
// DTO items: a record is a tree of named items whose names are the JSON keys.
//
// Every item is either set or null, separately from its value, and carries an optional flag
// that tells the JSON reader whether the item may be missing from a JSON object. An item
// knows its kind and calls the one visitor operation that belongs to it: IDtoVisitor<1> fills
// items (JSON to DTO), IDtoVisitor<0> only reads them (DTO to JSON).
//
// Items carry no locks: one thread at a time uses a record.

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

namespace dto {

template <typename T>
class Value;
class JsonText;
class ArrayBase;
class StructureBase;

template <int K>
class IDtoVisitor
{
    // K = 0 reads items only: they arrive as const references.
    template <typename X>
    using Ref = std::conditional_t<K == 0, const X&, X&>;

public:
    virtual ~IDtoVisitor() = default;
    virtual void visitJson(Ref<JsonText> item) = 0;
    virtual void visitBool(Ref<Value<bool>> item) = 0;
    virtual void visitDouble(Ref<Value<double>> item) = 0;
    virtual void visitInt(Ref<Value<long long>> item) = 0;
    virtual void visitString(Ref<Value<std::string>> item) = 0;
    virtual void visitArray(Ref<ArrayBase> item) = 0;
    virtual void visitStructure(Ref<StructureBase> item) = 0;
};

class Item
{
public:
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    virtual ~Item() = default;

    virtual bool isNull() const = 0;
    virtual void setNull() = 0;
    // A readable dump; `indent` is a count of blanks.
    virtual void print(std::ostream& os, unsigned int indent) const = 0;
    virtual void accept(IDtoVisitor<1>& visitor) = 0;
    virtual void accept(IDtoVisitor<0>& visitor) const = 0;
    // A deep copy of the same dynamic type, with the name, the null state and the flag.
    virtual std::unique_ptr<Item> clone() const = 0;

    std::string getName() const { return name_; }
    // The name without a copy, for the translators' hot paths.
    const std::string& nameRef() const noexcept { return name_; }
    bool isOptional() const { return optional_; }

protected:
    explicit Item(const std::string& name, bool optional = false)
        : name_(name)
        , optional_(optional)
    {
    }

    // Takes over the value of `other`, an item of the same type at the same place of a
    // record of the same type (used by the structure's copy assignment).
    virtual void assignFrom(const Item& other) = 0;
    friend class StructureBase;

private:
    std::string name_;
    bool optional_;
};

} // namespace dto
