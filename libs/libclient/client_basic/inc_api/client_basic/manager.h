#pragma once
// Managers of the client and the list through which the command sinks find them.

#include <typeinfo>
#include <vector>

namespace morl2_client {
namespace bsc {

class IManager
{
public:
    virtual ~IManager() = default;
    // The manager's own class: the provider finds a manager by it, exactly (a derived class
    // reports itself, not its base).
    virtual const std::type_info& getType() const = 0;
};

// An ordered list of managers, not owned. Filled before the threads that look managers up
// start, emptied after they stop: it takes no lock.
class ManagerProvider
{
public:
    void addManager(IManager* manager);
    // Removes the first entry equal to `manager`; nothing when there is none.
    void removeManager(IManager* manager);

    // The first manager whose reported type is exactly T, or null.
    template <typename T>
    T* getManager() const
    {
        IManager* found = findManager(typeid(T));
        return found != nullptr ? dynamic_cast<T*>(found) : nullptr;
    }

    const std::vector<IManager*>& managers() const { return managers_; }

private:
    IManager* findManager(const std::type_info& type) const;

    std::vector<IManager*> managers_;
};

} // namespace bsc
} // namespace morl2_client
