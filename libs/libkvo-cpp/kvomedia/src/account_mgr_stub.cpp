// Stand-in for the account manager until its implementation lands (account_mgr.cpp replaces
// this file): it keeps no accounts and refuses every operation.

#include "account_mgr.h"

namespace kvoMedia {

// The system and event queue go to the KvoMediaMgr base; the callback is only stored.
AccountMgr::AccountMgr(nukMedia::CSystem* system, nukMedia::CSipAccountCB* callback,
                       IKvoMediaCbEventQueue* eventQueue)
    : KvoMediaMgr(system, eventQueue)
    , pCallback_(callback)
{
}
AccountMgr::~AccountMgr() = default;
// Both create calls return false and leave the KvoAccount out-parameter as it was passed.
bool AccountMgr::createAccount(const KvoAccountSettings&, KvoAccount&) { return false; }
bool AccountMgr::createLocalAccount(const std::string&, KvoAccount&) { return false; }
// Register and unregister return the same code 2 for any arguments, with no other effect.
kvoRet AccountMgr::registerAccount(std::int32_t, std::int32_t) { return kvoRet{2}; }
kvoRet AccountMgr::unregisterAccount(std::int32_t, std::int32_t) { return kvoRet{2}; }
void AccountMgr::removeAccount(std::int32_t) {}
void AccountMgr::notifyRegisterStatus(nukMedia::CSipAccount*, std::int32_t, std::int32_t) {}
// Both lookups return an empty pointer, so any caller sees no account for any id or SIP account.
std::shared_ptr<KvoAccountInternal> AccountMgr::findAccount(std::int32_t) { return {}; }
std::shared_ptr<KvoAccountInternal> AccountMgr::findAccount(nukMedia::CSipAccount*) { return {}; }
nukMedia::CSipAccount* AccountMgr::getSipAccount(const std::shared_ptr<KvoAccountInternal>&)
{
    return nullptr;
}
void AccountMgr::reportAllUnregistered() {}

} // namespace kvoMedia
