/*
 * Holds the shared parts of a structure item: its log channel, its member list and one memory
 * block in which members can be built. Instances given the same Layout share its atomic counters,
 * which keep the largest member count and byte size any of them took. A new instance reserves that
 * many member slots and allocates a block of that size up front. takeRoom hands out aligned room
 * in the block and raises the counters, returning nullptr where the room does not fit. adoptPlaced
 * stores a member built there under a handle marked as in the block.
 */
#include <dto/dto_log.h>
#include <dto/structure.h>

#include <algorithm>

namespace dto {

// A function-local static, made on first use and shared by every caller.
logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("DTO");
    return channel;
}

StructureBase::StructureBase(const std::string& name, bool optional, Layout* layout)
    : Item(name, optional)
    , layout_(layout)
{
    // With no layout, or nothing learnt yet, the reservation falls back to TYPICAL_MEMBER_COUNT
    // and no block is made, so takeRoom then refuses all room.
    std::size_t count = TYPICAL_MEMBER_COUNT;
    if (layout_ != nullptr) {
        if (const std::size_t learnt = layout_->count.load(std::memory_order_relaxed))
            count = learnt;
        blockSize_ = layout_->bytes.load(std::memory_order_relaxed);
        if (blockSize_ != 0) {
            blockOwner_.reset(static_cast<unsigned char*>(::operator new(blockSize_)));
            block_ = blockOwner_.get();
        }
    }
    members_.reserve(count);
}

// The members end through their handles; the block is freed after them.
StructureBase::~StructureBase() = default;

void* StructureBase::takeRoom(std::size_t size, std::size_t alignment)
{
    // Rounds up to the next multiple of alignment, which must not be zero: with laidOut_ 12 and
    // alignment 8, offset is 16 and laidOut_ becomes 16 plus size.
    const std::size_t offset = (laidOut_ + alignment - 1) / alignment * alignment;
    // laidOut_ grows even when the room is refused below, so the Layout still learns the full size
    // for later instances.
    laidOut_ = offset + size;
    if (layout_ != nullptr) {
        if (laidOut_ > layout_->bytes.load(std::memory_order_relaxed))
            layout_->bytes.store(laidOut_, std::memory_order_relaxed);
        // The +1 counts the member this room is for, which is not in members_ yet.
        const std::size_t count = members_.size() + 1;
        if (count > layout_->count.load(std::memory_order_relaxed))
            layout_->count.store(count, std::memory_order_relaxed);
    }
    // The block comes from operator new, aligned for any fundamental type.
    if (block_ == nullptr || laidOut_ > blockSize_ || alignment > alignof(std::max_align_t))
        return nullptr;
    return block_ + offset;
}

void StructureBase::adoptPlaced(Item* member)
{
    // The true flag marks the member as made in the block, so its handle ends it the way a block
    // member needs rather than as an own allocation.
    MemberHandle handle(member, MemberDeleter(true));
    members_.push_back(std::move(handle));
}

void StructureBase::print(std::ostream& os, unsigned int indent) const
{
    // One blank per level of nesting; every member, the last included, is followed by a comma and
    // a newline.
    const std::string blanks(indent, ' ');
    os << blanks << "Structure " << getName() << " {\n";
    for (const auto& member : members_) {
        member->print(os, indent + 1);
        os << ",\n";
    }
    os << blanks << '}';
}

void StructureBase::accept(IDtoVisitor<1>& visitor)
{
    visitor.visitStructure(*this);
}

void StructureBase::accept(IDtoVisitor<0>& visitor) const
{
    visitor.visitStructure(*this);
}

// Members are copied pairwise by position up to the shorter list. A null source makes this null,
// but a non-null source never clears the flag.
void StructureBase::assignStructure(const StructureBase& other)
{
    if (this == &other)
        return;
    if (other.isNull())
        setNull();
    const std::size_t count = std::min(members_.size(), other.members_.size());
    for (std::size_t i = 0; i < count; ++i)
        members_[i]->assignFrom(*other.members_[i]);
}

} // namespace dto
