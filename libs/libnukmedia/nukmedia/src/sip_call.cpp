#include <nukmedia/sip_call.h>

#include "call_callbacks.h"
#include "stack_jobs.h"

#include <nukmedia/logger.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/system.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace nukMedia {

void CSipCallCB::onRinging(CSipCall*) {}
void CSipCallCB::onConfirmed(CSipCall*) {}
void CSipCallCB::onRejected(CSipCall*, int) {}
void CSipCallCB::onTransferStatus(CSipCall*, int, const std::string&) {}
void CSipCallCB::onDisconnected(CSipCall*, int) {}
void CSipCallCB::onHeld(CSipCall*) {}
void CSipCallCB::onResumed(CSipCall*) {}
void CSipCallCB::onMediaActive(CSipCall*) {}
void CSipCallCB::onDtmf(CSipCall*, char) {}
CSipCallCB::~CSipCallCB() = default;

namespace {

class CSipCall_impl;

std::atomic<CLoggerInterface*> g_callLogger{nullptr};

CLoggerInterface* callLogger()
{
    return g_callLogger.load(std::memory_order_acquire);
}

// One report of the stack about a call, as a value: kept in order until the call's handle
// takes it.
struct CallEvent
{
    enum Kind { Ringing, Confirmed, Disconnected, Media, Transfer, Dtmf };
    Kind kind = Ringing;
    int code = 0;     // Disconnected: the last status; Media: the media number; Transfer: status
    std::string text; // Transfer
    char digit = 0;   // Dtmf
};

// A call of the stack as the library knows it, from its start or announcement until its end
// has been reported to its handle (or nobody holds a handle of it any more).
struct CallRecord
{
    int stackId = -1;
    CSipCall_impl* call = nullptr; // its handle; null before one took it and after its destroy
    bool taken = false;            // a handle took it (an incoming call once createIncoming ran)
    bool armed = false;            // reports go to the handle (its owner has filed it)
    bool ended = false;            // the stack reported the end: its id may serve another call
    std::deque<CallEvent> pending; // reports not yet given to the handle, in order
    // An incoming call's announcement, for the handle that takes it.
    std::unique_ptr<sipstack::SipRequestCopy> invite;
    std::string callIdHeader;
    std::string remoteInfo;
};

// The library's call records by serial. Read and changed on the stack thread only (and on the
// calling thread once no stack thread runs).
struct CallRegistry
{
    bool open = false;
    std::map<std::uint64_t, CallRecord> records;
};

CallRegistry& registry()
{
    static CallRegistry instance;
    return instance;
}

CallRecord* findRecord(std::uint64_t serial)
{
    CallRegistry& r = registry();
    auto found = r.records.find(serial);
    return found != r.records.end() ? &found->second : nullptr;
}

std::vector<std::pair<std::string, std::string>> headerList(const SipHeaderMap& headers)
{
    return std::vector<std::pair<std::string, std::string>>(headers.begin(), headers.end());
}

bool sameTextIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int mediaNumber(sipstack::MediaStatus status)
{
    switch (status) {
    case sipstack::MediaStatus::Active:
        return 1;
    case sipstack::MediaStatus::LocalHold:
        return 2;
    case sipstack::MediaStatus::RemoteHold:
        return 3;
    default:
        return 0; // none, or inactive (both sides hold)
    }
}

void report(std::uint64_t serial, CallEvent event);
void deliverPending(std::uint64_t serial);

class CSipCall_impl final : public CSipCall
{
public:
    CSipCall_impl(const std::string& name, CSystem* system, CSipCallCB* callback)
        : CSipCall(name, system)
        , callback_(callback)
    {
        portRecord_.owner = this;
        portRecord_.media = PORT_MEDIA_AUDIO;
        portRecord_.direction = PORT_DUPLEX;
        portRecord_.kind = PORT_KIND_OTHER;
        logDebug(callLogger(), "Created call %i", static_cast<int>(getObjectId()));
    }
    ~CSipCall_impl() override;

    std::uint32_t getObjectType() const override { return 5; }
    std::uint32_t getCategory() const override { return CATEGORY_SIGNALLING; }

    void initOutgoing(CSipAccount* account, const std::string& remote, const SipHeaderMap& headers);
    bool initIncoming(CSipAccount* account, int callId);

    bool startCall() override;
    bool hold() override;
    bool resume() override;
    bool accept() override;
    bool reject() override;
    bool hangup(int code, const std::string& reason) override;
    bool hangup() override { return hangup(0, std::string()); }
    bool redirect(const std::string& contact) override;
    bool transferToCall(CSipCall* other, const SipHeaderMap& headers) override;
    bool transfer(int replacedCallId, const SipHeaderMap& headers) override;
    bool transfer(const std::string& target, const SipHeaderMap& headers) override;
    bool sendDtmf(char digit, int method) override;
    int getCallState() override;
    std::uint32_t getAudioSourcePortId() override { return portId_.load(); }
    std::uint32_t getAudioSinkPortId() override { return portId_.load(); }
    std::uint32_t getVideoPortId() override { return 0; }
    std::string getHeaderLine(const std::string& name) override;
    std::string getHeaderValue(const std::string& name) override;
    std::string getSipCallId() override
    {
        arm();
        return sipCallId_;
    }
    int getCallId() override
    {
        arm();
        return stackId_.load();
    }
    std::string getRemoteUri() override
    {
        arm();
        return remoteUri_;
    }
    bool getPortRecord(std::uint32_t portId, PortRecord& record) const override
    {
        if (portId == 0 || portId != portId_.load())
            return false;
        record = portRecord_;
        return true;
    }

    void requestDestroy();

    // ---- stack thread
    CSipCallCB* callback() const { return callback_; }
    bool destroying() const { return destroying_.load(); }
    // Files the started outgoing call (before its INVITE leaves).
    void started(int callId);
    // Takes the newest incoming call announced in that id; false when there is none.
    bool take(int callId, bool armNow);
    // Its call's disconnect has been reported: the handle no longer names a call.
    void ended();
    // The library goes down: the call's stream object goes, the handle names no call.
    void orphaned();
    // A media report (see mediaNumber); raises held, resumed or media-active.
    void mediaChanged(int status);

private:
    // Reports go to the callback from now on (see sip_call.h); the first use asks for it.
    void arm();
    // Runs `body` on the stack thread while the call runs. False with ERROR_CALL_NOT_FOUND when
    // it does not, with ERROR_CALL_OPERATION when the stack did not take the job in time; else
    // the body's answer.
    template <typename Body>
    bool withCall(Body&& body);
    bool gone();
    // The destruction's job (stack thread, or the calling thread once no stack thread runs).
    void finishDestroy();
    sipstack::SipStack* stack() const { return CWrapperPj::sipStack(); }

    // Set before the handle is shared (creation, take, start) and only read afterwards.
    CSipCallCB* const callback_;
    std::string domain_;
    int accountId_ = -1;
    std::string targetUri_;
    std::string remoteUri_;
    SipHeaderMap headers_;
    std::unique_ptr<sipstack::SipRequestCopy> invite_;
    std::string sipCallId_;
    PortRecord portRecord_;
    // Published by the stack thread for every thread.
    std::atomic<int> stackId_{-1};
    std::atomic<std::uint64_t> serial_{0};
    std::atomic<bool> attached_{false}; // a record of the call table names this handle
    std::atomic<bool> started_{false};
    std::atomic<std::uint32_t> portId_{0};
    std::atomic<bool> destroying_{false};
    std::atomic<bool> armAsked_{true}; // false only for an incoming call not yet in use
    // Stack thread only.
    std::uint32_t streamObject_ = 0;
    int lastMediaStatus_ = 0;
    bool heldLocally_ = false;
};

CSipCall_impl::~CSipCall_impl()
{
    logDebug(callLogger(), "Destroying call %i (%i)", static_cast<int>(getObjectId()),
             stackId_.load());
    // The bridge slot belongs to the call's dialog in the stack, which removes it when the
    // dialog ends; the call only gives its port id back. Slot 0 is never touched.
    if (streamObject_ != 0)
        CWrapperPj::destroyExternalObject(streamObject_);
    if (portId_ != 0)
        releasePortId(portId_);
}

void CSipCall_impl::initOutgoing(CSipAccount* account, const std::string& remote,
                                 const SipHeaderMap& headers)
{
    domain_ = account->getSettings().registrar;
    accountId_ = account->getStackId();
    targetUri_ = CWrapperPj::makeSipUri(remote, domain_);
    remoteUri_ = remote;
    headers_ = headers;
}

bool CSipCall_impl::initIncoming(CSipAccount* account, int callId)
{
    domain_ = account->getSettings().registrar;
    accountId_ = account->getStackId();
    const bool armNow = onStackThread();
    bool taken = false;
    const sipstack::status_t status = runOnStack([&] {
        taken = take(callId, armNow);
        return sipstack::SS_SUCCESS;
    });
    if (status != sipstack::SS_SUCCESS || !taken) {
        logWarning(callLogger(), "No incoming call %i to take over", callId);
        return false;
    }
    return true;
}

bool CSipCall_impl::take(int callId, bool armNow)
{
    CallRegistry& r = registry();
    if (!r.open)
        return false;
    // The newest announcement in that id: an older one nobody took is gone already.
    for (auto it = r.records.rbegin(); it != r.records.rend(); ++it) {
        CallRecord& record = it->second;
        if (record.stackId != callId || record.taken)
            continue;
        record.call = this;
        record.taken = true;
        record.armed = armNow;
        invite_ = std::move(record.invite);
        sipCallId_ = record.callIdHeader;
        remoteUri_ = record.remoteInfo;
        stackId_ = callId;
        serial_ = it->first;
        armAsked_ = armNow;
        attached_.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void CSipCall_impl::started(int callId)
{
    // On the stack thread before the INVITE leaves: its reports find the call from now on.
    sipstack::SipCallInfo info;
    if (stack()->getCallInfo(callId, info) != sipstack::SS_SUCCESS)
        return;
    CallRecord& record = registry().records[info.serial];
    record.stackId = callId;
    record.call = this;
    record.taken = true;
    record.armed = true;
    sipCallId_ = info.callIdHeader;
    stackId_ = callId;
    serial_ = info.serial;
    attached_.store(true, std::memory_order_release);
}

void CSipCall_impl::ended()
{
    stackId_ = -1;
    attached_.store(false, std::memory_order_release);
}

void CSipCall_impl::orphaned()
{
    if (streamObject_ != 0) {
        CWrapperPj::destroyExternalObject(streamObject_);
        streamObject_ = 0;
    }
    ended();
}

void CSipCall_impl::arm()
{
    if (armAsked_.load(std::memory_order_acquire) || armAsked_.exchange(true))
        return;
    const std::uint64_t serial = serial_.load();
    postToStack([serial] {
        CallRecord* record = findRecord(serial);
        if (record == nullptr || record->armed)
            return;
        record->armed = true;
        deliverPending(serial);
    });
}

bool CSipCall_impl::gone()
{
    setError(ERROR_CALL_NOT_FOUND);
    return false;
}

template <typename Body>
bool CSipCall_impl::withCall(Body&& body)
{
    arm();
    sipstack::SipStack* sip = stack();
    if (stackId_.load() < 0 || sip == nullptr)
        return gone();
    bool found = false;
    bool answer = false;
    const sipstack::status_t status = runOnStack([&] {
        CallRecord* record = findRecord(serial_.load());
        if (record == nullptr || record->call != this || record->ended)
            return sipstack::SS_ENOTFOUND;
        found = true;
        answer = body(*sip, stackId_.load());
        return sipstack::SS_SUCCESS;
    });
    if (status == sipstack::SS_ETIMEDOUT) {
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    if (!found)
        return gone();
    return answer;
}

bool CSipCall_impl::startCall()
{
    sipstack::SipStack* sip = stack();
    if (sip == nullptr) {
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    if (started_.exchange(true))
        return false; // started already
    sipstack::SipCallSetting setting;
    for (const auto& header : headers_) {
        // Any case of the name: a second From or Contact would make the INVITE invalid.
        if (sameTextIgnoringCase(header.first, "From"))
            setting.from = header.second;
        else if (sameTextIgnoringCase(header.first, "Contact"))
            setting.contact = header.second;
        else
            setting.headers.emplace_back(header.first, header.second);
    }
    setting.onStarting = [this](int callId) { started(callId); };
    int callId = -1;
    const sipstack::status_t status = runOnStack([&] {
        if (!registry().open)
            return sipstack::SS_EINVALIDOP;
        return sip->makeCall(accountId_, targetUri_, setting, nullptr, &callId);
    });
    if (status != sipstack::SS_SUCCESS) {
        if (!attached_.load())
            started_ = false; // nothing left: it may be started again
        setError(status == sipstack::SS_SIP_EINVALIDURI ? ERROR_CALL_INVALID_URI
                                                        : ERROR_CALL_OPERATION);
        return false;
    }
    return true;
}

bool CSipCall_impl::accept()
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        sipstack::SipCallInfo info;
        if (sip.getCallInfo(id, info) != sipstack::SS_SUCCESS)
            return false;
        // Answered already: nothing to do, no error.
        if (info.state != sipstack::CallState::Incoming &&
            info.state != sipstack::CallState::Early)
            return false;
        if (sip.answerCall(id, 200) != sipstack::SS_SUCCESS) {
            setError(ERROR_CALL_OPERATION);
            return false;
        }
        return true;
    });
}

bool CSipCall_impl::reject()
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        if (sip.hangupCall(id, 0) != sipstack::SS_SUCCESS) {
            setError(ERROR_CALL_OPERATION);
            return false;
        }
        return true;
    });
}

bool CSipCall_impl::redirect(const std::string& contact)
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        const sipstack::status_t status = sip.redirectCall(id, contact);
        if (status == sipstack::SS_SUCCESS)
            return true;
        logError(callLogger(), "Could not redirect call %i: %d", id, static_cast<int>(status));
        setError(status == sipstack::SS_EINVALIDOP ? ERROR_CALL_OPERATION : ERROR_CALL_INVALID_URI);
        return false;
    });
}

bool CSipCall_impl::hangup(int code, const std::string& reason)
{
    arm();
    sipstack::SipStack* sip = stack();
    // Ended, never started, or gone with the library: nothing to end.
    if (stackId_.load() < 0 || sip == nullptr || !sip->isRunning())
        return true;
    bool failed = false;
    const sipstack::status_t status = runOnStack([&] {
        CallRecord* record = findRecord(serial_.load());
        if (record == nullptr || record->call != this || record->ended)
            return sipstack::SS_SUCCESS; // it has ended meanwhile
        failed = sip->hangupCall(stackId_.load(), code, reason) != sipstack::SS_SUCCESS;
        return sipstack::SS_SUCCESS;
    });
    if (status != sipstack::SS_SUCCESS || failed) {
        logError(callLogger(), "Could not hangup call");
        setError(ERROR_CALL_HANGUP);
        return false;
    }
    return true;
}

bool CSipCall_impl::hold()
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        // Marked before the re-INVITE leaves, in the same job as its answer's report follows.
        const bool wasHeld = heldLocally_;
        heldLocally_ = true;
        if (sip.holdCall(id) != sipstack::SS_SUCCESS) {
            heldLocally_ = wasHeld;
            setError(ERROR_CALL_OPERATION);
            return false;
        }
        return true;
    });
}

int stateOf(sipstack::SipStack& sip, int id)
{
    sipstack::SipCallInfo info;
    const sipstack::status_t status = sip.getCallInfo(id, info);
    if (status != sipstack::SS_SUCCESS) {
        logError(callLogger(), "Error getting call info of call %i: %d", id,
                 static_cast<int>(status));
        return CALL_STATE_NONE;
    }
    switch (info.state) {
    case sipstack::CallState::Null:
    case sipstack::CallState::Disconnected:
        return CALL_STATE_NONE;
    case sipstack::CallState::Calling:
        return CALL_STATE_CALLING;
    case sipstack::CallState::Incoming:
        return CALL_STATE_INCOMING;
    case sipstack::CallState::Early:
        return CALL_STATE_EARLY;
    case sipstack::CallState::Connecting:
    case sipstack::CallState::Confirmed: {
        sipstack::SipCallMediaInfo media;
        if (sip.getCallMediaInfo(id, media) != sipstack::SS_SUCCESS)
            return CALL_STATE_OTHER;
        switch (media.status) {
        case sipstack::MediaStatus::Active:
            return CALL_STATE_ACTIVE;
        case sipstack::MediaStatus::LocalHold:
            return CALL_STATE_LOCAL_HOLD;
        case sipstack::MediaStatus::RemoteHold:
            return CALL_STATE_REMOTE_HOLD;
        default:
            return CALL_STATE_OTHER;
        }
    }
    }
    logError(callLogger(), "Unknown status of call %i: %.*s (%u)", id,
             static_cast<int>(info.stateText.size()), info.stateText.c_str(),
             static_cast<unsigned>(info.state));
    return CALL_STATE_NONE;
}

bool CSipCall_impl::resume()
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        const int state = stateOf(sip, id);
        if (!heldLocally_ && state != CALL_STATE_LOCAL_HOLD && state != CALL_STATE_OTHER) {
            logDebug(callLogger(), "Can't resume call %i (%i) as it is not hold locally (%d)!",
                     static_cast<int>(getObjectId()), id, state);
            setError(ERROR_CALL_OPERATION);
            return false;
        }
        if (sip.resumeCall(id) != sipstack::SS_SUCCESS) {
            setError(ERROR_CALL_OPERATION);
            return false;
        }
        return true;
    });
}

int CSipCall_impl::getCallState()
{
    arm();
    if (stackId_.load() < 0)
        return CALL_STATE_NONE;
    int state = CALL_STATE_NONE;
    sipstack::SipStack* sip = stack();
    runOnStack([&] {
        CallRecord* record = findRecord(serial_.load());
        if (record != nullptr && record->call == this && !record->ended)
            state = stateOf(*sip, stackId_.load());
        return sipstack::SS_SUCCESS;
    });
    return state;
}

bool CSipCall_impl::transferToCall(CSipCall* other, const SipHeaderMap& headers)
{
    if (other == nullptr)
        return false;
    return transfer(other->getCallId(), headers);
}

// Only the headers given here are sent with the REFER: the call's creation headers (its From
// among them) belong to its INVITE.
bool CSipCall_impl::transfer(int replacedCallId, const SipHeaderMap& headers)
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        if (replacedCallId == -1 || replacedCallId == id)
            return false;
        return sip.transferCallReplaces(id, replacedCallId, headerList(headers)) ==
               sipstack::SS_SUCCESS;
    });
}

bool CSipCall_impl::transfer(const std::string& target, const SipHeaderMap& headers)
{
    const std::string uri = CWrapperPj::makeSipUri(target, domain_);
    return withCall([&](sipstack::SipStack& sip, int id) {
        return sip.transferCall(id, uri, headerList(headers)) == sipstack::SS_SUCCESS;
    });
}

bool CSipCall_impl::sendDtmf(char digit, int method)
{
    return withCall([&](sipstack::SipStack& sip, int id) {
        CLoggerInterface* logger = callLogger();
        sipstack::status_t status = sipstack::SS_EINVALIDOP;
        char body[64];
        switch (method) {
        case DTMF_RFC2833:
            status = sip.dialDtmf(id, std::string(1, digit));
            break;
        case DTMF_INFO_RELAY:
            std::snprintf(body, sizeof body, "Signal=%c\nDuration=250", digit);
            status = sip.sendCallRequest(id, "INFO", "application/dtmf-relay", body);
            break;
        case DTMF_INFO_PLAIN:
            std::snprintf(body, sizeof body, "%c", digit);
            status = sip.sendCallRequest(id, "INFO", "application/dtmf", body);
            break;
        default:
            logError(logger, "DTMF method %d not implemented", method);
            break;
        }
        if (status != sipstack::SS_SUCCESS) {
            logError(logger, "Error during sending %c as DTMF using method %d: %d", digit, method,
                     static_cast<int>(status));
            return false;
        }
        return true;
    });
}

// Header names are matched without regard to case (a proxy may rewrite them). The INVITE's
// copy does not change once the call was taken over.
std::string CSipCall_impl::getHeaderLine(const std::string& name)
{
    arm();
    std::string line;
    if (!invite_)
        return line;
    for (const auto& header : invite_->headers()) {
        if (!sameTextIgnoringCase(header.first, name))
            continue;
        line = header.first + ": " + header.second;
        if (line.size() > 10000) {
            logWarning(callLogger(), "Header field %s is to large, ignoring", name.c_str());
            line.clear();
        }
        break;
    }
    return line;
}

std::string CSipCall_impl::getHeaderValue(const std::string& name)
{
    const std::string line = getHeaderLine(name);
    const auto colon = line.find(':');
    std::string::size_type start = colon == std::string::npos ? 0 : colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    return line.substr(start);
}

// `status` in the table's numbers (0 none, 1 active, 2 local hold, 3 remote hold).
void CSipCall_impl::mediaChanged(int status)
{
    CLoggerInterface* logger = callLogger();
    const int previous = lastMediaStatus_;
    lastMediaStatus_ = status;
    const int callId = stackId_.load();
    const bool wasHeld = previous == 2 || previous == 3;
    enum { NONE, HELD, RESUMED, ACTIVE } raise = NONE;
    if (status == 0) {
        logDebug(logger, "Media %u is inactive for call %i", 0u, callId);
        if (heldLocally_ && wasHeld)
            raise = HELD;
    } else if (status >= 1 && status <= 3) {
        logDebug(logger, "Media %u is active for call %i", 0u, callId);
        if (status == 1) {
            heldLocally_ = false;
            if (portId_ == 0)
                portId_ = assignPortId(portRecord_);
            if (portId_ == 0) {
                logError(logger, "Invalid port id returned by pjwrapper");
                setError(ERROR_CALL_PORT);
                return;
            }
            int confSlot = 0;
            sipstack::SipCallMediaInfo media;
            if (stack()->getCallMediaInfo(callId, media) == sipstack::SS_SUCCESS)
                confSlot = media.bridgeSlot;
            // Never slot 0: that is the master device's. Made at the first active report and
            // kept while the call lives (its bridge slot does not change): the facade
            // disconnects the call's audio through it also after a held report.
            if (streamObject_ == 0 && confSlot > 0)
                streamObject_ = CWrapperPj::createExternalObject("CallStream", portId_,
                                                                 static_cast<unsigned>(confSlot));
            if (streamObject_ == 0) {
                logError(logger, "Invalid object id returned by pjwrapper");
                setError(ERROR_CALL_STREAM_OBJECT);
                return;
            }
            raise = wasHeld ? RESUMED : ACTIVE;
        } else {
            if (status == 3)
                heldLocally_ = false;
            raise = HELD;
        }
    }
    if (raise == NONE || callback_ == nullptr)
        return;
    if (raise == HELD)
        callback_->onHeld(this);
    else if (raise == RESUMED)
        callback_->onResumed(this);
    else
        callback_->onMediaActive(this);
}

void CSipCall_impl::requestDestroy()
{
    if (destroying_.exchange(true))
        return;
    if (!attached_.load(std::memory_order_acquire)) {
        // No record names the handle: nothing can call it back.
        delete this;
        return;
    }
    const int objectId = static_cast<int>(getObjectId());
    const int id = stackId_.load();
    if (onStackThread()) {
        // Inside a callback: the call goes once the callback has returned.
        logDebug(callLogger(), "Delaying destroy of call %i (%i) until its callback returned",
                 objectId, id);
        if (!postToStack([this] { finishDestroy(); }))
            finishDestroy();
        return;
    }
    if (!handToStack([this] { finishDestroy(); }))
        logError(callLogger(),
                 "The SIP stack's thread did not take the destruction of call %i (%i) in time; "
                 "it follows later",
                 objectId, id);
}

void CSipCall_impl::finishDestroy()
{
    const std::uint64_t serial = serial_.load();
    CallRecord* record = findRecord(serial);
    if (record != nullptr && record->call == this) {
        record->call = nullptr;
        if (record->ended) {
            registry().records.erase(serial);
        } else if (sipstack::SipStack* sip = stack()) {
            // Its end is not reported to anyone; the record goes with it.
            sip->hangupCall(record->stackId, 0);
        }
    }
    delete this;
}

// ---- reports, on the stack thread ----------------------------------------------------------

// Gives one report to the handle. The record may be gone afterwards (the callback may have
// destroyed its call; the disconnect ends it).
void dispatch(std::uint64_t serial, const CallEvent& event)
{
    CallRecord* record = findRecord(serial);
    if (record == nullptr || record->call == nullptr)
        return;
    CSipCall_impl* call = record->call;
    if (call->destroying())
        return; // its destruction's job follows
    CSipCallCB* cb = call->callback();
    switch (event.kind) {
    case CallEvent::Ringing:
        if (cb != nullptr)
            cb->onRinging(call);
        return;
    case CallEvent::Confirmed:
        if (cb != nullptr)
            cb->onConfirmed(call);
        return;
    case CallEvent::Media:
        call->mediaChanged(event.code);
        return;
    case CallEvent::Transfer:
        if (cb != nullptr)
            cb->onTransferStatus(call, event.code, event.text);
        return;
    case CallEvent::Dtmf:
        if (cb != nullptr)
            cb->onDtmf(call, event.digit);
        return;
    case CallEvent::Disconnected:
        if (cb != nullptr)
            cb->onDisconnected(call, event.code);
        record = findRecord(serial);
        if (record != nullptr && record->call == call) {
            if (!call->destroying())
                call->ended();
            record->call = nullptr;
            registry().records.erase(serial);
        }
        return;
    }
}

void deliverPending(std::uint64_t serial)
{
    for (;;) {
        CallRecord* record = findRecord(serial);
        if (record == nullptr || record->call == nullptr || !record->armed ||
            record->pending.empty())
            return;
        const CallEvent event = std::move(record->pending.front());
        record->pending.pop_front();
        dispatch(serial, event);
    }
}

void report(std::uint64_t serial, CallEvent event)
{
    CallRecord* record = findRecord(serial);
    if (record == nullptr)
        return;
    if (event.kind == CallEvent::Disconnected)
        record->ended = true;
    if (record->call == nullptr) {
        if (!record->taken) {
            // Announced, not yet taken over: kept for the handle that takes it.
            record->pending.push_back(std::move(event));
        } else if (record->ended) {
            // Its handle was destroyed: nobody waits for the end.
            registry().records.erase(serial);
        }
        return;
    }
    if (!record->armed || !record->pending.empty()) {
        record->pending.push_back(std::move(event));
        return;
    }
    dispatch(serial, event);
}

// The serial of a call the stack reports about, when the library knows the call.
bool serialOf(int callId, sipstack::SipCallInfo& info)
{
    if (!registry().open)
        return false;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    return sip != nullptr && sip->getCallInfo(callId, info) == sipstack::SS_SUCCESS &&
           findRecord(info.serial) != nullptr;
}

} // namespace

CSipCall* CSipCall::create(const std::string& name, CSystem* system, CSipAccount* account,
                           CSipCallCB* callback, const std::string& remote,
                           const SipHeaderMap& headers)
{
    if (system == nullptr || account == nullptr)
        return nullptr;
    auto* call = new CSipCall_impl(name, system, callback);
    call->initOutgoing(account, remote, headers);
    return call;
}

CSipCall* CSipCall::createIncoming(const std::string& name, CSystem* system, CSipAccount* account,
                                   CSipCallCB* callback, int callId)
{
    if (system == nullptr || account == nullptr)
        return nullptr;
    auto* call = new CSipCall_impl(name, system, callback);
    if (!call->initIncoming(account, callId)) {
        delete call;
        return nullptr;
    }
    return call;
}

void CSipCall::destroy(CSipCall* call)
{
    if (call != nullptr)
        static_cast<CSipCall_impl*>(call)->requestDestroy();
}

void createCallGlobals(CSystem* system)
{
    if (system != nullptr)
        g_callLogger.store(system->getLogger(), std::memory_order_release);
    handToStack([] {
        CallRegistry& r = registry();
        r.records.clear();
        r.open = true;
    });
}

void destroyCallGlobals()
{
    // With the call table the handles lose their calls: each answers "no such call" from now
    // on, and its destruction no longer waits for the stack thread.
    handToStack([] {
        CallRegistry& r = registry();
        logDebug(callLogger(), "Size of call table: %u", static_cast<unsigned>(r.records.size()));
        r.open = false;
        for (auto& entry : r.records) {
            if (entry.second.call != nullptr)
                entry.second.call->orphaned();
        }
        r.records.clear();
    });
    g_callLogger.store(nullptr, std::memory_order_release);
}

namespace callcb {

void announceIncomingCall(int callId, const sipstack::SipCallInfo& info,
                          const sipstack::SipRequestCopy& invite)
{
    CallRegistry& r = registry();
    if (!r.open)
        return;
    // An announcement in this id that nobody took is not taken any more: the newest is.
    for (auto it = r.records.begin(); it != r.records.end();) {
        if (it->second.stackId == callId && !it->second.taken)
            it = r.records.erase(it);
        else
            ++it;
    }
    CallRecord& record = r.records[info.serial];
    record.stackId = callId;
    record.invite = std::make_unique<sipstack::SipRequestCopy>(invite);
    record.callIdHeader = info.callIdHeader;
    record.remoteInfo = info.remoteInfo;
}

void onCallState(int callId, sipstack::CallState state)
{
    sipstack::SipCallInfo info;
    if (!serialOf(callId, info)) {
        logDebug(callLogger(), "State of call %i that no call object knows: %.*s", callId,
                 static_cast<int>(info.stateText.size()), info.stateText.c_str());
        return;
    }
    logDebug(callLogger(), "Call %i changed state to %.*s, %.*s (%u)", callId,
             static_cast<int>(info.stateText.size()), info.stateText.c_str(),
             static_cast<int>(info.lastStatusText.size()), info.lastStatusText.c_str(),
             static_cast<unsigned>(info.lastStatus));
    CallEvent event;
    switch (state) {
    case sipstack::CallState::Confirmed:
        event.kind = CallEvent::Confirmed;
        break;
    case sipstack::CallState::Disconnected:
        event.kind = CallEvent::Disconnected;
        event.code = info.lastStatus;
        break;
    default:
        // An outgoing call rings; an incoming call's 180 belongs to its announcement.
        if (info.role != sipstack::CallRole::Uac || info.lastStatus != 180)
            return;
        event.kind = CallEvent::Ringing;
        break;
    }
    report(info.serial, std::move(event));
}

void onCallMediaState(int callId, sipstack::MediaStatus status)
{
    sipstack::SipCallInfo info;
    logDebug(callLogger(), "Call %i changed media state: %s", callId,
             sipstack::mediaStatusName(status));
    if (!serialOf(callId, info))
        return;
    CallEvent event;
    event.kind = CallEvent::Media;
    event.code = mediaNumber(status);
    report(info.serial, std::move(event));
}

void onCallTransferStatus(int callId, int status, const std::string& text, bool final)
{
    if (!final)
        return;
    logDebug(callLogger(), "Call %i transfer status %u - %.*s", callId,
             static_cast<unsigned>(status), static_cast<int>(text.size()), text.c_str());
    sipstack::SipCallInfo info;
    if (!serialOf(callId, info))
        return;
    CallEvent event;
    event.kind = CallEvent::Transfer;
    event.code = status;
    event.text = text;
    report(info.serial, std::move(event));
}

void onDtmfDigit(int callId, char digit)
{
    logDebug(callLogger(), "Call %i received dtmf: %c", callId, digit);
    sipstack::SipCallInfo info;
    if (!serialOf(callId, info))
        return;
    CallEvent event;
    event.kind = CallEvent::Dtmf;
    event.digit = digit;
    report(info.serial, std::move(event));
}

} // namespace callcb

} // namespace nukMedia
