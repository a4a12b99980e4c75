#include <dto/dto_log.h>
#include <dto/structure.h>

#include <algorithm>

namespace dto {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("DTO");
    return channel;
}

void StructureBase::print(std::ostream& os, unsigned int indent) const
{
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
