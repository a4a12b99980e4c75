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

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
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

// Ends a member of a structure: one made in the structure's member block (see
// StructureBase::Layout) is destroyed in place, for the block is freed as a whole; any other
// was allocated on its own and is deleted.
class MemberDeleter
{
public:
    MemberDeleter() = default;
    explicit MemberDeleter(bool inBlock)
        : inBlock_(inBlock)
    {
    }
    void operator()(Item* member) const
    {
        if (inBlock_)
            member->~Item();
        else
            delete member;
    }
    bool inBlock() const { return inBlock_; }

private:
    bool inBlock_ = false;
};

using MemberHandle = std::unique_ptr<Item, MemberDeleter>;

class StructureBase : public Item
{
public:
    explicit StructureBase(const std::string& name, const bool& optional = false)
        : StructureBase(name, optional, nullptr)
    {
    }
    ~StructureBase() override;

    // Constructs M with (name, args...), appends it as the last member and returns it.
    template <typename M, typename... Args>
    M* addMember(const std::string& name, Args&&... args)
    {
        // The appended item is the M just made, so no run-time type test is needed.
        if (void* storage = takeRoom(sizeof(M), alignof(M))) {
            M* added = new (storage) M(name, std::forward<Args>(args)...);
            adoptPlaced(added);
            return added;
        }
        MemberHandle member(new M(name, std::forward<Args>(args)...));
        M* added = static_cast<M*>(member.get());
        members_.push_back(std::move(member));
        return added;
    }
    template <typename M, typename... Args>
    M* addMember(const char* name, Args&&... args)
    {
        return addMember<M>(std::string(name), std::forward<Args>(args)...);
    }

    // In registration order, which is the key order of written JSON.
    const std::vector<MemberHandle>& getMembers() const { return members_; }

    bool isNull() const override { return null_; }
    // For good: no operation clears the flag again. The members keep their values.
    void setNull() override { null_ = true; }

    void print(std::ostream& os, unsigned int indent) const override;
    void accept(IDtoVisitor<1>& visitor) override;
    void accept(IDtoVisitor<0>& visitor) const override;

protected:
    // What a record type has learnt from its earlier instances: how many members they
    // register and how many bytes those take side by side. A new instance reserves the list
    // and one block for all its members at once instead of one heap allocation per member.
    struct Layout
    {
        std::atomic<std::size_t> count{0};
        std::atomic<std::size_t> bytes{0};
    };

    StructureBase(const std::string& name, bool optional, Layout* layout);

    // The copy assignment of records: a null source makes this null (a set flag is never
    // cleared), then each member takes the value of the same member of `other`.
    void assignStructure(const StructureBase& other);
    void assignFrom(const Item& other) override
    {
        assignStructure(static_cast<const StructureBase&>(other));
    }

private:
    static constexpr std::size_t TYPICAL_MEMBER_COUNT = 8;

    // Room for the next member in the block, or null when it has to go on the heap.
    void* takeRoom(std::size_t size, std::size_t alignment);
    // Appends a member made in the block; destroys it when the list cannot grow.
    void adoptPlaced(Item* member);

    // Declared before the list, so that it is freed after the list has ended its members.
    struct BlockRelease
    {
        void operator()(unsigned char* block) const { ::operator delete(block); }
    };
    std::unique_ptr<unsigned char, BlockRelease> blockOwner_;
    std::vector<MemberHandle> members_;
    Layout* layout_;
    // Holds the members made in it, whose handles end them in place.
    unsigned char* block_ = nullptr;
    std::size_t blockSize_ = 0;
    // Bytes the members registered so far take side by side, wherever they were made.
    std::size_t laidOut_ = 0;
    bool null_ = false;
};

template <typename T>
class Structure : public StructureBase
{
public:
    explicit Structure(const std::string& name, const bool& optional = false)
        : StructureBase(name, optional, &layout_)
    {
    }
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

private:
    inline static Layout layout_;
};

} // namespace dto
