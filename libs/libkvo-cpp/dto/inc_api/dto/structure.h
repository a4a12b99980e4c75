#pragma once
// A JSON object: an ordered list of owned member items and a null flag.
//
// A record type T derives from Structure<T>. Its constructor takes (name = the record's
// default name, optional = false), passes both on and registers each member with addMember in
// the order in which its keys are to be written, keeping the returned handle:
//
//     class Volume : public dto::Structure<Volume>
//     {
//     public:
//         explicit Volume(const std::string& name = "volumesElement", const bool& optional = false)
//             : Structure(name, optional)
//             , type(addMember<dto::Value<std::string>>("type"))
//             , value(addMember<dto::Value<long long>>("value"))
//         {}
//         dto::MemberPtr<dto::Value<std::string>> type;
//         dto::MemberPtr<dto::Value<long long>> value;
//     };
//
// The copy assignment of Structure<T> does the member-wise assignment, so a record needs no
// operator= of its own as long as its handles are MemberPtr (whose assignment keeps pointing
// at the record's own member). A record that keeps raw member pointers must define
// `T& operator=(const T& other)` that calls `Structure<T>::operator=(other)` and leaves its
// pointers alone.

#include <dto/item.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dto {

// A non-owning handle on a member of the record that holds it. Copy assignment does nothing:
// after a record assignment each record still addresses its own members.
template <typename M>
class MemberPtr
{
public:
    MemberPtr(M* member)
        : member_(member)
    {
    }
    MemberPtr(const MemberPtr&) = delete;
    MemberPtr& operator=(const MemberPtr&) { return *this; }

    M* operator->() const { return member_; }
    M& operator*() const { return *member_; }
    M* get() const { return member_; }

private:
    M* member_;
};

class StructureBase : public Item
{
public:
    explicit StructureBase(const std::string& name, const bool& optional = false)
        : Item(name, optional)
    {
        // Room for the members of a typical record in one allocation.
        members_.reserve(TYPICAL_MEMBER_COUNT);
    }

    // Constructs M with (name, args...), appends it as the last member and returns it.
    template <typename M, typename... Args>
    M* addMember(const std::string& name, Args&&... args)
    {
        members_.push_back(std::make_unique<M>(name, std::forward<Args>(args)...));
        return dynamic_cast<M*>(members_.back().get());
    }
    template <typename M, typename... Args>
    M* addMember(const char* name, Args&&... args)
    {
        return addMember<M>(std::string(name), std::forward<Args>(args)...);
    }

    // In registration order, which is the key order of written JSON.
    const std::vector<std::unique_ptr<Item>>& getMembers() const { return members_; }

    bool isNull() const override { return null_; }
    // For good: no operation clears the flag again. The members keep their values.
    void setNull() override { null_ = true; }

    void print(std::ostream& os, unsigned int indent) const override;
    void accept(IDtoVisitor<1>& visitor) override;
    void accept(IDtoVisitor<0>& visitor) const override;

protected:
    // The copy assignment of records: a null source makes this null (a set flag is never
    // cleared), then each member takes the value of the same member of `other`.
    void assignStructure(const StructureBase& other);
    void assignFrom(const Item& other) override
    {
        assignStructure(static_cast<const StructureBase&>(other));
    }

private:
    static constexpr std::size_t TYPICAL_MEMBER_COUNT = 8;

    std::vector<std::unique_ptr<Item>> members_;
    bool null_ = false;
};

template <typename T>
class Structure : public StructureBase
{
public:
    using StructureBase::StructureBase;
    Structure(const Structure&) = delete;

    Structure& operator=(const Structure& other)
    {
        if (this != &other)
            assignStructure(other);
        return *this;
    }

    // A new T with the same name (its constructor registers fresh members), assigned from
    // this one; null when this is null; the optional flag copied.
    std::unique_ptr<Item> clone() const override
    {
        auto copy = std::make_unique<T>(getName(), isOptional());
        copy->assignStructure(*this);
        if (isNull())
            copy->setNull();
        return copy;
    }
};

} // namespace dto
