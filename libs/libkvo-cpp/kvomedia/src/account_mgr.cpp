/*
 * Pairs each facade account record with a media-library SIP account in a two-way map and turns the
 * library's registration reports into record states and onRegisterStateChanged events.
 * createAccount checks the settings, builds the library account and inserts the pair.
 * registerAccount marks the record 1 and sends the REGISTER. With a wait, it also files a
 * RegistrationAnswer under the account id. notifyRegisterStatus, registrationUnanswered,
 * removeAccount and reportAllUnregistered each complete and drop that entry, so every filed answer
 * is completed once, by whichever comes first.
 */
#include "account_mgr.h"

#include "element_deleter.h"
#include "media_generations.h"
#include "sip_text.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <nukmedia/errors.h>
#include <nukmedia/sip_account.h>

#include <log/log.h>

#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>

namespace kvoMedia {

// Both sides are set_of on the shared_ptr, so a pair is unique by pointer identity on each side
// and an insert with either pointer already present fails; lookups by id or raw pointer must scan.
struct AccountMgr::AccountMap
{
    using Map = boost::bimap<boost::bimaps::set_of<std::shared_ptr<KvoAccountInternal>>,
                             boost::bimaps::set_of<std::shared_ptr<nukMedia::CSipAccount>>>;
    Map map;
};

namespace {

// The setting that may not go into SIP text, or empty when all may.
std::string refusedSetting(const KvoAccountSettings& settings)
{
    // The first setting in this order that holds a line break or NUL is the one reported; the
    // registrar's host check runs only once every setting has passed that check.
    const std::pair<const char*, const std::string*> texts[] = {
        {"registrar", &settings.registrar}, {"user", &settings.user},
        {"realm", &settings.realm},         {"authUser", &settings.authUser},
        {"password", &settings.password},   {"mediaAddress", &settings.mediaAddress},
    };
    for (const auto& text : texts) {
        if (sipText::hasLineBreakOrNul(*text.second))
            return text.first;
    }
    if (!sipText::isValidHost(settings.registrar))
        return "registrar";
    return std::string();
}

} // namespace

bool RegistrationAnswer::waitFor(std::chrono::seconds limit, kvoRet& result)
{
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate makes spurious wakeups harmless: false comes back only if `limit` passes with
    // no outcome, and a limit of 0 just reads the current state.
    if (!done_.wait_for(guard, limit, [this] { return completed_; }))
        return false;
    result = result_;
    return true;
}

// A later call after the first is ignored, so a timeout that races a real answer cannot overwrite
// it; the notify happens outside the lock.
void RegistrationAnswer::complete(std::int32_t code)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (completed_)
            return;
        completed_ = true;
        result_.code = code;
    }
    done_.notify_all();
}

AccountMgr::AccountMgr(nukMedia::CSystem* system, nukMedia::CSipAccountCB* callback,
                       IKvoMediaCbEventQueue* eventQueue)
    : KvoMediaMgr(system, eventQueue)
    , pCallback_(callback)
    , pAccounts_(std::make_unique<AccountMap>())
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create account manager object");
}

// Waiting client threads are woken with failure before the map drops its references to the library
// accounts.
AccountMgr::~AccountMgr()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy account manager object");
    // A caller still waiting for a registration learns that it failed.
    for (auto& pending : pendingAnswers_)
        pending.second->complete(1);
    pendingAnswers_.clear();
    pAccounts_->map.clear();
}

void AccountMgr::completeAnswer(std::int32_t accountId, std::int32_t code)
{
    const auto found = pendingAnswers_.find(accountId);
    if (found == pendingAnswers_.end())
        return;
    found->second->complete(code);
    // Erased after completing, so a later report for the same account id cannot reach this
    // finished answer again.
    pendingAnswers_.erase(found);
}

bool AccountMgr::createAccount(const KvoAccountSettings& settings, KvoAccount& account)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create kvo account (%)", settings.user);
    const std::string refused = refusedSetting(settings);
    if (!refused.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "account setting '%' holds characters not allowed in SIP text", refused);
        return false;
    }
    nukMedia::CSipAccountSettings sipSettings;
    sipSettings.registrar = settings.registrar;
    sipSettings.user = sipText::escapeUser(settings.user);
    sipSettings.realm = settings.realm;
    sipSettings.authUser = settings.authUser;
    sipSettings.password = settings.password;
    sipSettings.registrationTimeout = settings.registrationTimeout;
    sipSettings.rtpPort = settings.rtpPort;
    sipSettings.rtpPortRange = settings.rtpPortRange;
    sipSettings.mediaAddress = settings.mediaAddress;

    // The library account is released through NukmediaElementCustomDeleter once the last
    // shared_ptr (normally the map's) goes, including on the early returns below.
    std::shared_ptr<nukMedia::CSipAccount> sipAccount(
        nukMedia::CSipAccount::create(sipSettings.user, pSystem_, sipSettings, pCallback_),
        NukmediaElementCustomDeleter());
    if (!sipAccount) {
        KVO_LOG(getLogChannel(), logging::ERROR, "create sip account object failed: %",
                nukMedia::CErrors::getLastError());
        return false;
    }
    // Known to the generation stamps before it can report anything.
    mediaObjectGenerations().attach(sipAccount.get());

    auto record = std::make_shared<KvoAccountInternal>(settings);
    // The record is new, so a failed insert means the library pointer is already paired; returning
    // drops both pointers here.
    const bool inserted = pAccounts_->map.insert(AccountMap::Map::value_type(record, sipAccount)).second;
    if (inserted) {
        KVO_LOG(getLogChannel(), logging::TRACE, "add element (%, %) to map", settings.user,
                sipAccount->getName());
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to add element (%, %) to map",
                settings.user, sipAccount->getName());
        KVO_LOG(getLogChannel(), logging::ERROR, "Add element (%, %) to account map failed!",
                record->id, static_cast<const void*>(sipAccount.get()));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Created account with ID %", record->id);
    // The caller gets a sliced copy; later regState changes go only to the stored record and reach
    // clients through events.
    account = *record;
    return true;
}

bool AccountMgr::createLocalAccount(const std::string& sipUser, KvoAccount& account)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create local kvo account (%)", sipUser);
    // Only the user is set; every other setting keeps its default, including the empty registrar.
    KvoAccountSettings settings;
    settings.user = sipUser;
    return createAccount(settings, account);
}

kvoRet AccountMgr::registerAccount(std::int32_t accountId, std::int32_t waitSeconds,
                                   std::shared_ptr<RegistrationAnswer>& answer)
{
    // Null unless a wait is set up below, so the caller can tell whether there is anything to wait
    // for.
    answer.reset();
    const auto record = findAccount(accountId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account (%) not found!", accountId);
        // Codes used here: 0 REGISTER sent, 1 send failed, 2 no such account; 0 does not mean
        // registered.
        return kvoRet{2};
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "register kvo account (%)", record->settings.user);
    nukMedia::CSipAccount* sipAccount = getSipAccount(record);
    if (sipAccount == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account (%) not found!",
                record->settings.user);
        return kvoRet{2};
    }
    // State 1 is announced before the REGISTER goes out, so the client sees it before any answer
    // event.
    record->regState = 1;
    record->regCode = 0;
    pEventQueue_->onRegisterStateChanged(*record);
    // Known before the REGISTER leaves: its answer comes as a command after this one. An
    // account registered already gets no answer to wait for.
    if (waitSeconds > 0 && !sipAccount->isRegistered()) {
        // An older wait for the same account is failed (1) first, so its caller wakes at once
        // instead of hanging until its own limit.
        completeAnswer(accountId, 1);
        answer = std::make_shared<RegistrationAnswer>();
        pendingAnswers_[accountId] = answer;
    }
    if (sipAccount->registerAccount(0))
        return kvoRet{0};
    KVO_LOG(getLogChannel(), logging::ERROR, "register account (%) failed!",
            record->settings.user);
    // The withdrawn answer is erased without completion; the caller receives a null answer and
    // code 1, so nothing waits on it.
    if (answer) {
        pendingAnswers_.erase(accountId);
        answer.reset();
    }
    record->regState = 3;
    record->regCode = 0;
    pEventQueue_->onRegisterStateChanged(*record);
    return kvoRet{1};
}

kvoRet AccountMgr::registrationUnanswered(std::int32_t accountId,
                                          const std::shared_ptr<RegistrationAnswer>& answer,
                                          std::int32_t waitSeconds)
{
    const auto pending = pendingAnswers_.find(accountId);
    // A different or missing entry means the answer was already completed, by the registrar's
    // report, a newer registerAccount, removal or a rebuild. For example, a 5 s wait runs out just
    // as a queued REGISTERED report is handled first: the entry is gone and the 0 outcome is
    // returned.
    if (pending == pendingAnswers_.end() || pending->second != answer) {
        // Answered (or the account went) after the caller stopped waiting.
        kvoRet result;
        answer->waitFor(std::chrono::seconds(0), result);
        return result;
    }
    // Erased before completing, so a registrar answer that arrives later finds no entry and only
    // updates the state.
    pendingAnswers_.erase(pending);
    answer->complete(1);
    const auto record = findAccount(accountId);
    // The account may already be removed; then only the log line is written and no event is sent.
    const std::string user = record ? record->settings.user : std::string("?");
    KVO_LOG(getLogChannel(), logging::ERROR,
            "register account (%) failed: no answer of the registrar within % s", user,
            waitSeconds);
    if (record) {
        record->regState = 3;
        record->regCode = 0;
        pEventQueue_->onRegisterStateChanged(*record);
    }
    return kvoRet{1};
}

// The parameter is ignored; 0 means the library accepted the request, and the state change arrives
// later through notifyRegisterStatus.
kvoRet AccountMgr::unregisterAccount(std::int32_t accountId, std::int32_t /*parameter*/)
{
    const auto record = findAccount(accountId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account (%, %) not found!", accountId, "?");
        return kvoRet{2};
    }
    nukMedia::CSipAccount* sipAccount = getSipAccount(record);
    if (sipAccount == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account (%, %) not found!", accountId,
                record->settings.user);
        return kvoRet{2};
    }
    if (sipAccount->unregisterAccount())
        return kvoRet{0};
    KVO_LOG(getLogChannel(), logging::ERROR, "Unregister account (%, %) failed!", accountId,
            record->settings.user);
    return kvoRet{1};
}

void AccountMgr::removeAccount(std::int32_t accountId)
{
    const auto record = findAccount(accountId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to delete element (%) from account map!",
                accountId);
        return;
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "remove kvo account (%)", record->settings.user);
    // A pending wait fails with 1 before the pair is erased, which drops the map's reference to
    // the library account.
    completeAnswer(accountId, 1);
    if (getSipAccount(record) != nullptr) {
        pAccounts_->map.left.erase(record);
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to delete element (%) from account map!",
                record->settings.user);
    }
}

void AccountMgr::notifyRegisterStatus(nukMedia::CSipAccount* account, std::int32_t state,
                                      std::int32_t code)
{
    // A report for a library account no longer in the map is ignored.
    const auto record = findAccount(account);
    if (!record)
        return;
    const std::string& user = record->settings.user;
    KVO_LOG(getLogChannel(), logging::DEBUG, "register status from sipAcc % changed to % (Code: %).",
            user, state, code);
    // Renewed counts as registered (2, answer 0); unregistered and failed answer 1, and failed
    // also keeps the registrar's code in regCode.
    switch (state) {
    case nukMedia::REGISTRATION_UNREGISTERED:
        KVO_LOG(getLogChannel(), logging::DEBUG, "kvo sipAcc (%, %) has been unregistered.",
                record->id, user);
        record->regState = 0;
        record->regCode = 0;
        completeAnswer(record->id, 1);
        break;
    case nukMedia::REGISTRATION_REGISTERED:
        KVO_LOG(getLogChannel(), logging::DEBUG, "kvo sipAcc (%, %)  has been registered.",
                record->id, user);
        record->regState = 2;
        record->regCode = 0;
        completeAnswer(record->id, 0);
        break;
    case nukMedia::REGISTRATION_RENEWED:
        KVO_LOG(getLogChannel(), logging::DEBUG, "kvo sipAcc (%, %)  has been reregistered.",
                record->id, user);
        record->regState = 2;
        record->regCode = 0;
        completeAnswer(record->id, 0);
        break;
    case nukMedia::REGISTRATION_FAILED:
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Error in register process: kvo sipAcc (%, %) , error: %", record->id, user, code);
        record->regState = 3;
        record->regCode = code;
        completeAnswer(record->id, 1);
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account (%, %): Invalid register status: %",
                record->id, user, state);
        // An unknown state leaves the record and any pending answer unchanged and sends no event.
        return;
    }
    pEventQueue_->onRegisterStateChanged(*record);
}

std::shared_ptr<KvoAccountInternal> AccountMgr::findAccount(std::int32_t accountId)
{
    // Linear scan of all pairs, returning the first record with the id; ids are unique, so at most
    // one matches.
    for (const auto& pair : pAccounts_->map.left) {
        if (pair.first->id == accountId)
            return pair.first;
    }
    return {};
}

std::shared_ptr<KvoAccountInternal> AccountMgr::findAccount(nukMedia::CSipAccount* account)
{
    std::shared_ptr<KvoAccountInternal> found;
    // Scans every pair and keeps the last match; the bimap allows only one entry per library
    // pointer anyway.
    for (const auto& pair : pAccounts_->map.left) {
        if (pair.second.get() == account)
            found = pair.first;
    }
    return found;
}

nukMedia::CSipAccount* AccountMgr::getSipAccount(const std::shared_ptr<KvoAccountInternal>& account)
{
    // Looks up by the record pointer's identity, so a different record with the same id would not
    // match.
    const auto found = pAccounts_->map.left.find(account);
    return found == pAccounts_->map.left.end() ? nullptr : found->second.get();
}

void AccountMgr::reportAllUnregistered()
{
    // Waiting callers are failed first, then every record is set to 0 and reported; the map itself
    // is left unchanged.
    for (auto& pending : pendingAnswers_)
        pending.second->complete(1);
    pendingAnswers_.clear();
    for (const auto& pair : pAccounts_->map.left) {
        pair.first->regState = 0;
        pair.first->regCode = 0;
        pEventQueue_->onRegisterStateChanged(*pair.first);
    }
}

} // namespace kvoMedia
