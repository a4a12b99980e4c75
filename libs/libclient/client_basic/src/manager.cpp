/*
 * Keeps the provider's managers as plain pointers in the order they were added. Lookup scans the
 * list from the front and compares the exact type_info that each manager reports.
 */
#include <client_basic/manager.h>

#include <algorithm>

namespace morl2_client {
namespace bsc {

void ManagerProvider::addManager(IManager* manager)
{
    managers_.push_back(manager);
}

void ManagerProvider::removeManager(IManager* manager)
{
    auto it = std::find(managers_.begin(), managers_.end(), manager);
    if (it != managers_.end())
        managers_.erase(it);
}

IManager* ManagerProvider::findManager(const std::type_info& type) const
{
    for (IManager* manager : managers_) {
        // Null entries are skipped, and among duplicates of one type the earliest added is
        // returned.
        if (manager != nullptr && manager->getType() == type)
            return manager;
    }
    return nullptr;
}

} // namespace bsc
} // namespace morl2_client
