/*
 * Holds a one-shot contact answer that one thread sets and others wait for with a time bound.
 * findContactQueued fills it at once from the blocking findContact.
 */
#include <client_core/i_server_requests.h>

namespace morl2_client {
namespace core {

// Only the first answer counts; later calls return without notifying.
void ContactLookup::complete(bool found, const std::string& displayName)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (answered_)
            return;
        answered_ = true;
        found_ = found;
        displayName_ = displayName;
    }
    done_.notify_all();
}

// On timeout this returns false and leaves both outputs untouched. displayName is written only
// when the contact was found.
bool ContactLookup::waitFor(std::chrono::milliseconds bound, bool& found,
                            std::string& displayName)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, bound, [this] { return answered_; }))
        return false;
    found = found_;
    if (found_)
        displayName = displayName_;
    return true;
}

ContactLookupPtr IServerRequests::findContactQueued(const std::string& callNumber)
{
    auto lookup = std::make_shared<ContactLookup>();
    std::string displayName;
    bool found = false;
    findContact(callNumber, displayName, found);
    lookup->complete(found, displayName);
    return lookup;
}

} // namespace core
} // namespace morl2_client
