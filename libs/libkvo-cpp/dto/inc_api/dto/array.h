#pragma once
// A JSON array of records: owned elements in order and a null flag.

#include <dto/item.h>

#include <memory>
#include <string>
#include <vector>

namespace dto {

class ArrayBase : public Item
{
public:
    using Item::Item;

    // The elements in order; the array keeps owning them.
    virtual std::vector<Item*> getItems() const = 0;
    // Appends a new default element and returns it.
    virtual Item* addNewItem() = 0;
    // Removes every element (the JSON reader starts from an empty array).
    virtual void clearItems() = 0;

    void accept(IDtoVisitor<1>& visitor) override { visitor.visitArray(*this); }
    void accept(IDtoVisitor<0>& visitor) const override { visitor.visitArray(*this); }
};

template <typename T>
class Array : public ArrayBase
{
public:
    explicit Array(const std::string& name, const bool& optional = false)
        : ArrayBase(name, optional)
    {
    }

    const std::vector<std::unique_ptr<T>>& getElements() const { return elements_; }

    // Appends a default T (it carries T's default name) assigned from `element`.
    T* add(const T& element)
    {
        auto added = std::make_unique<T>();
        *added = element;
        elements_.push_back(std::move(added));
        return elements_.back().get();
    }

    Item* addNewItem() override
    {
        elements_.push_back(std::make_unique<T>());
        return elements_.back().get();
    }

    std::vector<Item*> getItems() const override
    {
        std::vector<Item*> items;
        items.reserve(elements_.size());
        for (const auto& element : elements_)
            items.push_back(element.get());
        return items;
    }

    void clearItems() override { elements_.clear(); }

    // Replaces the elements by clones of the other's; the null and optional flags stay.
    Array& operator=(const Array& other)
    {
        if (this == &other)
            return *this;
        elements_.clear();
        elements_.reserve(other.elements_.size());
        for (const auto& element : other.elements_)
            elements_.push_back(cloneElement(*element));
        return *this;
    }

    bool isNull() const override { return null_; }
    // For good: no operation clears the flag again. The elements stay.
    void setNull() override { null_ = true; }

    void print(std::ostream& os, unsigned int indent) const override
    {
        const std::string blanks(indent, ' ');
        os << blanks << "Array " << getName() << " [\n";
        for (const auto& element : elements_) {
            element->print(os, indent + 1);
            os << ",\n";
        }
        os << blanks << ']';
    }

    std::unique_ptr<Item> clone() const override
    {
        auto copy = std::make_unique<Array>(getName(), isOptional());
        *copy = *this;
        if (null_)
            copy->setNull();
        return copy;
    }

protected:
    void assignFrom(const Item& other) override { *this = static_cast<const Array&>(other); }

private:
    // An element's clone always has the element's type.
    static std::unique_ptr<T> cloneElement(const T& element)
    {
        return std::unique_ptr<T>(static_cast<T*>(element.clone().release()));
    }

    bool null_ = false;
    std::vector<std::unique_ptr<T>> elements_;
};

} // namespace dto
