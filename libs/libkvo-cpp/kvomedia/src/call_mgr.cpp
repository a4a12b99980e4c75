/*
 * Keeps each call's client record paired with its media-library SIP call in a two-way map, and
 * turns client requests (start, accept, hang up, redirect, hold, resume, DTMF) into calls on that
 * SIP call. Reports from the media library come back through the notify methods, which find the
 * record by its SIP call pointer, update its state and queue a state event. Call audio starts on
 * media-ready and resume reports, and it is stopped, within a time limit, before held-local and
 * disconnected events go out. The call type travels in headers whose format depends on the
 * configured system type.
 */
#include "call_mgr.h"

#include "account_mgr.h"
#include "audio_mgr.h"
#include "element_deleter.h"
#include "header_tokens.h"
#include "media_generations.h"
#include "sip_text.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <nukmedia/errors.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>

#include <log/log.h>

#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>

#include <chrono>

namespace kvoMedia {

namespace {

// How long the call manager waits for the audio manager's thread to stop a call's audio;
// past it the call's report goes on (the stop still runs there, before anything queued later).
constexpr std::chrono::milliseconds callAudioStopLimit{5000};

// Storey calls and observations never get call audio.
bool hasCallAudio(const KvoCallInternal& record)
{
    return record.callType != KvoCall::KVO_STOREY_CALL &&
           record.callType != KvoCall::KVO_OBSERVATION;
}

// Header names that are read from incoming calls and written to outgoing ones; the system type
// decides which of them are used.
const std::string HEADER_CALLTYPE = "X-Calltype";
const std::string HEADER_UID = "X-UID";
const std::string HEADER_FROM = "From";
const std::string HEADER_SUBJECT = "Subject";
const std::string HEADER_CONTACT = "Contact";

// The SIP text of a client URI; false (with the ERROR line naming the part) when a part may
// not go into SIP text.
bool checkedUriText(const KvoSipUri& uri, const char* role, std::string& text)
{
    std::string badField;
    if (sipText::uriText(uri.displayName, uri.scheme, uri.user, uri.host, text, badField))
        return true;
    KVO_LOG(getLogChannel(), logging::ERROR, "% % holds characters not allowed in SIP text",
            role, badField);
    return false;
}

} // namespace

struct CallMgr::CallMap
{
    using Map = boost::bimap<boost::bimaps::set_of<std::shared_ptr<KvoCallInternal>>,
                             boost::bimaps::set_of<std::shared_ptr<nukMedia::CSipCall>>>;
    // Each record and each SIP call may appear once on its own side, so an insert that repeats
    // either one fails.
    Map map;
};

CallMgr::CallMgr(nukMedia::CSystem* system, nukMedia::CSipCallCB* callback,
                 IKvoMediaCbEventQueue* eventQueue, AccountMgr* accountMgr, AudioMgr* audioMgr,
                 const KvoMediaSettings& settings)
    : KvoMediaMgr(system, eventQueue)
    , pCallback_(callback)
    , pAccountMgr_(accountMgr)
    , pAudioMgr_(audioMgr)
    , pSettings_(&settings)
    , pCalls_(std::make_unique<CallMap>())
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create call manager object");
    // The name tables are built (and their sizes checked) once, before any SIP thread reads
    // them; they never change afterwards.
    PeltoUtils checkTables;
}

CallMgr::~CallMgr()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy call manager object");
    // Clearing drops the map's shared owners; a SIP call is released through its deleter once no
    // other owner remains.
    pCalls_->map.clear();
}

std::size_t CallMgr::callCount() const
{
    return pCalls_->map.size();
}

// ---- map --------------------------------------------------------------------------------

std::shared_ptr<KvoCallInternal> CallMgr::findCall(const std::string& sipCallId)
{
    // A linear scan by SIP Call-ID that returns the first match, or an empty pointer when none
    // matches.
    for (const auto& pair : pCalls_->map.left) {
        if (pair.first->sipCallId == sipCallId)
            return pair.first;
    }
    return {};
}

std::shared_ptr<KvoCallInternal> CallMgr::findCall(nukMedia::CSipCall* call)
{
    std::shared_ptr<KvoCallInternal> found;
    // Compares raw pointers over every entry; because the SIP call side is a set, at most one
    // entry can match.
    for (const auto& pair : pCalls_->map.left) {
        if (pair.second.get() == call)
            found = pair.first;
    }
    return found;
}

nukMedia::CSipCall* CallMgr::getSipCall(const std::shared_ptr<KvoCallInternal>& call)
{
    // Looks the record up by the shared pointer's address, not by its contents.
    const auto found = pCalls_->map.left.find(call);
    return found == pCalls_->map.left.end() ? nullptr : found->second.get();
}

bool CallMgr::addCall(const std::shared_ptr<KvoCallInternal>& record,
                      const std::shared_ptr<nukMedia::CSipCall>& call)
{
    // insert's second is false when either the record or the SIP call is already mapped.
    if (pCalls_->map.insert(CallMap::Map::value_type(record, call)).second) {
        KVO_LOG(getLogChannel(), logging::TRACE, "add element (%, %) to call map", record->id,
                record->sipCallId);
        return true;
    }
    KVO_LOG(getLogChannel(), logging::ERROR, "failed to add element (%, %) to call map",
            record->id, record->sipCallId);
    return false;
}

void CallMgr::deleteCall(nukMedia::CSipCall* call)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "deleting call from call map");
    const auto record = findCall(call);
    // Erasing by record removes the whole pair; a missing record and a failed erase both only
    // warn.
    if (!record || pCalls_->map.left.erase(record) == 0)
        KVO_LOG(getLogChannel(), logging::WARN, "failed to delete call from call map");
}

void CallMgr::changeCallState(nukMedia::CSipCall* call, CallState state, std::int32_t reason)
{
    const auto record = findCall(call);
    if (!record) {
        // The call may be gone: its name is not read.
        KVO_LOG(getLogChannel(), logging::ERROR, "sip call (%, %) not found!",
                static_cast<const void*>(call), "?");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "kvo call (%, %) state has changed to %", record->id,
            record->remoteUri, toString(state));
    // State and reason are stored on the shared record, so later lookups see them, before the
    // record is handed to the event queue.
    record->state = state;
    record->reason = reason;
    pEventQueue_->onCallStateChanged(*record);
}

// ---- call audio ---------------------------------------------------------------------------

// A start that fails leaves no call audio behind (the audio manager logs why); the next
// media report of the call tries again. The call audio knows its calls by record id: a stack
// id may name a later call while the end of the call that had it is still to be handled.
// A media report handled after the call ended in the media library (its end still queued
// here) starts nothing: the call's port went with its end, and an ended call needs no audio.
void CallMgr::startCallAudio(const KvoCallInternal& record, nukMedia::CSipCall* call)
{
    if (!hasCallAudio(record))
        return;
    // A SIP call in state NONE counts as ended. The check runs before the start and again after a
    // failed one, so a failure caused by the call ending in between is logged at DEBUG, not warned
    // about.
    auto ended = [&] {
        if (call->getCallState() != nukMedia::CALL_STATE_NONE)
            return false;
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "call (%, %) ended before its call audio started; its end follows", record.id,
                record.remoteUri);
        return true;
    };
    if (ended())
        return;
    const kvoRet result = pAudioMgr_->startCallAudio(call->getAudioSourcePortId(), record.id,
                                                     record.sipCallId);
    // The call may end between the check and the start: then its port is gone.
    if (result.code != 0 && !ended())
        KVO_LOG(getLogChannel(), logging::WARN, "call (%, %) has no call audio: its start answered %",
                record.id, record.remoteUri, result.code);
}

void CallMgr::stopCallAudio(const KvoCallInternal& record)
{
    // A record with a negative callIndex, or of a type without call audio, has nothing to stop.
    if (record.callIndex < 0 || !hasCallAudio(record))
        return;
    // Waits at most callAudioStopLimit (5000 ms); a false answer only warns and the caller carries
    // on.
    if (!pAudioMgr_->stopCallAudioWithin(record.id, callAudioStopLimit))
        KVO_LOG(getLogChannel(), logging::WARN,
                "stopping the audio of call (%, %) did not end in time; going on without it",
                record.id, record.remoteUri);
}

// ---- headers ------------------------------------------------------------------------------

bool CallMgr::getHeaderValues(nukMedia::CSipCall* call, std::int32_t& callType, bool& intercom,
                              std::string& uid, std::string& displayName)
{
    // MORL2 reads the call type, uid and display name from X-Calltype, X-UID and From and sets
    // intercom to false. PELTO reads only the type and intercom from Subject and leaves uid and
    // displayName as passed in.
    switch (pSettings_->systemType) {
    case KvoMediaSettings::KVO_MORL2: {
        const std::string value = call->getHeaderValue(HEADER_CALLTYPE);
        callType = callTypeOfName(value);
        // An unknown or missing X-Calltype becomes a standard call.
        if (callType == KvoCall::KVO_NOT_SPECIFIED) {
            callType = KvoCall::KVO_STANDARD_CALL;
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "given call type ('%') invalid or not found, using fallback (%)", value,
                    toString(KvoCall::KVO_STANDARD_CALL));
        }
        intercom = false;
        uid = call->getHeaderValue(HEADER_UID);
        displayName = displayNameOfFrom(call->getHeaderValue(HEADER_FROM));
        return true;
    }
    case KvoMediaSettings::KVO_PELTO: {
        PeltoUtils utils;
        utils.parseSubject(call->getHeaderValue(HEADER_SUBJECT), callType, intercom);
        return true;
    }
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "invalid system type (%)",
                toString(static_cast<enum KvoMediaSettings::systemType>(pSettings_->systemType)));
        return false;
    }
}

bool CallMgr::setCallTypeHeader(std::int32_t callType, bool intercom,
                                std::map<std::string, std::string>& headers)
{
    switch (pSettings_->systemType) {
    case KvoMediaSettings::KVO_MORL2: {
        const std::string name = callTypeName(callType);
        KVO_LOG(getLogChannel(), logging::TRACE, "set call type header to '%'", name);
        // The header map comes in empty from startCall, so emplace always adds here; From and
        // Contact are added later.
        headers.emplace(HEADER_CALLTYPE, name);
        return true;
    }
    case KvoMediaSettings::KVO_PELTO: {
        PeltoUtils utils;
        std::string subject;
        utils.buildSubject(callType, intercom, subject);
        headers.emplace(HEADER_SUBJECT, subject);
        return true;
    }
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "invalid system type (%)",
                toString(static_cast<enum KvoMediaSettings::systemType>(pSettings_->systemType)));
        return false;
    }
}

// ---- operations -------------------------------------------------------------------------

bool CallMgr::startCall(const KvoAccount& account, const KvoSipUri& remoteUri,
                        const KvoSipUri& localUri, std::int32_t callType, bool intercom,
                        KvoCall& call)
{
    std::map<std::string, std::string> headers;
    // A failed header choice is only logged; the call still goes out, just without a call type
    // header.
    if (!setCallTypeHeader(callType, intercom, headers))
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to get header values!");

    std::string remoteText;
    // The remote URI must pass the text check, or no call is made.
    if (!checkedUriText(remoteUri, "remote URI", remoteText))
        return false;
    KvoSipUri callLocalUri = localUri;
    // With a local user given, From and Contact both carry that URI under the sip scheme.
    // Otherwise no From header is set here, and the record's local URI takes the account's user
    // and registrar.
    if (!localUri.user.empty()) {
        KvoSipUri fromUri = localUri;
        fromUri.scheme = "sip";
        std::string fromText;
        if (!checkedUriText(fromUri, "local URI", fromText))
            return false;
        headers.emplace(HEADER_FROM, fromText);
        headers.emplace(HEADER_CONTACT, fromText);
    } else {
        callLocalUri.user = account.settings.user;
        callLocalUri.host = account.settings.registrar;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "start new sip call from '%' to '%'", callLocalUri,
            remoteUri);

    const auto accountRecord = pAccountMgr_->findAccount(account.id);
    // Both an unknown account id and an account without a SIP account end the request with false.
    nukMedia::CSipAccount* sipAccount =
        accountRecord ? pAccountMgr_->getSipAccount(accountRecord) : nullptr;
    if (sipAccount == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account  (%, %) not found!", account.id,
                account.settings.user);
        return false;
    }
    std::shared_ptr<nukMedia::CSipCall> sipCall(
        nukMedia::CSipCall::create(remoteText, pSystem_, sipAccount, pCallback_, remoteText,
                                   headers),
        NukmediaElementCustomDeleter());
    if (!sipCall) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to create new call object: %",
                nukMedia::CErrors::getLastError());
        return false;
    }
    // Known to the generation stamps before the INVITE can bring any report.
    mediaObjectGenerations().attach(sipCall.get());
    // A failed start drops the only owner, so the SIP call is released through its deleter and no
    // record is made.
    if (!sipCall->startCall()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "start kvo call (%) failed: %",
                static_cast<const void*>(sipCall.get()), nukMedia::CErrors::getLastError());
        return false;
    }
    // Direction 2 marks an outgoing call, while incoming records are built with 1; intercom is
    // stored as 1 or 0.
    auto record = std::make_shared<KvoCallInternal>(sipCall->getSipCallId(), std::string(),
                                                    callType, 2, intercom ? 1 : 0, *accountRecord,
                                                    remoteUri, callLocalUri, std::string());
    record->callIndex = sipCall->getCallId();
    if (!addCall(record, sipCall)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Add element (%, %) to call map failed!",
                record->id, static_cast<const void*>(sipCall.get()));
        return false;
    }
    // The state is set after the insert, and the caller receives a copy already in CONNECTING.
    record->state = KVO_CONNECTING;
    call = *record;
    return true;
}

kvoRet CallMgr::acceptCall(const std::string& sipCallId)
{
    const auto record = findCall(sipCallId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", sipCallId, "?");
        // 2 answers an unknown call, 1 a refusal by the media library, 0 success.
        return kvoRet{2};
    }
    nukMedia::CSipCall* call = getSipCall(record);
    if (call == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", record->id,
                record->remoteUri);
        return kvoRet{2};
    }
    if (!call->accept()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "accept call (%, %) failed!", record->id,
                record->remoteUri);
        return kvoRet{1};
    }
    return kvoRet{0};
}

kvoRet CallMgr::disconnectCall(const std::string& sipCallId)
{
    const auto record = findCall(sipCallId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", sipCallId, "?");
        return kvoRet{2};
    }
    // Hung up already: its one disconnected event comes with the media library's report.
    if (record->state == KVO_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) was already hang up!",
                record->id, record->remoteUri);
        return kvoRet{2};
    }
    nukMedia::CSipCall* call = getSipCall(record);
    if (call == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", record->id,
                record->remoteUri);
        return kvoRet{2};
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "disconnect call (%, %)", record->id,
            record->remoteUri);
    if (!call->hangup()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "disconnect call (%, %) failed", record->id,
                record->remoteUri);
        // When the hangup fails, the record keeps its state so a later request may try again; the
        // call's audio is stopped if the audio manager reports call audio active.
        if (pAudioMgr_->isCallAudioActive())
            stopCallAudio(*record);
        return kvoRet{1};
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "call (%, %) disconnected", record->id,
            record->remoteUri);
    // Marked now so that a second request answers 2; the entry stays in the map until the media
    // library's report ends it.
    record->state = KVO_DISCONNECTED;
    return kvoRet{0};
}

kvoRet CallMgr::redirectCall(const std::string& sipCallId, const KvoSipUri& target)
{
    KvoSipUri contact = target;
    // An empty scheme becomes sip; the text check runs first, so the no-host error can quote the
    // SIP text.
    if (contact.scheme.empty())
        contact.scheme = "sip";
    std::string contactText;
    if (!checkedUriText(contact, "redirect target", contactText))
        return kvoRet{1};
    // For example, a target with user 100 but no host passes the text check and is refused here.
    if (contact.host.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "redirect target '%' has no host", contactText);
        return kvoRet{1};
    }
    const auto record = findCall(sipCallId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", sipCallId, "?");
        return kvoRet{1};
    }
    // Only a call that still rings here can be sent elsewhere: an accepted call's 200 may be
    // on its way while its state still reads ringing, which the media library refuses.
    if (record->direction != 1 || record->state != KVO_RINGING) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "kvo call (%, %) is no ringing incoming call: not redirected", record->id,
                record->remoteUri);
        return kvoRet{1};
    }
    nukMedia::CSipCall* call = getSipCall(record);
    if (call == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", record->id,
                record->remoteUri);
        return kvoRet{1};
    }
    if (!call->redirect(contactText)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "redirecting call (%, %) to '%' failed: %",
                record->id, record->remoteUri, contactText, nukMedia::CErrors::getLastError());
        return kvoRet{1};
    }
    KVO_LOG(getLogChannel(), logging::INFO, "call (%, %) redirected to '%'", record->id,
            record->remoteUri, contactText);
    // Its one disconnected event (reason 302) comes with the media library's report.
    record->state = KVO_DISCONNECTED;
    return kvoRet{0};
}

// Shared lookup for hold and resume: an unknown or unmapped call sets 2, a disconnected call sets
// 0, and false tells the caller to return result.
bool CallMgr::findLiveCall(const std::string& sipCallId, std::shared_ptr<KvoCallInternal>& record,
                           nukMedia::CSipCall*& call, kvoRet& result)
{
    record = findCall(sipCallId);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", sipCallId, "?");
        result = kvoRet{2};
        return false;
    }
    if (record->state == KVO_DISCONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) is already disconnected!",
                record->id, record->remoteUri);
        result = kvoRet{0};
        return false;
    }
    call = getSipCall(record);
    if (call == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", record->id,
                record->remoteUri);
        result = kvoRet{2};
        return false;
    }
    return true;
}

kvoRet CallMgr::holdCall(const std::string& sipCallId)
{
    std::shared_ptr<KvoCallInternal> record;
    nukMedia::CSipCall* call = nullptr;
    kvoRet result{0};
    if (!findLiveCall(sipCallId, record, call, result))
        return result;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Hold call (%, %)", record->sipCallId,
            record->remoteUri);
    // The call audio stops with the held report, not here: the peer may refuse the hold.
    if (!call->hold()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to hold call (%, %)", record->id,
                record->remoteUri);
        return kvoRet{1};
    }
    // Lets notifyCallMediaReady tell a refused hold from a first media report; the held report
    // clears it.
    record->holdPending = true;
    return kvoRet{0};
}

kvoRet CallMgr::resumeCall(const std::string& sipCallId)
{
    std::shared_ptr<KvoCallInternal> record;
    nukMedia::CSipCall* call = nullptr;
    kvoRet result{0};
    if (!findLiveCall(sipCallId, record, call, result))
        return result;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Resume call (%, %)", record->sipCallId,
            record->remoteUri);
    // Nothing starts here; the call audio starts with the resumed report.
    if (!call->resume()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to resume call (%, %)", record->id,
                record->remoteUri);
        return kvoRet{1};
    }
    return kvoRet{0};
}

kvoRet CallMgr::sendDtmf(const std::string& sipCallId, char digit)
{
    const auto record = findCall(sipCallId);
    // Checks only that the call is still mapped, not its state; the digit goes out as RFC 2833
    // events.
    nukMedia::CSipCall* call = record ? getSipCall(record) : nullptr;
    if (call == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo call (%, %) not found!", sipCallId, "?");
        return kvoRet{2};
    }
    if (!call->sendDtmf(digit, nukMedia::DTMF_RFC2833)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to send '%' via DTMF", digit);
        return kvoRet{1};
    }
    return kvoRet{0};
}

// ---- reports of the media library ---------------------------------------------------------

void CallMgr::refuseIncomingCall(int callIndex, int code, const char* reason)
{
    // Answers through the SIP stack by index, since no SIP call object exists at this point; a
    // missing stack or an unsuccessful answer only warns.
    sipstack::SipStack* sip = nukMedia::CWrapperPj::sipStack();
    if (sip == nullptr || sip->answerCall(callIndex, code, reason) != sipstack::SS_SUCCESS)
        KVO_LOG(getLogChannel(), logging::WARN, "could not answer incoming call % with %",
                callIndex, code);
}

void CallMgr::notifyIncomingCall(nukMedia::CSipAccount* account, std::int32_t callIndex,
                                 std::uint64_t callSerial,
                                 const std::string& localInfo, const std::string& remoteInfo)
{
    const KvoSipUri remoteUri(remoteInfo);
    const KvoSipUri localUri(localInfo);
    KVO_LOG(getLogChannel(), logging::INFO, "new incoming sip call from '%' to '%'", remoteUri,
            localUri);
    const auto accountRecord = pAccountMgr_->findAccount(account);
    if (!accountRecord) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account not found for (%, %)",
                static_cast<const void*>(account), "?");
        // The media library has answered 180: without an answer the door would ring on.
        refuseIncomingCall(callIndex, 480, "Temporarily Unavailable");
        return;
    }
    // The media library may report on the call as soon as it has made it.
    const std::uint64_t generation = mediaObjectGenerations().reserve();
    std::shared_ptr<nukMedia::CSipCall> sipCall(
        nukMedia::CSipCall::createIncoming(remoteInfo, pSystem_, account, pCallback_, callIndex,
                                           callSerial),
        NukmediaElementCustomDeleter());
    if (!sipCall) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to create new call object: %",
                nukMedia::CErrors::getLastError());
        refuseIncomingCall(callIndex, 480, "Temporarily Unavailable");
        return;
    }
    // Attaches the generation reserved before creation, so reports sent while the call was being
    // made match it.
    mediaObjectGenerations().attach(sipCall.get(), generation);
    const std::string sipCallId = sipCall->getSipCallId();
    // A repeated Call-ID is refused with 482 and no record is made; the new SIP call's only owner
    // goes out of scope on return.
    if (findCall(sipCallId)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "incoming call with Call-ID % already in the call map: refused", sipCallId);
        sipCall->hangup(482, "Loop Detected");
        return;
    }

    std::int32_t callType = KvoCall::KVO_NOT_SPECIFIED;
    bool intercom = false;
    std::string uid;
    std::string displayName;
    // A failed header read only logs; the call then rings with type KVO_NOT_SPECIFIED and no uid.
    if (!getHeaderValues(sipCall.get(), callType, intercom, uid, displayName))
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to get header values of incoming call");
    KVO_LOG(getLogChannel(), logging::DEBUG, "sip call data ['%' '%' '%' '%']", sipCallId,
            callType, intercom, uid);

    // Direction 1 marks an incoming call; it starts in RINGING, which notifyCallRinging relies on
    // to skip the duplicate event.
    auto record = std::make_shared<KvoCallInternal>(sipCallId, uid, callType, 1, intercom ? 1 : 0,
                                                    *accountRecord, remoteUri, localUri,
                                                    displayName);
    record->callIndex = callIndex;
    record->state = KVO_RINGING;
    if (!addCall(record, sipCall)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Add element (%, %) to call map failed!",
                record->id, static_cast<const void*>(sipCall.get()));
        // A failed insert hangs up the new call with 480, and no incoming-call event goes out.
        sipCall->hangup(480, "Temporarily Unavailable");
        return;
    }
    pEventQueue_->onIncomingCall(*record);
}

// An incoming call rings from its incoming-call event on: a later ringing report repeats it.
void CallMgr::notifyCallRinging(nukMedia::CSipCall* call)
{
    const auto record = findCall(call);
    if (record && record->direction == 1 && record->state == KVO_RINGING) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "kvo call (%, %) rings already: its incoming-call event said so", record->id,
                record->remoteUri);
        return;
    }
    // Any other call, such as an outgoing one, moves to RINGING through this report.
    changeCallState(call, KVO_RINGING, 0);
}

void CallMgr::notifyCallAccepted(nukMedia::CSipCall* call)
{
    changeCallState(call, KVO_CONNECTED, 0);
}

// Held locally (or on both sides): the call audio stops before the client hears of it. Held
// by the peer only: the audio goes on (the peer may play something while it holds).
void CallMgr::notifyCallHeld(nukMedia::CSipCall* call)
{
    const auto record = findCall(call);
    if (!record) {
        changeCallState(call, KVO_HELD_LOCAL, 0); // logs the missing call
        return;
    }
    record->holdPending = false;
    // The SIP call's state, not the record's, picks the event; OTHER is taken as held on both
    // sides.
    const int state = call->getCallState();
    switch (state) {
    case nukMedia::CALL_STATE_LOCAL_HOLD:
        // Stopped before the event, so the client hears of the held call only after its audio is
        // gone.
        stopCallAudio(*record);
        changeCallState(call, KVO_HELD_LOCAL, 0);
        break;
    case nukMedia::CALL_STATE_REMOTE_HOLD:
        changeCallState(call, KVO_HELD_REMOTE, 0);
        break;
    case nukMedia::CALL_STATE_OTHER:
        stopCallAudio(*record);
        changeCallState(call, KVO_HELD_LOCAL_AND_REMOTE, 0);
        break;
    default:
        // An unexpected state only logs: no event goes out, and holdPending has already been
        // cleared.
        KVO_LOG(getLogChannel(), logging::EMERG, "notifyCallHeld but wrong call status: '%'",
                state);
        break;
    }
}

void CallMgr::notifyCallResumed(nukMedia::CSipCall* call)
{
    const auto record = findCall(call);
    if (!record) {
        changeCallState(call, KVO_RESUMED_CONNECTED, 0); // logs the missing call
        return;
    }
    // REMOTE_HOLD after a resume means this side resumed while the peer still holds, so audio
    // restarts; LOCAL_HOLD means only the peer resumed and the audio stays off.
    const int state = call->getCallState();
    switch (state) {
    case nukMedia::CALL_STATE_REMOTE_HOLD:
        startCallAudio(*record, call);
        changeCallState(call, KVO_RESUMED_LOCAL, 0);
        break;
    case nukMedia::CALL_STATE_LOCAL_HOLD:
        changeCallState(call, KVO_RESUMED_REMOTE, 0);
        break;
    case nukMedia::CALL_STATE_ACTIVE:
        startCallAudio(*record, call);
        changeCallState(call, KVO_RESUMED_CONNECTED, 0);
        break;
    default:
        KVO_LOG(getLogChannel(), logging::EMERG, "notifyCallResumed but wrong call status: '%'",
                state);
        break;
    }
}

void CallMgr::notifyCallMediaReady(nukMedia::CSipCall* call)
{
    const auto record = findCall(call);
    // An unmapped call is logged by pointer only, and nothing starts.
    if (!record) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "%: Streams are ready (%).",
                "kvoMedia::CallMgr::notifyCallMediaReady", static_cast<const void*>(call));
        KVO_LOG(getLogChannel(), logging::WARN, "sip call not found in call map!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "%: Streams are ready (%).",
            "kvoMedia::CallMgr::notifyCallMediaReady", call->getName());
    if (record->state == KVO_DISCONNECTED)
        return; // hung up already; its disconnected report is on its way
    // Media active again while a hold is pending: the peer refused the hold and the media
    // stays as it was (a first report may still come after a hold was sent: it is none).
    const bool holdRefused = record->holdPending && record->mediaReported;
    record->mediaReported = true;
    // Every media report of a live call tries to start its call audio, including the one that
    // reveals a refused hold.
    startCallAudio(*record, call);
    if (holdRefused) {
        record->holdPending = false;
        KVO_LOG(getLogChannel(), logging::WARN, "hold of call (%, %) refused: it stays connected",
                record->id, record->remoteUri);
        // A refused hold returns the client to CONNECTED, with the audio started just above.
        changeCallState(call, KVO_CONNECTED, 0);
    }
}

// One job on the executer: the call audio stops (waited for at most 5 s), then the one
// disconnected event goes out and the call leaves the map.
void CallMgr::endCall(nukMedia::CSipCall* call, std::int32_t reason)
{
    // Without a record only the state change runs, which logs the missing call; nothing is erased.
    const auto record = findCall(call);
    if (record)
        stopCallAudio(*record);
    // The event goes out before the entry is erased, so changeCallState can still find the record.
    changeCallState(call, KVO_DISCONNECTED, reason);
    if (record)
        deleteCall(call);
}

void CallMgr::notifyCallDisconnected(nukMedia::CSipCall* call, std::int32_t reason)
{
    // Disconnected and rejected reports share endCall and pass their reason through unchanged.
    endCall(call, reason);
}

void CallMgr::notifyCallRejected(nukMedia::CSipCall* call, std::int32_t reason)
{
    endCall(call, reason);
}

void CallMgr::notifyCallDtmfDigit(nukMedia::CSipCall* /*call*/, char digit)
{
    // Received digits are only logged; no client event is queued.
    KVO_LOG(getLogChannel(), logging::DEBUG, "dtmf digit received %", digit);
}

void CallMgr::reportAllDisconnected()
{
    // Every mapped call has its audio stopped and gets a disconnected event with reason 0; the
    // entries stay in the map.
    for (const auto& pair : pCalls_->map.left) {
        stopCallAudio(*pair.first);
        pair.first->state = KVO_DISCONNECTED;
        pair.first->reason = 0;
        pEventQueue_->onCallStateChanged(*pair.first);
    }
}

} // namespace kvoMedia
