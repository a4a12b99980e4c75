#pragma once
// The facade's SIP accounts, each paired with one media-library account. Runs only on the
// executer thread (no lock); events leave through the callback-event queue.
//
// Account settings go into SIP text: a setting with CR, LF or NUL is refused, the registrar
// must be host[:port] (or empty for a local account) and the user is percent-escaped outside
// the characters of a SIP user part. The password never appears in a log line.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace nukMedia {
class CSipAccount;
class CSipAccountCB;
} // namespace nukMedia

namespace kvoMedia {

class KvoAccountInternal : public KvoAccount
{
public:
    explicit KvoAccountInternal(const KvoAccountSettings& settings)
        : KvoAccount(settings)
    {
    }
};

class AccountMgr : public KvoMediaMgr
{
public:
    AccountMgr(nukMedia::CSystem* system, nukMedia::CSipAccountCB* callback,
               IKvoMediaCbEventQueue* eventQueue);
    ~AccountMgr() override;

    bool createAccount(const KvoAccountSettings& settings, KvoAccount& account);
    bool createLocalAccount(const std::string& sipUser, KvoAccount& account);
    kvoRet registerAccount(std::int32_t accountId, std::int32_t waitSeconds);
    kvoRet unregisterAccount(std::int32_t accountId, std::int32_t parameter);
    void removeAccount(std::int32_t accountId);
    void notifyRegisterStatus(nukMedia::CSipAccount* account, std::int32_t state,
                              std::int32_t code);

    std::shared_ptr<KvoAccountInternal> findAccount(std::int32_t accountId);
    std::shared_ptr<KvoAccountInternal> findAccount(nukMedia::CSipAccount* account);
    nukMedia::CSipAccount* getSipAccount(const std::shared_ptr<KvoAccountInternal>& account);

    // Before the media stack is rebuilt: an onRegisterStateChanged with state 0 for every
    // account (the accounts go with the stack).
    void reportAllUnregistered();

private:
    struct AccountMap; // facade account <-> media-library account, unique on both sides

    nukMedia::CSipAccountCB* pCallback_;
    std::unique_ptr<AccountMap> pAccounts_;
};

} // namespace kvoMedia
