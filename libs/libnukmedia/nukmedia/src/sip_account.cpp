/*
 * Manages SIP accounts over a SIP stack whose account table, buddy lists and callbacks are handled
 * on one stack thread, reached through runOnStack and handToStack jobs. Each account object gets a
 * token that travels as the user data of its stack account and its buddies; callbacks map a stack
 * account id or that token back to an object through the table. Registration adds the stack
 * account and its table record in one job, then waits on a condition variable until onRegState
 * reports the registrar's answer through recordRegistrationAnswer. createAccountGlobals must open
 * the table before any account can register, and destroyAccountGlobals closes and empties it.
 * Destroying an account unregisters it, removes its record on the stack thread and waits for any
 * register call still running.
 */
#include <nukmedia/sip_account.h>

#include "account_callbacks.h"
#include "account_globals.h"
#include "call_callbacks.h"
#include "stack_jobs.h"

#include <nukmedia/logger.h>
#include <nukmedia/system.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace nukMedia {

// ---- callback interfaces: the base versions do nothing ------------------------------------

void CSipAccountCB::onRegistrationState(CSipAccount*, int, int) {}
void CSipAccountCB::onIncomingCall(CSipAccount*, int, std::uint64_t, const std::string&,
                                   const std::string&)
{
}
void CSipAccountCB::onIncomingCallTerminated(CSipAccount*, int) {}
void CSipAccountCB::onMessage(CSipAccount*, const char*, std::uint32_t, const std::string&) {}
void CSipAccountCB::onBuddyState(CSipAccount*, const std::string&, int, const std::string&) {}
CSipAccountCB::~CSipAccountCB() = default;
void CSipMessageCB::onMessageStatus(CSipAccount*, int, const std::string&) {}
CSipMessageCB::~CSipMessageCB() = default;

namespace {

// Checked in initialise against the live count, which already includes the new object: with 8
// objects alive a ninth sees 9 > 8 and fails.
constexpr unsigned STACK_ACCOUNT_LIMIT = 8;
// A note of exactly 1000 characters is accepted; 1001 is refused by setPresence.
constexpr std::size_t PRESENCE_NOTE_LIMIT = 1000;

class CSipAccount_impl;

// Written by account constructors that have a logger and by createAccountGlobals, cleared by
// destroyAccountGlobals; the stack-thread callbacks below log through it because they have no
// account at hand until the lookup succeeds. Atomic because caller threads write it while the
// stack thread reads it.
std::atomic<CLoggerInterface*> g_accountLogger{nullptr};
// The account objects alive (for the limits of their number).
std::atomic<int> g_alive{0};

CLoggerInterface* accountLogger()
{
    return g_accountLogger.load(std::memory_order_acquire);
}

// Every account object's own number: the user data of its stack account and of its buddies,
// so that a report of the stack finds the object only while the table holds it.
std::uint64_t nextToken()
{
    // The counter starts at 0 and fetch_add returns the previous value, so the first token is 1
    // and later ones follow as 2, 3 and so on.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Packs the number into the pointer-sized user data; the result is never dereferenced, only turned
// back by tokenOf.
void* tokenData(std::uint64_t token)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(token));
}

std::uint64_t tokenOf(void* data)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
}

// One row of the table per stack account id; the token lets callbacks that carry user data check
// that the row still belongs to the object that set that user data.
struct AccountRecord
{
    std::uint64_t serial = 0; // the stack account's
    std::uint64_t token = 0;  // the account object's
    CSipAccount_impl* account = nullptr;
};

// The account table and the un-REGISTERs still out for accounts that left it (token -> URI).
// Stack thread only (and the calling thread once no stack thread runs).
struct AccountRegistry
{
    // Set by createAccountGlobals and cleared by destroyAccountGlobals; while false
    // registerAccount cannot add a stack account and onIncomingCall ignores calls.
    bool open = false;
    std::map<int, AccountRecord> byStackId;
    // Entered by unregisterAccount after a stack account with a registrar was deleted; erased by
    // onUnregState when the registrar's answer arrives, or emptied when the globals are created or
    // destroyed.
    std::map<std::uint64_t, std::string> leaving;
};

AccountRegistry& accounts()
{
    // Function-local static, built on first use and shared by every account and callback in the
    // process.
    static AccountRegistry instance;
    return instance;
}

// The account holding that stack account, null when none does.
CSipAccount_impl* accountAt(int stackId)
{
    AccountRegistry& r = accounts();
    auto found = r.byStackId.find(stackId);
    return found != r.byStackId.end() ? found->second.account : nullptr;
}

// A linear scan, since buddy reports carry only the token and not a stack account id; returns null
// when no row holds that token.
CSipAccount_impl* accountWithToken(std::uint64_t token)
{
    for (const auto& entry : accounts().byStackId) {
        if (entry.second.token == token)
            return entry.second.account;
    }
    return nullptr;
}

// The concrete account: settings and URI are fixed by initialise, the registration state is kept
// in atomics for the caller's thread, and the buddy map and table rows change only on the stack
// thread.
class CSipAccount_impl final : public CSipAccount
{
public:
    CSipAccount_impl(const std::string& name, CSystem* system)
        : CSipAccount(name, system)
        , system_(system)
        , logger_(system != nullptr ? system->getLogger() : nullptr)
        , token_(nextToken())
    {
        if (logger_ != nullptr)
            g_accountLogger.store(logger_, std::memory_order_release);
        // Counted before initialise runs, so the limits there count this object; create deletes a
        // failed object, whose destructor takes the count back.
        ++g_alive;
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
    // Follows the registrar's answers as the stack thread recorded them; read without asking
    // that thread.
    bool isRegistered() override { return stackId_.load() != -1 && registered_.load(); }
    // Every account reports the same port, the one in the system's SIP settings.
    std::int32_t getLocalPort() override { return system_->getSipSettings().sipPort; }
    bool sendMessage(const std::string& to, const std::string& contentType, const char* body,
                     std::uint32_t length, CSipMessageCB* callback) override;
    bool sendTextMessage(const std::string& to, const std::string& text,
                         CSipMessageCB* callback) override
    {
        // The text is cast to a 32-bit length; its bytes are copied by sendMessage before the job
        // runs.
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

    // ---- stack thread
    CSipAccountCB* callback() const { return callback_; }
    // Records the registrar's answer and answers the state to report.
    int recordRegistrationAnswer(int status);
    // The stack dropped the account's binding by itself (an un-REGISTER after a refused
    // refresh): the account is not registered, its last registration status stays.
    void bindingDropped(int stackAccountId, int status, const std::string& reason);
    // Static so that onBuddyState, which has no account method to call, can map a buddy's state
    // the same way getBuddyStatus does.
    static int presenceOf(const sipstack::SipBuddyInfo& info, CLoggerInterface* logger);

private:
    // Runs `body` on the stack thread while the account holds its stack account; false when it
    // does not (or the stack did not take the job).
    template <typename Body>
    bool withAccount(Body&& body);
    // Removes the account's buddies from the stack (stack thread).
    bool dropBuddies(sipstack::SipStack& sip);
    bool dropBuddy(sipstack::SipStack& sip, const std::string& uri);
    // Null while the wrapper has no stack; every caller checks it before handing work to the stack
    // thread.
    sipstack::SipStack* stack() const { return CWrapperPj::sipStack(); }

    // A register call under way: the account is not destroyed before it ended. `active()` is
    // false once the destruction began.
    class Busy
    {
    public:
        // Counts the call under waitMutex_ unless the destructor already set closing_; in that
        // case the guard stays inactive and the destructor does not wait for it.
        explicit Busy(CSipAccount_impl* account)
            : account_(account)
        {
            std::lock_guard<std::mutex> guard(account_->waitMutex_);
            if (account_->closing_) {
                account_ = nullptr;
                return;
            }
            ++account_->busy_;
        }
        // Wakes the destructor, which waits for busy_ to reach 0 under the same mutex.
        ~Busy()
        {
            if (account_ == nullptr)
                return;
            std::lock_guard<std::mutex> guard(account_->waitMutex_);
            --account_->busy_;
            account_->waitChanged_.notify_all();
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        bool active() const { return account_ != nullptr; }

    private:
        CSipAccount_impl* account_;
    };

    // Set at creation and only read afterwards.
    CSystem* system_;
    CLoggerInterface* logger_;
    // The value stored as user data in the stack for this account and its buddies.
    const std::uint64_t token_;
    // A copy of the given settings with an empty media address replaced by the system's local
    // address.
    CSipAccountSettings settings_;
    CSipAccountCB* callback_ = nullptr;
    std::string uri_;
    // Published by the thread that changes them (the stack thread or the account's operation).
    std::atomic<int> stackId_{-1};
    std::atomic<bool> registered_{false};
    std::atomic<std::int32_t> lastStatus_{0};
    // Stack thread only: the buddies subscribed to (URI -> stack buddy id).
    std::map<std::string, int> buddies_;
    // The wait for the registrar's answer, and the register calls under way, which the
    // destruction ends and waits for.
    std::mutex waitMutex_;
    std::condition_variable waitChanged_;
    // Reset by registerAccount before the stack account is added and set by
    // recordRegistrationAnswer; read under waitMutex_.
    bool answered_ = false;
    // Set once by the destructor: it ends a waiting registerAccount and keeps new register calls
    // from starting.
    bool closing_ = false;
    // Number of register calls inside a Busy guard; the destructor does not finish until it is 0.
    int busy_ = 0;
};

// Validates the settings and builds the account's URI; on any failure it sets the object's error
// and returns false, and create then deletes the object. The callback is stored before the checks,
// so it is set even on a failed object.
bool CSipAccount_impl::initialise(const CSipAccountSettings& settings, CSipAccountCB* callback)
{
    callback_ = callback;
    if (!CWrapperPj::isValidAddress(settings.registrar)) {
        logError(logger_, "Invalid address of the registrar: %s", settings.registrar.c_str());
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    // Example: with maxAccounts 2 and two accounts alive, a third object sees alive 3 > 2 and
    // fails with ERROR_ACCOUNT_TOO_MANY.
    const unsigned alive = static_cast<unsigned>(g_alive.load());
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

// The unregistration also drops the account's buddies and deletes its stack account; an account
// that never got a stack id skips it.
CSipAccount_impl::~CSipAccount_impl()
{
    if (stackId_ != -1) {
        logDebug(logger_, "Unsubscribing and unregistering for account %u (%s)",
                 static_cast<unsigned>(stackId_), uri_.c_str());
        unregisterAccount();
    }
    // No report of the stack finds the account from here on (also when the unregistration
    // above failed): its record goes on the stack thread, after any callback under way.
    const std::uint64_t token = token_;
    if (!handToStack([token] {
            AccountRegistry& r = accounts();
            // Erases by token rather than by stack id, so every row of this object goes even if
            // its stack id changed or was never recorded in stackId_.
            for (auto it = r.byStackId.begin(); it != r.byStackId.end();) {
                if (it->second.token == token)
                    it = r.byStackId.erase(it);
                else
                    ++it;
            }
        }))
        logError(logger_, "The SIP stack's thread did not take the removal of account %s in time",
                 uri_.c_str());
    // A register call still waiting ends now; the register calls under way end before the
    // account goes.
    std::unique_lock<std::mutex> guard(waitMutex_);
    closing_ = true;
    waitChanged_.notify_all();
    // A register call waiting for the registrar wakes here because its predicate checks closing_,
    // returns as not answered and releases its Busy guard, letting this wait end.
    waitChanged_.wait(guard, [&] { return busy_ == 0; });
    --g_alive;
}

// Checks on the stack thread that the table still maps the account's stack id to this object,
// since the id could have been reused by another account after this one left the table; otherwise
// body is not run and the answer stays false.
template <typename Body>
bool CSipAccount_impl::withAccount(Body&& body)
{
    sipstack::SipStack* sip = stack();
    const int id = stackId_.load();
    if (sip == nullptr || id == -1)
        return false;
    bool answer = false;
    runOnStack([&] {
        auto found = accounts().byStackId.find(id);
        if (found == accounts().byStackId.end() || found->second.account != this)
            return sipstack::SS_ENOTFOUND;
        answer = body(*sip, id);
        return sipstack::SS_SUCCESS;
    });
    return answer;
}

// Adds the account to the stack and, with a registrar and a non-zero timeout, waits for the
// registrar's answer. The Busy guard keeps the destructor from finishing while this runs. After a
// timeout or a refusal the stack account stays added, so a later call meets a set stackId_ and is
// refused until unregisterAccount runs.
bool CSipAccount_impl::registerAccount(std::uint32_t timeoutSeconds)
{
    sipstack::SipStack* sip = stack();
    if (sip == nullptr) {
        logError(logger_, "PJSIP Wrapper is not initialised!");
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }
    Busy busy(this);
    if (!busy.active())
        return false;
    // An account already registered counts as success; one that has a stack account but no
    // accepted registration falls to the next check and fails.
    if (isRegistered()) {
        logWarning(logger_,
                   "Trying to register an already registered SIP account (%s), "
                   "ignoring",
                   settings_.user.c_str());
        return true;
    }
    if (stackId_ != -1) {
        logWarning(logger_, "Account already registered. Ignoring.");
        setError(ERROR_ACCOUNT_ALREADY_REGISTERED);
        return false;
    }
    const CSipSettings& sipSettings = system_->getSipSettings();
    // A zero in the account's settings means the system-wide RTP port or range is used.
    const int rtpPort = settings_.rtpPort != 0 ? settings_.rtpPort : sipSettings.rtpPort;
    const int rtpRange =
        settings_.rtpPortRange != 0 ? settings_.rtpPortRange : sipSettings.rtpPortRange;
    const bool local = settings_.registrar.empty();

    sipstack::SipAccountConfig config;
    config.userData = tokenData(token_);
    config.id = uri_;
    config.rtpPort = rtpPort;
    config.rtpPortRange = rtpRange;
    if (!local) {
        const std::string registrarUri = "sip:" + settings_.registrar;
        if (sipstack::verifySipUri(registrarUri) != sipstack::SS_SUCCESS) {
            logError(logger_, "Invalid SIP URI for registration server: %s",
                     registrarUri.c_str());
            setError(ERROR_ACCOUNT_INVALID);
            return false;
        }
        config.regUri = registrarUri;
        config.regTimeout = static_cast<unsigned>(settings_.registrationTimeout);
        sipstack::SipCredential credential;
        credential.realm = settings_.realm;
        credential.scheme = "Digest";
        credential.userName = settings_.authUser;
        credential.password = settings_.password;
        config.credentials.push_back(credential);
        const std::string& media = settings_.mediaAddress;
        if (media.empty() || media == "0.0.0.0" || media == "0") {
            config.sdpNatRewrite = true;
        } else {
            config.rtpPublicAddress = media;
            config.rtpBoundAddress = media;
        }
        // Reset before the account is added, so that an early answer is not lost.
        lastStatus_.store(0);
        std::lock_guard<std::mutex> guard(waitMutex_);
        answered_ = false;
    } else {
        config.rtpPublicAddress = settings_.mediaAddress;
        config.rtpBoundAddress = settings_.mediaAddress;
    }

    // Added and entered into the table in one job: the registrar's answer, handled on the same
    // thread, finds the account.
    int id = -1;
    sipstack::status_t added = sipstack::SS_EINVALIDOP;
    runOnStack([&] {
        // After destroyAccountGlobals the job answers SS_EINVALIDOP, which is reported as a failed
        // registration.
        if (!accounts().open)
            return sipstack::SS_EINVALIDOP;
        if (local) {
            // A local account is created first and then given the config; if either step fails,
            // whichever account was created is deleted again.
            added = sip->addLocalAccount(true, &id);
            if (added == sipstack::SS_SUCCESS)
                added = sip->modifyAccount(id, config);
        } else {
            added = sip->addAccount(config, false, &id);
        }
        if (added != sipstack::SS_SUCCESS) {
            if (id != -1)
                sip->deleteAccount(id);
            return added;
        }
        sipstack::SipAccountInfo info;
        sip->getAccountInfo(id, info);
        AccountRecord& record = accounts().byStackId[id];
        record.serial = info.serial;
        record.token = token_;
        record.account = this;
        stackId_ = id;
        logDebug(logger_, "Registering account %u", static_cast<unsigned>(id));
        return sipstack::SS_SUCCESS;
    });
    if (added != sipstack::SS_SUCCESS) {
        logError(logger_, local ? "Can not register local account: %u"
                                : "Can not register account: %u",
                 static_cast<unsigned>(added));
        setError(ERROR_ACCOUNT_INVALID);
        return false;
    }

    // Without a registrar no answer will come: the account counts as registered at once and the
    // callback runs synchronously.
    if (local) {
        registered_ = true;
        // Called on the caller's thread, without any lock.
        if (callback_ != nullptr)
            callback_->onRegistrationState(this, REGISTRATION_REGISTERED, 0);
        return true;
    }
    // With a zero timeout the caller learns the outcome only through onRegistrationState.
    if (timeoutSeconds == 0)
        return true;
    // Seconds beyond what the millisecond count holds wait as long as it can.
    const std::uint64_t waitMs =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(timeoutSeconds) * 1000u, UINT32_MAX);
    bool answered = false;
    {
        std::unique_lock<std::mutex> guard(waitMutex_);
        // wait_for returns the predicate's value; the && answered_ turns a wake by closing_ into a
        // result of not answered.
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
    // Only a 2xx answer is success; a 401 or 403 from the registrar ends in
    // ERROR_ACCOUNT_REGISTRATION_FAILED.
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
    // The first success is reported as registered, not as renewed. A refusal (also of a
    // refresh) leaves the account unregistered, so that the next success is a registration
    // again. The state is set before a waiting registerAccount wakes: what it returns and
    // isRegistered() agree from its return on.
    int state = REGISTRATION_RENEWED;
    // Example: 200 gives REGISTERED, a second 200 gives RENEWED, 403 gives FAILED and clears
    // registered_, and a following 200 gives REGISTERED again.
    if (status < 200 || status > 299) {
        registered_ = false;
        state = REGISTRATION_FAILED;
    } else if (!registered_.exchange(true)) {
        state = REGISTRATION_REGISTERED;
    }
    {
        std::lock_guard<std::mutex> guard(waitMutex_);
        answered_ = true;
        waitChanged_.notify_all();
    }
    return state;
}

// Called from onUnregState when the stack unregisters an account that is still in the table;
// lastStatus_ is left as it was.
void CSipAccount_impl::bindingDropped(int stackAccountId, int status, const std::string& reason)
{
    registered_ = false;
    logInfo(logger_, "Binding of account %i (%s) dropped by the SIP stack, answered %d %s",
            stackAccountId, uri_.c_str(), status, reason.c_str());
}

// Removes the account from the table and the stack, after its buddies; an account without a stack
// account returns true, so calling it twice is harmless.
bool CSipAccount_impl::unregisterAccount()
{
    const int oldId = stackId_.load();
    if (oldId == -1) {
        logWarning(logger_, "Trying to unregister invalid account, ignoring");
        return true;
    }
    logDebug(logger_, "Unregistering account %u", static_cast<unsigned>(oldId));
    sipstack::SipStack* sip = stack();
    const bool registrar = !settings_.registrar.empty();
    sipstack::status_t status = sipstack::SS_EINVALIDOP;
    // The record leaves the table before the stack account goes: no report of it finds the
    // account any more; the registrar's answer to the un-REGISTER is logged under the URI.
    runOnStack([&] {
        auto found = accounts().byStackId.find(oldId);
        if (found != accounts().byStackId.end() && found->second.account == this)
            accounts().byStackId.erase(found);
        dropBuddies(*sip);
        status = sip->deleteAccount(oldId);
        // Only accounts with a registrar expect an answer to the un-REGISTER, so only they are
        // remembered for onUnregState.
        if (status == sipstack::SS_SUCCESS && registrar)
            accounts().leaving[token_] = uri_;
        return status;
    });
    // Reset whatever the stack answered, so the object no longer claims a stack account even when
    // the delete failed.
    stackId_ = -1;
    registered_ = false;
    // No registration of this account stands any more: its last status goes with it.
    lastStatus_.store(0);
    if (status != sipstack::SS_SUCCESS) {
        logError(logger_, "Could not unregister account: %u", static_cast<unsigned>(status));
        setError(ERROR_ACCOUNT_UNREGISTER);
        return false;
    }
    // Runs on the caller's thread and only when the stack deleted the account.
    if (callback_ != nullptr)
        callback_->onRegistrationState(this, REGISTRATION_UNREGISTERED, 0);
    return true;
}

bool CSipAccount_impl::sendMessage(const std::string& to, const std::string& contentType,
                                   const char* body, std::uint32_t length, CSipMessageCB* callback)
{
    const std::string target = CWrapperPj::makeSipUri(to, settings_.registrar);
    // A null body sends an empty message and its length is ignored.
    const std::string text = body != nullptr ? std::string(body, length) : std::string();
    return withAccount([&](sipstack::SipStack& sip, int id) {
        // The callback is passed through the stack; onPagerStatus later casts the user data it
        // receives back to CSipMessageCB.
        return sip.sendMessage(id, target, contentType, text, callback) == sipstack::SS_SUCCESS;
    });
}

bool CSipAccount_impl::setPresence(int status, const std::string& note)
{
    // These two values are only reported for buddies and cannot be published; they are refused
    // without setting an error.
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
    // Example: PRESENCE_AWAY with an empty note publishes online, activity Away, note "away"; a
    // note of "in a meeting" replaces only the note.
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
    return withAccount([&](sipstack::SipStack& sip, int id) {
        return sip.setOnlineStatus(id, presence) == sipstack::SS_SUCCESS;
    });
}

// Runs on the stack thread and does not need a registered account. A URI already in buddies_ is
// left alone and returns false. The token is stored as the buddy's user data so that onBuddyState
// finds this account.
bool CSipAccount_impl::subscribeBuddy(const std::string& uri)
{
    logDebug(logger_, "Subscribing to buddy %s", uri.c_str());
    sipstack::SipStack* sip = stack();
    if (sip == nullptr)
        return false;
    bool subscribed = false;
    runOnStack([&] {
        if (buddies_.count(uri) != 0) {
            logWarning(logger_, "Already subscribed to %s, ignoring", uri.c_str());
            return sipstack::SS_SUCCESS;
        }
        int buddyId = -1;
        const sipstack::status_t status =
            sip->addBuddy(CWrapperPj::addSipScheme(uri), true, tokenData(token_), &buddyId);
        if (status != sipstack::SS_SUCCESS) {
            logError(logger_, "Error in pjsua_buddy_add while adding %s: %d", uri.c_str(),
                     status);
            return status;
        }
        // Keyed by the URI as the caller gave it, while the stack is given the form with the SIP
        // scheme added.
        buddies_[uri] = buddyId;
        subscribed = true;
        logDebug(logger_, "Subscribed to %s", uri.c_str());
        return sipstack::SS_SUCCESS;
    });
    return subscribed;
}

bool CSipAccount_impl::dropBuddy(sipstack::SipStack& sip, const std::string& uri)
{
    // The entry leaves buddies_ before the stack calls, so a failing stack call still forgets the
    // buddy.
    auto found = buddies_.find(uri);
    if (found == buddies_.end()) {
        logWarning(logger_, "Buddy %s is not subscribed to, ignoring unsubscribe request",
                   uri.c_str());
        return false;
    }
    const int buddyId = found->second;
    buddies_.erase(found);
    logDebug(logger_, "Removing buddy %s (%i)", uri.c_str(), buddyId);
    sipstack::status_t status = sip.subscribeBuddyPresence(buddyId, false);
    if (status == sipstack::SS_SUCCESS)
        status = sip.deleteBuddy(buddyId);
    if (status != sipstack::SS_SUCCESS) {
        logWarning(logger_, "Can't unsubscribe presence for %i: %i", buddyId, status);
        return false;
    }
    return true;
}

bool CSipAccount_impl::dropBuddies(sipstack::SipStack& sip)
{
    // The keys are copied first because dropBuddy erases from buddies_, which would break
    // iteration over the map itself.
    std::vector<std::string> uris;
    for (const auto& entry : buddies_)
        uris.push_back(entry.first);
    bool all = true;
    for (const std::string& uri : uris)
        all = dropBuddy(sip, uri) && all;
    return all;
}

bool CSipAccount_impl::unsubscribeBuddy(const std::string& uri)
{
    // Without a stack the call does nothing and returns false.
    sipstack::SipStack* sip = stack();
    bool done = false;
    if (sip != nullptr)
        runOnStack([&] {
            done = dropBuddy(*sip, uri);
            return sipstack::SS_SUCCESS;
        });
    return done;
}

bool CSipAccount_impl::unsubscribeAllBuddies()
{
    sipstack::SipStack* sip = stack();
    bool done = false;
    if (sip != nullptr)
        runOnStack([&] {
            done = dropBuddies(*sip);
            return sipstack::SS_SUCCESS;
        });
    return done;
}

// Maps the stack's buddy state to the PRESENCE values; an online buddy with no known activity, or
// an activity other than away or busy, counts as plain online.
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
    // Reached only for a status value outside the cases above.
    logError(logger, "Unknown presence status: %d", static_cast<int>(info.status));
    return PRESENCE_UNKNOWN;
}

// Asks the stack by URI rather than buddies_, so any buddy the stack knows is found; an unknown
// buddy gives PRESENCE_UNKNOWN and leaves text untouched.
int CSipAccount_impl::getBuddyStatus(const std::string& uri, std::string* text)
{
    sipstack::SipStack* sip = stack();
    if (sip == nullptr)
        return PRESENCE_UNKNOWN;
    int presence = PRESENCE_UNKNOWN;
    runOnStack([&] {
        const int buddyId = sip->findBuddy(CWrapperPj::addSipScheme(uri));
        sipstack::SipBuddyInfo info;
        if (buddyId < 0 || sip->getBuddyInfo(buddyId, info) != sipstack::SS_SUCCESS)
            return sipstack::SS_ENOTFOUND;
        if (text != nullptr)
            *text = info.statusText;
        presence = presenceOf(info, logger_);
        return sipstack::SS_SUCCESS;
    });
    return presence;
}

} // namespace

CSipAccount* CSipAccount::create(const std::string& name, CSystem* system,
                                 const CSipAccountSettings& settings, CSipAccountCB* callback)
{
    // The constructor already counted the object in g_alive; deleting it below takes that count
    // back.
    auto* account = new CSipAccount_impl(name, system);
    if (!account->initialise(settings, callback)) {
        // Read before the delete, because the object holds the error that becomes the last error.
        const std::int32_t reason = account->getError();
        delete account;
        setLastError(reason);
        return nullptr;
    }
    return account;
}

// Opens an emptied table on the stack thread; registerAccount fails until this job has run.
void createAccountGlobals(CSystem* system)
{
    if (system != nullptr)
        g_accountLogger.store(system->getLogger(), std::memory_order_release);
    handToStack([] {
        AccountRegistry& r = accounts();
        r.byStackId.clear();
        r.leaving.clear();
        r.open = true;
    });
}

// Rows are dropped without touching the account objects, and later callbacks and registrations
// find nothing; the logger is cleared only after the job was handed over.
void destroyAccountGlobals()
{
    handToStack([] {
        AccountRegistry& r = accounts();
        logDebug(accountLogger(), "Accounts in accounts map: %u",
                 static_cast<unsigned>(r.byStackId.size()));
        r.open = false;
        r.byStackId.clear();
        r.leaving.clear();
    });
    g_accountLogger.store(nullptr, std::memory_order_release);
}

// ---- the SIP callbacks of accounts, on the stack thread -------------------------------------

namespace accountcb {

// Found by stack account id only, so reports for an account that already left the table are logged
// and dropped; the callback receives both the mapped state and the raw status.
void onRegState(int accountId, int status, const std::string&)
{
    logDebug(accountLogger(), "Account %u changing state", static_cast<unsigned>(accountId));
    CSipAccount_impl* account = accountAt(accountId);
    if (account == nullptr) {
        logWarning(accountLogger(),
                   "Invalid Account object with index %i requested for registration change",
                   accountId);
        return;
    }
    const int state = account->recordRegistrationAnswer(status);
    if (account->callback() != nullptr)
        account->callback()->onRegistrationState(account, state, status);
}

// Three cases: the id and token match a live row, so the stack dropped the binding itself; the
// token is in leaving, so this answers an unregisterAccount and is logged under the URI; otherwise
// it is only logged. The token check stops a reused stack id from being taken for the account that
// asked.
void onUnregState(int accountId, void* userData, int status, const std::string& reason)
{
    AccountRegistry& r = accounts();
    const std::uint64_t token = tokenOf(userData);
    auto live = r.byStackId.find(accountId);
    if (live != r.byStackId.end() && live->second.token == token) {
        // Not asked for by the account: the stack dropped the binding by itself.
        live->second.account->bindingDropped(accountId, status, reason);
        return;
    }
    auto leaving = r.leaving.find(token);
    if (leaving == r.leaving.end()) {
        logDebug(accountLogger(), "Unregistration of stack account %i answered %d", accountId,
                 status);
        return;
    }
    const std::string uri = leaving->second;
    r.leaving.erase(leaving);
    if (status >= 200 && status <= 299)
        logInfo(accountLogger(), "Unregistration of %s answered %d %s", uri.c_str(), status,
                reason.c_str());
    else
        logWarning(accountLogger(),
                   "Unregistration of %s answered %d %s: the registrar may keep the binding "
                   "until it expires",
                   uri.c_str(), status, reason.c_str());
}

void onIncomingCall(int accountId, int callId, const sipstack::SipRequestCopy& invite)
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    // After the table is closed, incoming calls get no answer from this handler.
    if (sip == nullptr || !accounts().open)
        return;
    sipstack::SipCallInfo info;
    if (sip->getCallInfo(callId, info) != sipstack::SS_SUCCESS)
        return;
    CSipAccount_impl* account = accountAt(accountId);
    if (account == nullptr) {
        logWarning(accountLogger(),
                   "Account object with unknown index %i requested for incoming call", accountId);
        return;
    }
    if (account->callback() == nullptr) {
        // 487 would tell the caller it cancelled: the callee is not there.
        sip->answerCall(callId, 480);
        logWarning(accountLogger(),
                   "Call %u can't proceed because callback pointer is NULL, rejecting",
                   static_cast<unsigned>(callId));
        return;
    }
    // The call is announced before the 180 Ringing is sent; if the 180 cannot be sent the
    // account's callback never hears of the call.
    callcb::announceIncomingCall(callId, info, invite);
    if (sip->answerCall(callId, 180) != sipstack::SS_SUCCESS)
        return;
    account->callback()->onIncomingCall(account, callId, info.serial, info.localInfo,
                                        info.remoteInfo);
}

void onCallTsxState(int callId, int status, const std::string& reason, sipstack::CallRole role)
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr)
        return;
    sipstack::SipCallInfo info;
    if (sip->getCallInfo(callId, info) != sipstack::SS_SUCCESS)
        return;
    CSipAccount_impl* account = accountAt(info.accountId);
    if (account == nullptr)
        return;
    logDebug(accountLogger(), "TSX state of call %i changed: %.*s (%u, %u) ", callId,
             static_cast<int>(reason.size()), reason.c_str(), static_cast<unsigned>(status),
             static_cast<unsigned>(info.state));
    // Only 487, the answer to a cancelled request, is acted on; every other status is just logged.
    if (status != 487)
        return;
    if (role != sipstack::CallRole::Uas) {
        logDebug(accountLogger(),
                 "Skipping cb_callTterminated, call will be handled in cb_disconnected");
        return;
    }
    if (account->callback() == nullptr) {
        logError(accountLogger(), "Could not Terminate call, because callback pointer is NULL");
        return;
    }
    account->callback()->onIncomingCallTerminated(account, callId);
}

// Delivers out-of-call messages to the account's callback as raw bytes with their content type.
void onPager(int callId, int accountId, const std::string&, const std::string&,
             const std::string& contentType, const std::string& body)
{
    if (callId != -1)
        return; // messages inside a call are not delivered
    CSipAccount_impl* account = accountAt(accountId);
    if (account == nullptr) {
        logWarning(accountLogger(),
                   "Account object with unknown index %i requested for incoming message",
                   accountId);
        return;
    }
    if (account->callback() == nullptr) {
        logWarning(accountLogger(),
                   "Received message for account with no callback pointer, ignoring");
        return;
    }
    account->callback()->onMessage(account, body.data(), static_cast<std::uint32_t>(body.size()),
                                   contentType);
}

// The account must still be in the table before the status is passed on; the user data is the
// CSipMessageCB given to sendMessage, and a null one is skipped.
void onPagerStatus(int callId, int accountId, void* userData, int status, const std::string& reason)
{
    CSipAccount_impl* account = accountAt(accountId);
    if (account == nullptr) {
        logWarning(accountLogger(),
                   "Account object with unknown index %i requested for incoming message",
                   accountId);
        return;
    }
    if (callId != -1)
        return;
    logDebug(accountLogger(), "Status for sending message changed: %u",
             static_cast<unsigned>(status));
    if (userData != nullptr)
        static_cast<CSipMessageCB*>(userData)->onMessageStatus(account, status, reason);
}

// Only logs; the presence subscription itself is not handled here.
void onIncomingSubscribe(int, const std::string& from)
{
    logInfo(accountLogger(), "%.*s has subscribed for presence information",
            static_cast<int>(from.size()), from.c_str());
}

// The buddy's user data is the token of the account that subscribed it, so a report after the
// account left the table finds nothing and is dropped.
void onBuddyState(int buddyId)
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr)
        return;
    sipstack::SipBuddyInfo info;
    if (sip->getBuddyInfo(buddyId, info) != sipstack::SS_SUCCESS) {
        logError(accountLogger(), "Could not get info for buddy %i", buddyId);
        return;
    }
    CSipAccount_impl* account = accountWithToken(tokenOf(info.userData));
    if (account == nullptr) {
        logDebug(accountLogger(), "Account does not exist in cb_on_buddy_state");
        return;
    }
    logDebug(accountLogger(), "State of buddy %.*s (%d) changed to %.*s",
             static_cast<int>(info.uri.size()), info.uri.c_str(), buddyId,
             static_cast<int>(info.statusText.size()), info.statusText.c_str());
    if (account->callback() == nullptr)
        return;
    int status = PRESENCE_UNKNOWN;
    std::string text;
    // Only an active subscription reports a presence and a terminated one reports
    // PRESENCE_SUBSCRIPTION_ENDED; other subscription states send nothing to the callback.
    if (info.subState == sipstack::SubscriptionState::Active) {
        status = CSipAccount_impl::presenceOf(info, accountLogger());
        text = info.statusText;
    } else if (info.subState == sipstack::SubscriptionState::Terminated) {
        status = PRESENCE_SUBSCRIPTION_ENDED;
        text = "terminated";
    } else {
        return;
    }
    account->callback()->onBuddyState(account, info.uri, status, text);
}

// Only logs; state changes reach the account through onBuddyState.
void onBuddyEvsubState(int buddyId, int event)
{
    logDebug(accountLogger(), "SubState of buddy %i changed after event %u", buddyId,
             static_cast<unsigned>(event));
}

} // namespace accountcb

} // namespace nukMedia
