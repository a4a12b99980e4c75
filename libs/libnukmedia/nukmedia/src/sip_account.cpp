#include <nukmedia/sip_account.h>

#include "account_callbacks.h"
#include "account_globals.h"

#include <nukmedia/logger.h>
#include <nukmedia/system.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace nukMedia {

// ---- callback interfaces: the base versions do nothing ------------------------------------

void CSipAccountCB::onRegistrationState(CSipAccount*, int, int) {}
void CSipAccountCB::onIncomingCall(CSipAccount*, int, const std::string&, const std::string&) {}
void CSipAccountCB::onIncomingCallTerminated(CSipAccount*, int) {}
void CSipAccountCB::onMessage(CSipAccount*, const char*, std::uint32_t, const std::string&) {}
void CSipAccountCB::onBuddyState(CSipAccount*, const std::string&, int, const std::string&) {}
CSipAccountCB::~CSipAccountCB() = default;
void CSipMessageCB::onMessageStatus(CSipAccount*, int, const std::string&) {}
CSipMessageCB::~CSipMessageCB() = default;

// ---- locked id table and globals ----------------------------------------------------------

CLockedIdTable::CLockedIdTable(CLoggerInterface* logger, const std::string& name)
    : lock_(logger, CLock::SIMPLE_MUTEX, name)
{
}

bool CLockedIdTable::insert(std::int32_t id, void* value)
{
    CLockGuard guard(&lock_);
    return table_.emplace(id, value).second;
}

bool CLockedIdTable::erase(std::int32_t id)
{
    CLockGuard guard(&lock_);
    return table_.erase(id) != 0;
}

void* CLockedIdTable::find(std::int32_t id)
{
    CLockGuard guard(&lock_);
    auto found = table_.find(id);
    return found != table_.end() ? found->second : nullptr;
}

bool CLockedIdTable::findValue(void* value, std::int32_t* id) const
{
    for (const auto& entry : table_) {
        if (entry.second == value) {
            if (id != nullptr)
                *id = entry.first;
            return true;
        }
    }
    return false;
}

std::size_t CLockedIdTable::size()
{
    CLockGuard guard(&lock_);
    return table_.size();
}

AccountGlobals& accountGlobals()
{
    static AccountGlobals globals;
    return globals;
}

void createAccountGlobals(CSystem* system)
{
    AccountGlobals& g = accountGlobals();
    g.logger = system != nullptr ? system->getLogger() : nullptr;
    if (!g.accountMap)
        g.accountMap = std::make_unique<CLockedIdTable>(g.logger, "AccountMap");
    if (!g.lock)
        g.lock = std::make_unique<CLock>(g.logger, CLock::RECURSIVE_MUTEX, "GAccountLock");
}

void destroyAccountGlobals()
{
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return;
    g.lock->acquire();
    g.accountMap.reset();
    g.invites.clear();
    g.lock->release();
    g.lock.reset();
    g.logger = nullptr;
}

std::unique_ptr<sipstack::SipRequestCopy> takeIncomingInvite(int callId)
{
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return nullptr;
    CLockGuard guard(g.lock.get());
    auto found = g.invites.find(callId);
    if (found == g.invites.end())
        return nullptr;
    auto copy = std::move(found->second);
    g.invites.erase(found);
    return copy;
}

// ---- the account --------------------------------------------------------------------------

namespace {

constexpr unsigned STACK_ACCOUNT_LIMIT = 8;
constexpr std::size_t PRESENCE_NOTE_LIMIT = 1000;

// The account whose register call or callback runs on this thread, and how many of them are
// nested: an account destroyed from inside its own callback does not wait for that callback.
thread_local const void* t_busyAccount = nullptr;
thread_local int t_busyDepth = 0;

class CSipAccount_impl final : public CSipAccount
{
public:
    CSipAccount_impl(const std::string& name, CSystem* system)
        : CSipAccount(name, system)
        , system_(system)
        , logger_(system != nullptr ? system->getLogger() : nullptr)
    {
        AccountGlobals& g = accountGlobals();
        if (!g.lock || !g.accountMap)
            createAccountGlobals(system);
        CLockGuard guard(g.lock.get());
        g.logger = logger_;
        g.living.insert(this);
        ++g.alive;
    }

    ~CSipAccount_impl() override;

    bool initialise(const CSipAccountSettings& settings, CSipAccountCB* callback);

    std::uint32_t getObjectType() const override { return 4; }
    std::uint32_t getCategory() const override { return CATEGORY_SIGNALLING; }

    bool registerAccount(std::uint32_t timeoutSeconds) override;
    // The status of the registrar's last answer to this account's registration; 0 before the
    // first and once the account is unregistered.
    std::int32_t getRegistrationStatus() override { return lastStatus_.load(); }
    bool unregisterAccount() override;
    bool isRegistered() override;
    std::int32_t getLocalPort() override { return system_->getSipSettings().sipPort; }
    bool sendMessage(const std::string& to, const std::string& contentType, const char* body,
                     std::uint32_t length, CSipMessageCB* callback) override;
    bool sendTextMessage(const std::string& to, const std::string& text,
                         CSipMessageCB* callback) override
    {
        return sendMessage(to, "text/plain", text.data(), static_cast<std::uint32_t>(text.size()),
                           callback);
    }
    bool setPresence(int status, const std::string& note) override;
    bool subscribeBuddy(const std::string& uri) override;
    bool unsubscribeAllBuddies() override;
    bool unsubscribeBuddy(const std::string& uri) override;
    int getBuddyStatus(const std::string& uri, std::string* text) override;
    const CSipAccountSettings& getSettings() override { return settings_; }
    std::string getUri() const override { return uri_; }
    int getStackId() const override { return stackId_.load(); }

    // Set once at creation: read without the lock.
    CSipAccountCB* callback() const { return callback_; }
    // For the stack's callbacks, under "GAccountLock": records the registrar's answer and
    // answers the state to report.
    int recordRegistrationAnswer(int status);
    // The answer to an un-REGISTER of this account (under "GAccountLock").
    void recordUnregistrationAnswer(int stackAccountId, int status, const std::string& reason);
    static int presenceOf(const sipstack::SipBuddyInfo& info, CLoggerInterface* logger);

    // A register call or a callback of this account under way: the account is not destroyed
    // before it ended. `active()` is false once the destruction began.
    class Busy
    {
    public:
        explicit Busy(CSipAccount_impl* account)
            : account_(account)
        {
            std::lock_guard<std::mutex> guard(account_->waitMutex_);
            if (account_->closing_) {
                account_ = nullptr;
                return;
            }
            ++account_->busy_;
            previous_ = t_busyAccount;
            t_busyAccount = account_;
            ++t_busyDepth;
        }
        ~Busy()
        {
            if (account_ == nullptr)
                return;
            --t_busyDepth;
            t_busyAccount = t_busyDepth > 0 ? previous_ : nullptr;
            std::lock_guard<std::mutex> guard(account_->waitMutex_);
            --account_->busy_;
            account_->waitChanged_.notify_all();
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        bool active() const { return account_ != nullptr; }

    private:
        CSipAccount_impl* account_;
        const void* previous_ = nullptr;
    };

private:
    void enterIntoAccountMap();
    sipstack::SipStack* stack() const { return CWrapperPj::sipStack(); }

    CSystem* system_;
    CLoggerInterface* logger_;
    CSipAccountSettings settings_;
    CSipAccountCB* callback_ = nullptr;
    // Written under the account lock, read by any thread.
    std::atomic<int> stackId_{-1};
    std::string uri_;
    std::atomic<bool> local_{false};
    std::atomic<bool> registered_{false};
    // Set (under the account lock) while the account is being added to the stack and has no
    // id yet: the registrar's answer may come before `stackId_` is known.
    bool adding_ = false;
    std::atomic<std::int32_t> lastStatus_{0};
    std::map<std::string, int> buddies_;
    // The wait for the registrar's answer and the count of the
    // register calls and callbacks under way, which the destruction waits for.
    std::mutex waitMutex_;
    std::condition_variable waitChanged_;
    bool answered_ = false;
    bool closing_ = false;
    int busy_ = 0;
};

bool CSipAccount_impl::initialise(const CSipAccountSettings& settings, CSipAccountCB* callback)
{
    callback_ = callback;
    if (!CWrapperPj::isValidAddress(settings.registrar)) {
        logError(logger_, "Invalid address of the registrar: %s", settings.registrar.c_str());
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    const unsigned alive = static_cast<unsigned>(accountGlobals().alive.load());
    const std::uint32_t maxAccounts = system_->getSipSettings().maxAccounts;
    if (alive > maxAccounts) {
        logError(logger_,
                 "Can't create SIP account, only %u accounts are enabled by nukmedia user "
                 "settings",
                 maxAccounts);
        setError(ERROR_ACCOUNT_TOO_MANY);
        return false;
    }
    if (alive > STACK_ACCOUNT_LIMIT) {
        logError(logger_, "Can't create SIP account, only %u accounts are enabled by PJUSA",
                 STACK_ACCOUNT_LIMIT);
        setError(ERROR_ACCOUNT_TOO_MANY);
        return false;
    }
    settings_ = settings;
    if (settings_.mediaAddress.empty())
        settings_.mediaAddress = system_->getSipSettings().localAddress;
    if (settings_.user.empty()) {
        logError(logger_, "No id given for SIP account");
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    if (!settings_.registrar.empty()) {
        uri_ = "sip:" + settings_.user + "@" + settings_.registrar;
    } else {
        uri_ = "sip:" + settings_.user + "@" + settings_.mediaAddress;
        const int port = system_->getSipSettings().sipPort;
        if (port != 5060)
            uri_ += ":" + std::to_string(port);
    }
    if (sipstack::verifySipUri(uri_) != sipstack::SS_SUCCESS) {
        logError(logger_, "Invalid SIP URI from id: %s", uri_.c_str());
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    return true;
}

CSipAccount_impl::~CSipAccount_impl()
{
    if (stackId_ != -1) {
        logDebug(logger_, "Unsubscribing and unregistering for account %u (%s)",
                 static_cast<unsigned>(stackId_), uri_.c_str());
        unregisterAccount();
    }
    AccountGlobals& g = accountGlobals();
    CLock* lock = g.lock.get();
    if (lock != nullptr)
        lock->acquire();
    // No callback finds the account from here on.
    g.living.erase(this);
    if (--g.alive == 0)
        logDebug(logger_, "Accounts in accounts map: %u",
                 static_cast<unsigned>(g.accountMap ? g.accountMap->size() : 0));
    if (lock != nullptr)
        lock->release();
    // A register call still waiting ends now; register calls and callbacks under way end
    // before the account goes (not the ones that destroy it from inside).
    std::unique_lock<std::mutex> guard(waitMutex_);
    closing_ = true;
    waitChanged_.notify_all();
    const int own = t_busyAccount == this ? t_busyDepth : 0;
    waitChanged_.wait(guard, [&] { return busy_ <= own; });
}

void CSipAccount_impl::enterIntoAccountMap()
{
    AccountGlobals& g = accountGlobals();
    const int id = stackId_.load();
    logDebug(logger_, "Registering account %u", static_cast<unsigned>(id));
    if (!g.accountMap || !g.accountMap->insert(id, this))
        logError(logger_, "Can't register account %u", static_cast<unsigned>(id));
    logDebug(logger_, "Accounts in accounts map: %u",
             static_cast<unsigned>(g.accountMap ? g.accountMap->size() : 0));
}

bool CSipAccount_impl::registerAccount(std::uint32_t timeoutSeconds)
{
    AccountGlobals& g = accountGlobals();
    sipstack::SipStack* sip = stack();
    if (sip == nullptr || !g.lock) {
        logError(logger_, "PJSIP Wrapper is not initialised!");
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    Busy busy(this);
    if (!busy.active())
        return false;
    {
        CLockGuard guard(g.lock.get());
        if (isRegistered()) {
            logWarning(logger_,
                       "Trying to register an already registered SIP account (%s), "
                       "ignoring",
                       settings_.user.c_str());
            return true;
        }
        local_ = settings_.registrar.empty();
        if (stackId_ != -1) {
            logWarning(logger_, "Account already registered. Ignoring.");
            setError(ERROR_ACCOUNT_ALREADY_REGISTERED);
            return false;
        }
    }
    const CSipSettings& sipSettings = system_->getSipSettings();
    const int rtpPort = settings_.rtpPort != 0 ? settings_.rtpPort : sipSettings.rtpPort;
    const int rtpRange =
        settings_.rtpPortRange != 0 ? settings_.rtpPortRange : sipSettings.rtpPortRange;

    if (local_) {
        int id = -1;
        const sipstack::status_t status = sip->addLocalAccount(true, &id);
        if (status != sipstack::SS_SUCCESS) {
            logError(logger_, "Can not register local account: %u", static_cast<unsigned>(status));
            setError(ERROR_ACCOUNT_INVALID);
            return false;
        }
        {
            CLockGuard guard(g.lock.get());
            stackId_ = id;
            enterIntoAccountMap();
        }
        sipstack::SipAccountConfig config;
        if (sip->getAccountConfig(id, config) == sipstack::SS_SUCCESS) {
            config.id = uri_;
            config.regUri.clear();
            config.rtpPort = rtpPort;
            config.rtpPortRange = rtpRange;
            config.rtpPublicAddress = settings_.mediaAddress;
            config.rtpBoundAddress = settings_.mediaAddress;
            config.userData = this;
            sip->modifyAccount(id, config);
        }
        registered_ = true;
        // The callback is called without the lock, as every callback of the account.
        if (callback_ != nullptr)
            callback_->onRegistrationState(this, REGISTRATION_REGISTERED, 0);
        return true;
    }

    const std::string registrarUri = "sip:" + settings_.registrar;
    if (sipstack::verifySipUri(registrarUri) != sipstack::SS_SUCCESS) {
        logError(logger_, "Invalid SIP URI for registration server: %s", registrarUri.c_str());
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    sipstack::SipAccountConfig config;
    config.userData = this;
    config.id = uri_;
    config.regUri = registrarUri;
    config.regTimeout = static_cast<unsigned>(settings_.registrationTimeout);
    sipstack::SipCredential credential;
    credential.realm = settings_.realm;
    credential.scheme = "Digest";
    credential.userName = settings_.authUser;
    credential.password = settings_.password;
    config.credentials.push_back(credential);
    config.rtpPort = rtpPort;
    config.rtpPortRange = rtpRange;
    const std::string& media = settings_.mediaAddress;
    if (media.empty() || media == "0.0.0.0" || media == "0") {
        config.sdpNatRewrite = true;
    } else {
        config.rtpPublicAddress = media;
        config.rtpBoundAddress = media;
    }
    int id = -1;
    // Reset before the account is added, so that an early answer is not lost.
    lastStatus_.store(0);
    {
        std::lock_guard<std::mutex> guard(waitMutex_);
        answered_ = false;
    }
    // The lock is not held while adding: the stack thread takes it in its callbacks. An
    // answer that comes before the account is in the map finds it through its user data,
    // and counts as the first registration (see onRegistrationAnswer).
    {
        CLockGuard guard(g.lock.get());
        adding_ = true;
    }
    const sipstack::status_t status = sip->addAccount(config, false, &id);
    if (status != sipstack::SS_SUCCESS) {
        CLockGuard guard(g.lock.get());
        adding_ = false;
        logError(logger_, "Can not register account: %u", static_cast<unsigned>(status));
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    {
        CLockGuard guard(g.lock.get());
        adding_ = false;
        stackId_ = id;
        enterIntoAccountMap();
    }
    if (timeoutSeconds == 0)
        return true;
    // Seconds beyond what the millisecond count holds wait as long as it can.
    const std::uint64_t waitMs =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(timeoutSeconds) * 1000u, UINT32_MAX);
    bool answered = false;
    {
        std::unique_lock<std::mutex> guard(waitMutex_);
        answered = waitChanged_.wait_for(guard, std::chrono::milliseconds(waitMs),
                                         [&] { return answered_ || closing_; }) &&
                   answered_;
    }
    if (!answered) {
        logError(logger_, "No registration callback after %us", timeoutSeconds);
        setError(ERROR_ACCOUNT_REGISTRATION_TIMEOUT);
        return false;
    }
    const int answer = lastStatus_.load();
    if (answer >= 200 && answer <= 299) {
        logInfo(logger_, "Registration succeeded for account %i (%s)", stackId_.load(),
                uri_.c_str());
        return true;
    }
    logError(logger_, "Registration failed with status %i", answer);
    setError(ERROR_ACCOUNT_REGISTRATION_FAILED);
    return false;
}

int CSipAccount_impl::recordRegistrationAnswer(int status)
{
    lastStatus_.store(status);
    {
        std::lock_guard<std::mutex> guard(waitMutex_);
        answered_ = true;
        waitChanged_.notify_all();
    }
    // While the account is being added it has no stack id yet, but an answer of the
    // registrar belongs to this registration all the same: the first success is reported as
    // registered, not as renewed. A refusal (also of a refresh) leaves the account
    // unregistered, so that the next success is a registration again.
    const bool inStack = stackId_.load() != -1 || adding_;
    if (status < 200 || status > 299) {
        registered_ = false;
        return REGISTRATION_FAILED;
    }
    if (inStack && !registered_.exchange(true))
        return REGISTRATION_REGISTERED;
    return REGISTRATION_RENEWED;
}

void CSipAccount_impl::recordUnregistrationAnswer(int stackAccountId, int status,
                                                  const std::string& reason)
{
    const bool ok = status >= 200 && status <= 299;
    if (stackId_.load() == stackAccountId) {
        // Not asked for by us: the stack dropped the binding by itself, which leaves the
        // account unregistered; the registrar's answer to that is no registration answer.
        registered_ = false;
        logInfo(logger_, "Binding of account %i (%s) dropped by the SIP stack, answered %d %s",
                stackAccountId, uri_.c_str(), status, reason.c_str());
        return;
    }
    if (ok)
        logInfo(logger_, "Unregistration of %s answered %d %s", uri_.c_str(), status,
                reason.c_str());
    else
        logWarning(logger_,
                   "Unregistration of %s answered %d %s: the registrar may keep the binding "
                   "until it expires",
                   uri_.c_str(), status, reason.c_str());
}

bool CSipAccount_impl::isRegistered()
{
    // The flag follows the registrar's answers to this account's registration as the stack
    // reported them; read here rather than asked of the stack thread, which may be waiting
    // for the lock the caller holds.
    return stackId_.load() != -1 && registered_.load();
}

bool CSipAccount_impl::unregisterAccount()
{
    AccountGlobals& g = accountGlobals();
    int oldId;
    {
        CLockGuard guard(g.lock.get());
        if (stackId_ == -1) {
            logWarning(logger_, "Trying to unregister invalid account, ignoring");
            return true;
        }
        logDebug(logger_, "Unregistering account %u", static_cast<unsigned>(stackId_.load()));
        if (!g.accountMap || !g.accountMap->erase(stackId_.load()))
            logDebug(logger_, "Can't unregister account %u",
                     static_cast<unsigned>(stackId_.load()));
        logDebug(logger_, "Accounts in accounts map: %u",
                 static_cast<unsigned>(g.accountMap ? g.accountMap->size() : 0));
        oldId = stackId_.load();
        stackId_ = -1;
        registered_ = false;
        // No registration of this account stands any more: its last status goes with it.
        lastStatus_.store(0);
    }
    logDebug(logger_, "Unregistering account %u", static_cast<unsigned>(oldId));
    unsubscribeAllBuddies();
    sipstack::SipStack* sip = stack();
    const sipstack::status_t status =
        sip != nullptr ? sip->deleteAccount(oldId) : sipstack::SS_EINVALIDOP;
    if (status != sipstack::SS_SUCCESS) {
        logError(logger_, "Could not unregister account: %u", static_cast<unsigned>(status));
        setError(ERROR_ACCOUNT_UNREGISTER);
        return false;
    }
    if (callback_ != nullptr)
        callback_->onRegistrationState(this, REGISTRATION_UNREGISTERED, 0);
    return true;
}

bool CSipAccount_impl::sendMessage(const std::string& to, const std::string& contentType,
                                   const char* body, std::uint32_t length, CSipMessageCB* callback)
{
    sipstack::SipStack* sip = stack();
    const int id = stackId_.load();
    if (sip == nullptr || id == -1)
        return false;
    const std::string target = CWrapperPj::makeSipUri(to, settings_.registrar);
    const std::string text = body != nullptr ? std::string(body, length) : std::string();
    return sip->sendMessage(id, target, contentType, text, callback) == sipstack::SS_SUCCESS;
}

bool CSipAccount_impl::setPresence(int status, const std::string& note)
{
    if (status == PRESENCE_UNKNOWN || status == PRESENCE_SUBSCRIPTION_ENDED)
        return false;
    if (note.size() > PRESENCE_NOTE_LIMIT) {
        logError(logger_,
                 "Text for presence notify has length %u, only %u are allowed. Will not send "
                 "this notify!.",
                 static_cast<unsigned>(note.size()), static_cast<unsigned>(PRESENCE_NOTE_LIMIT));
        setError(ERROR_ACCOUNT_PRESENCE_TEXT);
        return false;
    }
    sipstack::SipPresence presence;
    switch (status) {
    case PRESENCE_OFFLINE:
        presence.online = false;
        presence.note = "offline";
        break;
    case PRESENCE_ONLINE:
        presence.online = true;
        presence.note = "online";
        break;
    case PRESENCE_AWAY:
        presence.online = true;
        presence.activity = sipstack::PresenceActivity::Away;
        presence.note = "away";
        break;
    case PRESENCE_BUSY:
        presence.online = true;
        presence.activity = sipstack::PresenceActivity::Busy;
        presence.note = "busy";
        break;
    default:
        logError(logger_, "Unknown state for presence: %d", status);
        return false;
    }
    if (!note.empty())
        presence.note = note;
    sipstack::SipStack* sip = stack();
    const int id = stackId_.load();
    return sip != nullptr && id != -1 &&
           sip->setOnlineStatus(id, presence) == sipstack::SS_SUCCESS;
}

bool CSipAccount_impl::subscribeBuddy(const std::string& uri)
{
    AccountGlobals& g = accountGlobals();
    logDebug(logger_, "Subscribing to buddy %s", uri.c_str());
    {
        CLockGuard guard(g.lock.get());
        if (buddies_.count(uri) != 0) {
            logWarning(logger_, "Already subscribed to %s, ignoring", uri.c_str());
            return false;
        }
    }
    sipstack::SipStack* sip = stack();
    int buddyId = -1;
    // The stack is called outside the lock: its thread takes the lock in its callbacks.
    const sipstack::status_t status =
        sip != nullptr ? sip->addBuddy(CWrapperPj::addSipScheme(uri), true, this, &buddyId)
                       : sipstack::SS_EINVALIDOP;
    if (status != sipstack::SS_SUCCESS) {
        logError(logger_, "Error in pjsua_buddy_add while adding %s: %d", uri.c_str(), status);
        return false;
    }
    CLockGuard guard(g.lock.get());
    buddies_[uri] = buddyId;
    logDebug(logger_, "Subscribed to %s", uri.c_str());
    return true;
}

bool CSipAccount_impl::unsubscribeBuddy(const std::string& uri)
{
    AccountGlobals& g = accountGlobals();
    int buddyId;
    {
        CLockGuard guard(g.lock.get());
        auto found = buddies_.find(uri);
        if (found == buddies_.end()) {
            logWarning(logger_, "Buddy %s is not subscribed to, ignoring unsubscribe request",
                       uri.c_str());
            return false;
        }
        buddyId = found->second;
        buddies_.erase(found);
        logDebug(logger_, "Removing buddy %s (%i)", uri.c_str(), buddyId);
    }
    sipstack::SipStack* sip = stack();
    sipstack::status_t status =
        sip != nullptr ? sip->subscribeBuddyPresence(buddyId, false) : sipstack::SS_EINVALIDOP;
    if (status == sipstack::SS_SUCCESS)
        status = sip->deleteBuddy(buddyId);
    if (status != sipstack::SS_SUCCESS) {
        logWarning(logger_, "Can't unsubscribe presence for %i: %i", buddyId, status);
        return false;
    }
    return true;
}

bool CSipAccount_impl::unsubscribeAllBuddies()
{
    std::vector<std::string> uris;
    {
        CLockGuard guard(accountGlobals().lock.get());
        for (const auto& entry : buddies_)
            uris.push_back(entry.first);
    }
    bool all = true;
    for (const std::string& uri : uris)
        all = unsubscribeBuddy(uri) && all;
    return all;
}

int CSipAccount_impl::presenceOf(const sipstack::SipBuddyInfo& info, CLoggerInterface* logger)
{
    switch (info.status) {
    case sipstack::BuddyStatus::Unknown:
        return PRESENCE_UNKNOWN;
    case sipstack::BuddyStatus::Offline:
        return PRESENCE_OFFLINE;
    case sipstack::BuddyStatus::Online:
        if (!info.activityKnown) {
            logWarning(logger, "Unknown rpid activity value: %d", -1);
            return PRESENCE_ONLINE;
        }
        switch (info.activity) {
        case sipstack::PresenceActivity::Away:
            return PRESENCE_AWAY;
        case sipstack::PresenceActivity::Busy:
            return PRESENCE_BUSY;
        default:
            return PRESENCE_ONLINE;
        }
    }
    logError(logger, "Unknown presence status: %d", static_cast<int>(info.status));
    return PRESENCE_UNKNOWN;
}

int CSipAccount_impl::getBuddyStatus(const std::string& uri, std::string* text)
{
    sipstack::SipStack* sip = stack();
    if (sip == nullptr)
        return PRESENCE_UNKNOWN;
    const int buddyId = sip->findBuddy(CWrapperPj::addSipScheme(uri));
    sipstack::SipBuddyInfo info;
    if (buddyId < 0 || sip->getBuddyInfo(buddyId, info) != sipstack::SS_SUCCESS)
        return PRESENCE_UNKNOWN;
    if (text != nullptr)
        *text = info.statusText;
    return presenceOf(info, logger_);
}

CSipAccount_impl* accountFor(int stackAccountId)
{
    AccountGlobals& g = accountGlobals();
    if (!g.accountMap)
        return nullptr;
    return static_cast<CSipAccount_impl*>(g.accountMap->find(stackAccountId));
}

// The account of a stack callback, called with the account lock held: null, after the given
// warning, when the library is going down or no account has that index.
CSipAccount_impl* liveAccountFor(int stackAccountId, const char* unknownWarning)
{
    AccountGlobals& g = accountGlobals();
    if (g.alive.load() <= 0)
        return nullptr;
    CSipAccount_impl* account = accountFor(stackAccountId);
    if (account == nullptr)
        logWarning(g.logger, unknownWarning, stackAccountId);
    return account;
}

} // namespace

CSipAccount* CSipAccount::create(const std::string& name, CSystem* system,
                                 const CSipAccountSettings& settings, CSipAccountCB* callback)
{
    auto* account = new CSipAccount_impl(name, system);
    if (!account->initialise(settings, callback)) {
        const std::int32_t reason = account->getError();
        delete account;
        setLastError(reason);
        return nullptr;
    }
    return account;
}

// ---- the SIP callbacks of accounts ----------------------------------------------------------

namespace accountcb {

// Every callback goes the same way: under "GAccountLock" find the account, record what the
// account keeps, copy what the call needs and mark the account busy (its destruction waits);
// then release the lock and call the user's callback.

namespace {

// The account of a stack account id, or of the user data the stack reported, when it is one
// of the accounts alive. Under "GAccountLock".
CSipAccount_impl* accountOfStack(int accountId, void* userData)
{
    AccountGlobals& g = accountGlobals();
    CSipAccount_impl* account = accountFor(accountId);
    if (account == nullptr && g.living.count(userData) != 0)
        account = static_cast<CSipAccount_impl*>(userData);
    return account;
}

} // namespace

void onRegState(int accountId, int status, const std::string&)
{
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    // Asked before taking the lock: an answer can come before the account is in the map.
    void* userData = sip != nullptr ? sip->accountUserData(accountId) : nullptr;
    CSipAccount_impl* account = nullptr;
    std::unique_ptr<CSipAccount_impl::Busy> busy;
    int state = 0;
    {
        CLockGuard guard(g.lock.get());
        logDebug(g.logger, "Account %u changing state", static_cast<unsigned>(accountId));
        if (g.alive.load() <= 0)
            return;
        account = accountOfStack(accountId, userData);
        if (account == nullptr) {
            logWarning(g.logger,
                       "Invalid Account object with index %i requested for registration change",
                       accountId);
            return;
        }
        busy = std::make_unique<CSipAccount_impl::Busy>(account);
        if (!busy->active())
            return;
        state = account->recordRegistrationAnswer(status);
    }
    if (account->callback() != nullptr)
        account->callback()->onRegistrationState(account, state, status);
}

void onUnregState(int accountId, void* userData, int status, const std::string& reason)
{
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return;
    CLockGuard guard(g.lock.get());
    if (g.living.count(userData) == 0) {
        logDebug(g.logger, "Unregistration of stack account %i answered %d", accountId, status);
        return;
    }
    static_cast<CSipAccount_impl*>(userData)->recordUnregistrationAnswer(accountId, status,
                                                                        reason);
}

void onIncomingCall(int accountId, int callId, const sipstack::SipRequestCopy& invite)
{
    AccountGlobals& g = accountGlobals();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (!g.lock || sip == nullptr)
        return;
    sipstack::SipCallInfo info;
    if (sip->getCallInfo(callId, info) != sipstack::SS_SUCCESS)
        return;
    CSipAccount_impl* account = nullptr;
    std::unique_ptr<CSipAccount_impl::Busy> busy;
    {
        CLockGuard guard(g.lock.get());
        account = liveAccountFor(
            accountId, "Account object with unknown index %i requested for incoming call");
        if (account == nullptr)
            return;
        if (account->callback() == nullptr) {
            // 487 would tell the caller it cancelled: the callee is not there.
            sip->answerCall(callId, 480);
            logWarning(g.logger,
                       "Call %u can't proceed because callback pointer is NULL, rejecting",
                       static_cast<unsigned>(callId));
            return;
        }
        auto copy = std::make_unique<sipstack::SipRequestCopy>(invite);
        logDebug(g.logger, "Setting rx data %p for call %i", static_cast<void*>(copy.get()),
                 callId);
        if (sip->setCallUserData(callId, copy.get()) != sipstack::SS_SUCCESS)
            return;
        g.invites[callId] = std::move(copy);
        if (sip->answerCall(callId, 180) != sipstack::SS_SUCCESS)
            return;
        busy = std::make_unique<CSipAccount_impl::Busy>(account);
        if (!busy->active())
            return;
    }
    account->callback()->onIncomingCall(account, callId, info.localInfo, info.remoteInfo);
}

void onCallTsxState(int callId, int status, const std::string& reason, sipstack::CallRole role)
{
    AccountGlobals& g = accountGlobals();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr)
        return;
    sipstack::SipCallInfo info;
    if (sip->getCallInfo(callId, info) != sipstack::SS_SUCCESS)
        return;
    if (!g.lock || !g.accountMap)
        return;
    CSipAccount_impl* account = nullptr;
    std::unique_ptr<CSipAccount_impl::Busy> busy;
    {
        CLockGuard guard(g.lock.get());
        account = accountFor(info.accountId);
        if (account == nullptr)
            return;
        logDebug(g.logger, "TSX state of call %i changed: %.*s (%u, %u) ", callId,
                 static_cast<int>(reason.size()), reason.c_str(), static_cast<unsigned>(status),
                 static_cast<unsigned>(info.state));
        if (status != 487)
            return;
        if (role != sipstack::CallRole::Uas) {
            logDebug(g.logger,
                     "Skipping cb_callTterminated, call will be handled in cb_disconnected");
            return;
        }
        if (account->callback() == nullptr) {
            logError(g.logger, "Could not Terminate call, because callback pointer is NULL");
            return;
        }
        busy = std::make_unique<CSipAccount_impl::Busy>(account);
        if (!busy->active())
            return;
    }
    account->callback()->onIncomingCallTerminated(account, callId);
}

void onCallState(int callId, sipstack::CallState state)
{
    if (state != sipstack::CallState::Disconnected)
        return;
    // An incoming call that ended before anyone took it over frees its INVITE copy.
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return;
    CLockGuard guard(g.lock.get());
    auto found = g.invites.find(callId);
    if (found == g.invites.end())
        return;
    logDebug(g.logger, "Releasing rx data %p for call %i", static_cast<void*>(found->second.get()),
             callId);
    if (sipstack::SipStack* sip = CWrapperPj::sipStack())
        sip->setCallUserData(callId, nullptr);
    g.invites.erase(found);
}

void onPager(int callId, int accountId, const std::string&, const std::string&,
             const std::string& contentType, const std::string& body)
{
    if (callId != -1)
        return; // messages inside a call are not delivered
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return;
    CSipAccount_impl* account = nullptr;
    std::unique_ptr<CSipAccount_impl::Busy> busy;
    {
        CLockGuard guard(g.lock.get());
        account = liveAccountFor(
            accountId, "Account object with unknown index %i requested for incoming message");
        if (account == nullptr)
            return;
        if (account->callback() == nullptr) {
            logWarning(g.logger,
                       "Received message for account with no callback pointer, ignoring");
            return;
        }
        busy = std::make_unique<CSipAccount_impl::Busy>(account);
        if (!busy->active())
            return;
    }
    account->callback()->onMessage(account, body.data(), static_cast<std::uint32_t>(body.size()),
                                   contentType);
}

void onPagerStatus(int callId, int accountId, void* userData, int status, const std::string& reason)
{
    AccountGlobals& g = accountGlobals();
    if (!g.lock)
        return;
    CSipAccount_impl* account = nullptr;
    std::unique_ptr<CSipAccount_impl::Busy> busy;
    {
        CLockGuard guard(g.lock.get());
        account = liveAccountFor(
            accountId, "Account object with unknown index %i requested for incoming message");
        if (account == nullptr)
            return;
        if (callId != -1)
            return;
        logDebug(g.logger, "Status for sending message changed: %u",
                 static_cast<unsigned>(status));
        if (userData == nullptr)
            return;
        busy = std::make_unique<CSipAccount_impl::Busy>(account);
        if (!busy->active())
            return;
    }
    static_cast<CSipMessageCB*>(userData)->onMessageStatus(account, status, reason);
}

void onIncomingSubscribe(int, const std::string& from)
{
    AccountGlobals& g = accountGlobals();
    logInfo(g.logger, "%.*s has subscribed for presence information", static_cast<int>(from.size()),
            from.c_str());
}

void onBuddyState(int buddyId)
{
    AccountGlobals& g = accountGlobals();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr || !g.lock)
        return;
    sipstack::SipBuddyInfo info;
    if (sip->getBuddyInfo(buddyId, info) != sipstack::SS_SUCCESS) {
        logError(g.logger, "Could not get info for buddy %i", buddyId);
        return;
    }
    CSipAccount_impl* account = nullptr;
    std::unique_ptr<CSipAccount_impl::Busy> busy;
    int status = PRESENCE_UNKNOWN;
    std::string text;
    {
        CLockGuard guard(g.lock.get());
        account = static_cast<CSipAccount_impl*>(info.userData);
        if (!g.accountMap || !g.accountMap->findValue(account, nullptr)) {
            logDebug(g.logger, "Account does not exist in cb_on_buddy_state");
            return;
        }
        logDebug(g.logger, "State of buddy %.*s (%d) changed to %.*s",
                 static_cast<int>(info.uri.size()), info.uri.c_str(), buddyId,
                 static_cast<int>(info.statusText.size()), info.statusText.c_str());
        if (account->callback() == nullptr)
            return;
        if (info.subState == sipstack::SubscriptionState::Active) {
            status = CSipAccount_impl::presenceOf(info, g.logger);
            text = info.statusText;
        } else if (info.subState == sipstack::SubscriptionState::Terminated) {
            status = PRESENCE_SUBSCRIPTION_ENDED;
            text = "terminated";
        } else {
            return;
        }
        busy = std::make_unique<CSipAccount_impl::Busy>(account);
        if (!busy->active())
            return;
    }
    account->callback()->onBuddyState(account, info.uri, status, text);
}

void onBuddyEvsubState(int buddyId, int event)
{
    logDebug(accountGlobals().logger, "SubState of buddy %i changed after event %u", buddyId,
             static_cast<unsigned>(event));
}

} // namespace accountcb

} // namespace nukMedia
