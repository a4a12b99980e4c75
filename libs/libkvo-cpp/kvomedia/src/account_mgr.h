#pragma once
// The facade's SIP accounts, each paired with one media-library account. Runs only on the
// executer thread (no lock); events leave through the callback-event queue. A registration
// that waits for its registrar's answer is waited for by the client's thread that asked for
// it (RegistrationAnswer), never by the executer: the answer comes as a notification command.
//
// Account settings go into SIP text: a setting with CR, LF or NUL is refused, the registrar
// must be host[:port] (or empty for a local account) and the user is percent-escaped outside
// the characters of a SIP user part. The password never appears in a log line.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

// The outcome of one registration, completed on the executer thread (the registrar's answer,
// or the account's end) and waited for by the caller of registerAccount on its own thread.
class RegistrationAnswer
{
public:
    // Waits at most `limit`; true, with the outcome, once it is there.
    bool waitFor(std::chrono::seconds limit, kvoRet& result);
    // The first outcome stands.
    void complete(std::int32_t code);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool completed_ = false;
    kvoRet result_;
};

class AccountMgr : public KvoMediaMgr
{
public:
    AccountMgr(nukMedia::CSystem* system, nukMedia::CSipAccountCB* callback,
               IKvoMediaCbEventQueue* eventQueue);
    ~AccountMgr() override;

    bool createAccount(const KvoAccountSettings& settings, KvoAccount& account);
    bool createLocalAccount(const std::string& sipUser, KvoAccount& account);
    // Sends the REGISTER. With a wait (and an account not registered yet) `answer` is the
    // outcome to wait for; the registrar's answer completes it (0 registered, 1 refused).
    kvoRet registerAccount(std::int32_t accountId, std::int32_t waitSeconds,
                           std::shared_ptr<RegistrationAnswer>& answer);
    // Sends the REGISTER; nobody waits for the answer.
    kvoRet registerAccount(std::int32_t accountId)
    {
        std::shared_ptr<RegistrationAnswer> none;
        return registerAccount(accountId, 0, none);
    }
    // The caller's wait for `answer` ran out: the registration failed (state 3), unless the
    // answer came meanwhile; that outcome either way.
    kvoRet registrationUnanswered(std::int32_t accountId,
                                  const std::shared_ptr<RegistrationAnswer>& answer,
                                  std::int32_t waitSeconds);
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

    // Completes (and forgets) the outcome an account's registration waits for, if any.
    void completeAnswer(std::int32_t accountId, std::int32_t code);

    nukMedia::CSipAccountCB* pCallback_;
    std::unique_ptr<AccountMap> pAccounts_;
    std::map<std::int32_t, std::shared_ptr<RegistrationAnswer>> pendingAnswers_;
};

} // namespace kvoMedia
