#pragma once
// A stored client configuration in named sections, and the managers that keep one of them.
//
// A consumer registers with the configuration manager, which asks it to load or save its
// section; the consumer reads and writes the section through the manager. The desktop client
// has no store: it gives no configuration manager, and the consumers never register.

#include <string>

namespace dto {
class StructureBase;
class ArrayBase;
} // namespace dto

namespace morl2_client {
namespace gui_base {

// A manager that keeps one section of the stored configuration. Both operations only queue
// the manager's own save or load.
class IConfigurationConsumer
{
public:
    virtual ~IConfigurationConsumer() = default;
    virtual void saveConfig() = 0;
    virtual void loadConfig() = 0;
};

class IConfigManager
{
public:
    virtual ~IConfigManager() = default;
    virtual void addConsumer(IConfigurationConsumer* consumer) = 0;
    virtual void removeConsumer(IConfigurationConsumer* consumer) = 0;
    // Fills `section` (named by the record's own name) from the store; false when the store
    // has no such section or it does not fit the record.
    virtual bool readSection(dto::StructureBase& section) = 0;
    virtual bool writeSection(const dto::StructureBase& section) = 0;
    virtual bool readArraySection(dto::ArrayBase& section) = 0;
    virtual bool writeArraySection(const dto::ArrayBase& section) = 0;
};

} // namespace gui_base
} // namespace morl2_client
