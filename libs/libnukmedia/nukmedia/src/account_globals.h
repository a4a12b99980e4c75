#pragma once
// The account globals: the account table "AccountMap" (stack account id -> account), the
// recursive lock "GAccountLock" and the number of account objects alive. One set per
// process, made by the system or the first account and destroyed by the system.

#include <nukmedia/lock.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace sipstack {
class SipRequestCopy;
}

namespace nukMedia {

class CSystem;
class CLoggerInterface;

// An id table with its own plain lock, named after the table.
class CLockedIdTable
{
public:
    CLockedIdTable(CLoggerInterface* logger, const std::string& name);
    bool insert(std::int32_t id, void* value);
    bool erase(std::int32_t id);
    void* find(std::int32_t id);
    // Without the table's lock: for callers that hold it or "GAccountLock".
    bool findValue(void* value, std::int32_t* id) const;
    std::size_t size();

private:
    CLock lock_;
    std::map<std::int32_t, void*> table_;
};

struct AccountGlobals
{
    CLoggerInterface* logger = nullptr;
    std::unique_ptr<CLockedIdTable> accountMap;
    std::unique_ptr<CLock> lock;
    std::atomic<int> alive{0};
    // The account objects alive, under "GAccountLock": a stack account's user data is used
    // only while it names one of them (a stack account outlives its object when removing it
    // from the stack failed).
    std::set<const void*> living;
    // INVITE copies of incoming calls not yet taken over: stack call id -> copy.
    std::map<int, std::unique_ptr<sipstack::SipRequestCopy>> invites;
};

AccountGlobals& accountGlobals();
void createAccountGlobals(CSystem* system);
void destroyAccountGlobals();

} // namespace nukMedia
