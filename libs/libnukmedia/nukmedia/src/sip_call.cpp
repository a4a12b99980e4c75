#include <nukmedia/sip_call.h>

#include "call_callbacks.h"

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/system.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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

// How long an operation or a callback tries for a call's lock before it gives up.
constexpr auto LOCK_RETRY_LIMIT = std::chrono::seconds(2);

// An id table with its own lock; the lock is held only while a call's lock is tried.
struct CallTable
{
    CallTable(CLoggerInterface* logger, const std::string& name)
        : lock(logger, CLock::SIMPLE_MUTEX, name)
    {
    }
    CLock lock;
    std::map<std::int32_t, CSipCall_impl*> entries;
};

struct CallGlobals
{
    std::mutex making;
    CLoggerInterface* logger = nullptr;
    std::unique_ptr<CallTable> objectMap; // object id -> call
    std::unique_ptr<CallTable> callMap;   // stack call id -> call
};

CallGlobals& callGlobals()
{
    static CallGlobals globals;
    return globals;
}

void* threadTag()
{
    return reinterpret_cast<void*>(pthread_self());
}

#define CALL_TRACE(name)                                                                           \
    logDebug(callGlobals().logger, "##> %p %s(), %u", threadTag(), name, __LINE__)

bool tableInsert(CallTable* table, std::int32_t id, CSipCall_impl* call)
{
    if (table == nullptr)
        return false;
    CLockGuard guard(&table->lock);
    return table->entries.emplace(id, call).second;
}

// Erases the entry when it still names that call.
bool tableErase(CallTable* table, std::int32_t id, const CSipCall_impl* call)
{
    if (table == nullptr)
        return false;
    CLockGuard guard(&table->lock);
    auto found = table->entries.find(id);
    if (found == table->entries.end() || found->second != call)
        return false;
    table->entries.erase(found);
    return true;
}

bool tableHolds(CallTable* table, std::int32_t id, const CSipCall_impl* call)
{
    if (table == nullptr)
        return false;
    CLockGuard guard(&table->lock);
    auto found = table->entries.find(id);
    return found != table->entries.end() && found->second == call;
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

class CSipCall_impl final : public CSipCall
{
public:
    CSipCall_impl(const std::string& name, CSystem* system)
        : CSipCall(name, system)
    {
        createCallGlobals(system);
        logDebug(callGlobals().logger, "Created call %i", static_cast<int>(getObjectId()));
    }
    ~CSipCall_impl() override;

    std::uint32_t getObjectType() const override { return 5; }
    std::uint32_t getCategory() const override { return CATEGORY_SIGNALLING; }

    bool initOutgoing(CSipAccount* account, CSipCallCB* callback, const std::string& remote,
                      const SipHeaderMap& headers);
    bool initIncoming(CSipAccount* account, CSipCallCB* callback, int callId);

    bool startCall() override;
    bool hold() override;
    bool resume() override;
    bool accept() override;
    bool reject() override;
    bool hangup(int code, const std::string& reason) override;
    bool hangup() override { return hangup(0, std::string()); }
    bool transferToCall(CSipCall* other, const SipHeaderMap& headers) override;
    bool transfer(int replacedCallId, const SipHeaderMap& headers) override;
    bool transfer(const std::string& target, const SipHeaderMap& headers) override;
    bool sendDtmf(char digit, int method) override;
    int getCallState() override;
    std::uint32_t getAudioSourcePortId() override { return portId_; }
    std::uint32_t getAudioSinkPortId() override { return portId_; }
    std::uint32_t getVideoPortId() override { return 0; }
    std::string getHeaderLine(const std::string& name) override;
    std::string getHeaderValue(const std::string& name) override;
    std::string getSipCallId() override;
    int getCallId() override;
    std::string getRemoteUri() override { return remoteUri_; }
    bool getPortRecord(std::uint32_t portId, PortRecord& record) const override
    {
        if (portId == 0 || portId != portId_)
            return false;
        record = portRecord_;
        return true;
    }

    // Destruction from the facade.
    void requestDestroy();

    // The callbacks' side, on the stack thread.
    static CSipCall_impl* getCallObjectAndLock(int callId);
    template <typename F>
    void runCallback(F&& body);
    void stateChanged(const sipstack::SipCallInfo& info);
    void mediaChanged(int status);
    void transferStatus(int code, const std::string& text);
    void dtmf(char digit);
    void started(int callId);

private:
    bool lockThisCallObject();
    void unlock();
    // Locks the call and answers false when that failed or destruction is pending.
    bool lockForOperation();
    // Removes the call from both tables, hangs up what still runs and deletes it. Called with
    // the lock held once (it is released here) and no callback of the call running.
    void destroyNow();
    // The stack's call id read under the lock; -1 when there is none or the lock failed.
    int readStackId();
    // As readStackId, and -1 too once destruction is pending.
    int operationStackId();

    CSipCallCB* callback_ = nullptr;
    std::string domain_;
    int accountId_ = -1;
    std::string targetUri_;
    std::string remoteUri_;
    SipHeaderMap headers_;
    std::atomic<int> stackId_{-1};
    int key_ = -1;
    std::atomic<std::uint32_t> portId_{0};
    std::uint32_t streamObject_ = 0;
    int confSlot_ = 0;
    int direction_ = 0;
    int lastMediaStatus_ = 0;
    PortRecord portRecord_;
    std::unique_ptr<sipstack::SipRequestCopy> invite_;
    std::unique_ptr<CLock> lock_;
    bool inCallback_ = false;
    std::thread::id callbackThread_;
    bool destroyPending_ = false;
    bool heldLocally_ = false;
};

CSipCall_impl::~CSipCall_impl()
{
    CLoggerInterface* logger = callGlobals().logger;
    logDebug(logger, "Destroying call %i (%i)", static_cast<int>(getObjectId()), stackId_.load());
    if (invite_) {
        logDebug(logger, "Releasing rx data %p for call %i", static_cast<void*>(invite_.get()),
                 key_);
        invite_.reset();
    }
    if (streamObject_ != 0)
        CWrapperPj::destroyExternalObject(streamObject_);
    // The bridge slot belongs to the call's dialog in the stack, which removes it when the
    // dialog ends; the call only gives its port id back. Slot 0 is never touched.
    if (portId_ != 0)
        releasePortId(portId_);
    confSlot_ = 0;
    lock_.reset();
}

bool CSipCall_impl::initOutgoing(CSipAccount* account, CSipCallCB* callback,
                                 const std::string& remote, const SipHeaderMap& headers)
{
    CALL_TRACE("initOutgoing");
    callback_ = callback;
    lock_ = std::make_unique<CLock>(callGlobals().logger, CLock::RECURSIVE_MUTEX, "LCallLock");
    domain_ = account->getSettings().registrar;
    accountId_ = account->getStackId();
    targetUri_ = CWrapperPj::makeSipUri(remote, domain_);
    remoteUri_ = remote;
    direction_ = 2;
    headers_ = headers;
    CALL_TRACE("registerObject");
    tableInsert(callGlobals().objectMap.get(), static_cast<std::int32_t>(getObjectId()), this);
    return true;
}

bool CSipCall_impl::initIncoming(CSipAccount* account, CSipCallCB* callback, int callId)
{
    CALL_TRACE("initIncoming");
    callback_ = callback;
    domain_ = account->getSettings().registrar;
    accountId_ = account->getStackId();
    stackId_ = callId;
    key_ = callId;
    portId_ = 0;
    direction_ = 1;
    lock_ = std::make_unique<CLock>(callGlobals().logger, CLock::RECURSIVE_MUTEX, "LCallLock");
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    sipstack::SipCallInfo info;
    if (sip == nullptr || sip->getCallInfo(callId, info) != sipstack::SS_SUCCESS) {
        stackId_ = -1;
        key_ = -1;
        return false;
    }
    remoteUri_ = info.remoteInfo;
    CALL_TRACE("registerCall");
    if (!tableInsert(callGlobals().callMap.get(), callId, this)) {
        // Another call object holds this stack call already.
        stackId_ = -1;
        key_ = -1;
        return false;
    }
    CALL_TRACE("registerObject");
    tableInsert(callGlobals().objectMap.get(), static_cast<std::int32_t>(getObjectId()), this);
    invite_ = takeIncomingInvite(callId);
    return true;
}

bool CSipCall_impl::lockThisCallObject()
{
    CALL_TRACE("lockThisCallObject");
    CallGlobals& g = callGlobals();
    CallTable* table = g.objectMap.get();
    if (table == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + LOCK_RETRY_LIMIT;
    const std::int32_t id = static_cast<std::int32_t>(getObjectId());
    for (;;) {
        int answer = -1;
        {
            CLockGuard guard(&table->lock);
            auto found = table->entries.find(id);
            if (found == table->entries.end() || found->second != this) {
                answer = 0;
            } else {
                logDebug(g.logger, "Trying to lock mutex %p for call %i in thread %p",
                         static_cast<void*>(lock_.get()), stackId_.load(), threadTag());
                if (lock_->tryAcquire()) {
                    logDebug(g.logger, "Locking mutex %p for call %i in thread %p",
                             static_cast<void*>(lock_.get()), stackId_.load(), threadTag());
                    answer = 1;
                }
            }
        }
        if (answer >= 0)
            return answer == 1;
        if (std::chrono::steady_clock::now() >= deadline) {
            logDebug(g.logger, "Could not lock mutex %p for call %i in thread %p",
                     static_cast<void*>(lock_.get()), stackId_.load(), threadTag());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CSipCall_impl::unlock()
{
    CALL_TRACE("unlockThisCallObject");
    logDebug(callGlobals().logger, "Unlocking mutex %p for call %i in thread %p",
             static_cast<void*>(lock_.get()), stackId_.load(), threadTag());
    lock_->release();
}

bool CSipCall_impl::lockForOperation()
{
    if (!lockThisCallObject())
        return false;
    if (destroyPending_) {
        unlock();
        return false;
    }
    return true;
}

int CSipCall_impl::readStackId()
{
    if (!lockThisCallObject())
        return -1;
    const int id = stackId_;
    unlock();
    return id;
}

int CSipCall_impl::operationStackId()
{
    if (!lockForOperation())
        return -1;
    const int id = stackId_;
    unlock();
    return id;
}

CSipCall_impl* CSipCall_impl::getCallObjectAndLock(int callId)
{
    CallGlobals& g = callGlobals();
    CallTable* table = g.callMap.get();
    if (table == nullptr)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + LOCK_RETRY_LIMIT;
    for (;;) {
        bool done = false;
        CSipCall_impl* call = nullptr;
        {
            CLockGuard guard(&table->lock);
            auto found = table->entries.find(callId);
            if (found == table->entries.end()) {
                done = true;
            } else if (found->second->lock_->tryAcquire()) {
                call = found->second;
                done = true;
            }
        }
        if (done) {
            if (call == nullptr)
                logDebug(g.logger, "Can't find call %i in call map", callId);
            return call;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            logDebug(g.logger, "Could not lock mutex for call %i in thread %p", callId,
                     threadTag());
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// With the call locked: runs the body without the lock, marked as in a callback, and carries
// out a destruction asked for meanwhile.
template <typename F>
void CSipCall_impl::runCallback(F&& body)
{
    if (destroyPending_) {
        unlock();
        return;
    }
    CALL_TRACE("enterUserCallback");
    inCallback_ = true;
    callbackThread_ = std::this_thread::get_id();
    unlock();
    body();
    CALL_TRACE("lock");
    lock_->acquire();
    CALL_TRACE("leaveUserCallback");
    inCallback_ = false;
    callbackThread_ = std::thread::id();
    if (destroyPending_) {
        destroyNow();
        return;
    }
    unlock();
}

void CSipCall_impl::started(int callId)
{
    // On the stack thread before the INVITE leaves: from now on the callbacks find the call.
    CALL_TRACE("registerCall");
    tableInsert(callGlobals().callMap.get(), callId, this);
    lock_->acquire();
    stackId_ = callId;
    key_ = callId;
    lock_->release();
}

bool CSipCall_impl::startCall()
{
    CALL_TRACE("startCall");
    if (!lockForOperation())
        return false;
    if (stackId_ != -1) {
        unlock();
        return false; // started already
    }
    const std::string target = targetUri_;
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
    const int accountId = accountId_;
    unlock();
    setting.onStarting = [this](int callId) { started(callId); };
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr) {
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    int callId = -1;
    const sipstack::status_t status = sip->makeCall(accountId, target, setting, nullptr, &callId);
    if (status != sipstack::SS_SUCCESS) {
        setError(status == sipstack::SS_SIP_EINVALIDURI ? ERROR_CALL_INVALID_URI
                                                        : ERROR_CALL_OPERATION);
        return false;
    }
    return true;
}

bool CSipCall_impl::accept()
{
    CALL_TRACE("accept");
    const int id = operationStackId();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    sipstack::SipCallInfo info;
    if (id == -1 || sip == nullptr || sip->getCallInfo(id, info) != sipstack::SS_SUCCESS)
        return false;
    if (info.state != sipstack::CallState::Incoming && info.state != sipstack::CallState::Early)
        return false;
    if (sip->answerCall(id, 200) != sipstack::SS_SUCCESS) {
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    return true;
}

bool CSipCall_impl::reject()
{
    CALL_TRACE("reject");
    const int id = operationStackId();
    if (id == -1)
        return false;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr || sip->hangupCall(id, 0) != sipstack::SS_SUCCESS) {
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    return true;
}

bool CSipCall_impl::hangup(int code, const std::string& reason)
{
    CALL_TRACE("hangup");
    if (!lockThisCallObject())
        return false;
    const int id = stackId_;
    unlock();
    if (id == -1)
        return true;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr || sip->hangupCall(id, code, reason) != sipstack::SS_SUCCESS) {
        logError(callGlobals().logger, "Could not hangup call");
        setError(ERROR_CALL_HANGUP);
        return false;
    }
    return true;
}

bool CSipCall_impl::hold()
{
    CALL_TRACE("hold");
    const int id = operationStackId();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    sipstack::SipCallInfo info;
    if (id == -1 || sip == nullptr || sip->getCallInfo(id, info) != sipstack::SS_SUCCESS)
        return false;
    // Marked before the re-INVITE leaves: its answer may be handled before holdCall returns.
    if (!lockThisCallObject())
        return false;
    const bool wasHeld = heldLocally_;
    heldLocally_ = true;
    unlock();
    if (sip->holdCall(id) != sipstack::SS_SUCCESS) {
        if (lockThisCallObject()) {
            heldLocally_ = wasHeld;
            unlock();
        }
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    return true;
}

bool CSipCall_impl::resume()
{
    CALL_TRACE("resume");
    if (!lockForOperation())
        return false;
    const int id = stackId_;
    const bool held = heldLocally_;
    unlock();
    if (id == -1)
        return false;
    const int state = getCallState();
    if (!held && state != CALL_STATE_LOCAL_HOLD && state != CALL_STATE_OTHER) {
        logDebug(callGlobals().logger, "Can't resume call %i (%i) as it is not hold locally (%d)!",
                 static_cast<int>(getObjectId()), id, state);
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr || sip->resumeCall(id) != sipstack::SS_SUCCESS) {
        setError(ERROR_CALL_OPERATION);
        return false;
    }
    return true;
}

bool CSipCall_impl::transferToCall(CSipCall* other, const SipHeaderMap& headers)
{
    CALL_TRACE("transfer");
    if (other == nullptr)
        return false;
    return transfer(other->getCallId(), headers);
}

// Only the headers given here are sent with the REFER: the call's creation headers (its From
// among them) belong to its INVITE.
bool CSipCall_impl::transfer(int replacedCallId, const SipHeaderMap& headers)
{
    CALL_TRACE("transfer");
    const int id = readStackId();
    if (replacedCallId == -1 || replacedCallId == id || id == -1)
        return false;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    return sip != nullptr && sip->transferCallReplaces(id, replacedCallId, headerList(headers)) ==
                                 sipstack::SS_SUCCESS;
}

bool CSipCall_impl::transfer(const std::string& target, const SipHeaderMap& headers)
{
    CALL_TRACE("transfer");
    if (!lockThisCallObject())
        return false;
    const int id = stackId_;
    const std::string uri = CWrapperPj::makeSipUri(target, domain_);
    unlock();
    if (id == -1)
        return false;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    return sip != nullptr &&
           sip->transferCall(id, uri, headerList(headers)) == sipstack::SS_SUCCESS;
}

bool CSipCall_impl::sendDtmf(char digit, int method)
{
    CALL_TRACE("sendDtmf");
    const int id = operationStackId();
    if (id == -1)
        return false;
    CLoggerInterface* logger = callGlobals().logger;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    sipstack::status_t status = sipstack::SS_EINVALIDOP;
    char body[64];
    if (sip != nullptr) {
        switch (method) {
        case DTMF_RFC2833:
            status = sip->dialDtmf(id, std::string(1, digit));
            break;
        case DTMF_INFO_RELAY:
            std::snprintf(body, sizeof body, "Signal=%c\nDuration=250", digit);
            status = sip->sendCallRequest(id, "INFO", "application/dtmf-relay", body);
            break;
        case DTMF_INFO_PLAIN:
            std::snprintf(body, sizeof body, "%c", digit);
            status = sip->sendCallRequest(id, "INFO", "application/dtmf", body);
            break;
        default:
            logError(logger, "DTMF method %d not implemented", method);
            break;
        }
    }
    if (status != sipstack::SS_SUCCESS) {
        logError(logger, "Error during sending %c as DTMF using method %d: %d", digit, method,
                 static_cast<int>(status));
        return false;
    }
    return true;
}

int CSipCall_impl::getCallState()
{
    const int id = readStackId();
    if (id == -1)
        return CALL_STATE_NONE;
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    sipstack::SipCallInfo info;
    sipstack::status_t status =
        sip != nullptr ? sip->getCallInfo(id, info) : sipstack::SS_EINVALIDOP;
    if (status != sipstack::SS_SUCCESS) {
        logError(callGlobals().logger, "Error getting call info of call %i: %d", id,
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
        if (sip->getCallMediaInfo(id, media) != sipstack::SS_SUCCESS)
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
    logError(callGlobals().logger, "Unknown status of call %i: %.*s (%u)", id,
             static_cast<int>(info.stateText.size()), info.stateText.c_str(),
             static_cast<unsigned>(info.state));
    return CALL_STATE_NONE;
}

// Header names are matched without regard to case (a proxy may rewrite them).
std::string CSipCall_impl::getHeaderLine(const std::string& name)
{
    CALL_TRACE("getHeaderLine");
    if (!lockForOperation())
        return std::string();
    std::string line;
    if (invite_) {
        for (const auto& header : invite_->headers()) {
            if (!sameTextIgnoringCase(header.first, name))
                continue;
            line = header.first + ": " + header.second;
            if (line.size() > 10000) {
                logWarning(callGlobals().logger, "Header field %s is to large, ignoring",
                           name.c_str());
                line.clear();
            }
            break;
        }
    }
    unlock();
    return line;
}

std::string CSipCall_impl::getHeaderValue(const std::string& name)
{
    CALL_TRACE("getHeaderValue");
    const std::string line = getHeaderLine(name);
    const auto colon = line.find(':');
    std::string::size_type start = colon == std::string::npos ? 0 : colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    return line.substr(start);
}

std::string CSipCall_impl::getSipCallId()
{
    CALL_TRACE("getSipCallId");
    const int id = readStackId();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    sipstack::SipCallInfo info;
    if (id == -1 || sip == nullptr || sip->getCallInfo(id, info) != sipstack::SS_SUCCESS)
        return std::string();
    return info.callIdHeader;
}

int CSipCall_impl::getCallId()
{
    CALL_TRACE("getCallId");
    return readStackId();
}

void CSipCall_impl::stateChanged(const sipstack::SipCallInfo& info)
{
    // Called with the call locked.
    CSipCallCB* cb = callback_;
    switch (info.state) {
    case sipstack::CallState::Confirmed:
        runCallback([&] {
            if (cb != nullptr)
                cb->onConfirmed(this);
        });
        break;
    case sipstack::CallState::Disconnected:
        runCallback([&] {
            if (cb != nullptr)
                cb->onDisconnected(this, info.lastStatus);
            lock_->acquire();
            CALL_TRACE("unregisterCall");
            tableErase(callGlobals().callMap.get(), key_, this);
            key_ = -1;
            confSlot_ = 0;
            stackId_ = -1;
            lock_->release();
        });
        break;
    default:
        if (info.lastStatus == 180) {
            runCallback([&] {
                if (cb != nullptr)
                    cb->onRinging(this);
            });
        } else {
            unlock();
        }
        break;
    }
}

// With the call locked; `status` in the table's numbers (0 none, 1 active, 2 local hold,
// 3 remote hold, 4 error). The call's own state changes under its lock; only the facade's
// callback runs without it.
void CSipCall_impl::mediaChanged(int status)
{
    CLoggerInterface* logger = callGlobals().logger;
    const int previous = lastMediaStatus_;
    lastMediaStatus_ = status;
    const int callId = stackId_;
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
            portRecord_.owner = this;
            portRecord_.media = PORT_MEDIA_AUDIO;
            portRecord_.direction = PORT_DUPLEX;
            portRecord_.kind = PORT_KIND_OTHER;
            if (portId_ == 0)
                portId_ = assignPortId(portRecord_);
            if (portId_ == 0) {
                logError(logger, "Invalid port id returned by pjwrapper");
                setError(ERROR_CALL_PORT);
                unlock();
                return;
            }
            sipstack::SipCallMediaInfo media;
            sipstack::SipStack* sip = CWrapperPj::sipStack();
            if (sip != nullptr && sip->getCallMediaInfo(callId, media) == sipstack::SS_SUCCESS)
                confSlot_ = media.bridgeSlot;
            // Never slot 0: that is the master device's. Made at the first active report and
            // kept while the call lives (its bridge slot does not change): the facade
            // disconnects the call's audio through it also after a held report.
            if (streamObject_ == 0 && confSlot_ > 0)
                streamObject_ = CWrapperPj::createExternalObject("CallStream", portId_,
                                                                 static_cast<unsigned>(confSlot_));
            if (streamObject_ == 0) {
                logError(logger, "Invalid object id returned by pjwrapper");
                setError(ERROR_CALL_STREAM_OBJECT);
                unlock();
                return;
            }
            raise = wasHeld ? RESUMED : ACTIVE;
        } else {
            if (status == 3)
                heldLocally_ = false;
            raise = HELD;
        }
    }
    if (raise == NONE || callback_ == nullptr) {
        unlock();
        return;
    }
    CSipCallCB* cb = callback_;
    runCallback([&] {
        if (raise == HELD)
            cb->onHeld(this);
        else if (raise == RESUMED)
            cb->onResumed(this);
        else
            cb->onMediaActive(this);
    });
}

void CSipCall_impl::transferStatus(int code, const std::string& text)
{
    runCallback([&] {
        if (callback_ != nullptr)
            callback_->onTransferStatus(this, code, text);
    });
}

void CSipCall_impl::dtmf(char digit)
{
    runCallback([&] {
        if (callback_ != nullptr)
            callback_->onDtmf(this, digit);
    });
}

void CSipCall_impl::destroyNow()
{
    CLoggerInterface* logger = callGlobals().logger;
    CallGlobals& g = callGlobals();
    if (key_ != -1 && tableErase(g.callMap.get(), key_, this))
        logWarning(logger, "Warning: Call Object still not unregistered. %i (%i)",
                   static_cast<int>(getObjectId()), key_);
    key_ = -1;
    CALL_TRACE("unregisterObject");
    tableErase(g.objectMap.get(), static_cast<std::int32_t>(getObjectId()), this);
    const int id = stackId_;
    unlock();
    // Out of both tables: no callback finds the call any more, so the stack is called
    // without its lock (the stack thread may be trying that lock in a callback right now).
    if (id != -1) {
        if (sipstack::SipStack* sip = CWrapperPj::sipStack())
            sip->hangupCall(id, 0);
    }
    delete this;
}

void CSipCall_impl::requestDestroy()
{
    CALL_TRACE("destroy");
    if (!lockThisCallObject())
        return;
    if (destroyPending_) {
        unlock();
        return;
    }
    if (!inCallback_) {
        destroyNow();
        return;
    }
    const int objectId = static_cast<int>(getObjectId());
    const int id = stackId_;
    const int key = key_;
    CLoggerInterface* logger = callGlobals().logger;
    logDebug(logger, "Delaying destroy of call %i (%i)", objectId, id);
    destroyPending_ = true;
    const bool ownThread = callbackThread_ == std::this_thread::get_id();
    unlock();
    if (ownThread)
        return;
    // The callback's thread deletes the call when its callback returns; from here on the
    // call is not touched, only looked for in the table.
    logDebug(logger, "Waiting for destruction of call %i (%i)", objectId, id);
    CallTable* table = callGlobals().callMap.get();
    for (int i = 0; i < 100; ++i) {
        if (key == -1 || !tableHolds(table, key, this))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (tableHolds(table, key, this))
        logError(logger, "Timeout while waiting for destruction of call %i (%i)", objectId, id);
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

} // namespace

CSipCall* CSipCall::create(const std::string& name, CSystem* system, CSipAccount* account,
                           CSipCallCB* callback, const std::string& remote,
                           const SipHeaderMap& headers)
{
    if (system == nullptr || account == nullptr)
        return nullptr;
    auto* call = new CSipCall_impl(name, system);
    call->initOutgoing(account, callback, remote, headers);
    return call;
}

CSipCall* CSipCall::createIncoming(const std::string& name, CSystem* system, CSipAccount* account,
                                   CSipCallCB* callback, int callId)
{
    if (system == nullptr || account == nullptr)
        return nullptr;
    auto* call = new CSipCall_impl(name, system);
    if (!call->initIncoming(account, callback, callId)) {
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
    CallGlobals& g = callGlobals();
    std::lock_guard<std::mutex> guard(g.making);
    if (g.logger == nullptr && system != nullptr)
        g.logger = system->getLogger();
    if (!g.objectMap)
        g.objectMap = std::make_unique<CallTable>(g.logger, "ObjectMap");
    if (!g.callMap)
        g.callMap = std::make_unique<CallTable>(g.logger, "CallMap");
}

void destroyCallGlobals()
{
    CallGlobals& g = callGlobals();
    std::lock_guard<std::mutex> guard(g.making);
    if (g.callMap)
        logDebug(g.logger, "Size of call map: %u",
                 static_cast<unsigned>(g.callMap->entries.size()));
    if (g.objectMap)
        logDebug(g.logger, "Size of object map: %u",
                 static_cast<unsigned>(g.objectMap->entries.size()));
    g.callMap.reset();
    g.objectMap.reset();
    g.logger = nullptr;
}

namespace callcb {

void onCallState(int callId, sipstack::CallState)
{
    CallGlobals& g = callGlobals();
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (!g.callMap || sip == nullptr)
        return;
    sipstack::SipCallInfo info;
    if (sip->getCallInfo(callId, info) != sipstack::SS_SUCCESS)
        return;
    logDebug(g.logger, "Call %i changed state to %.*s, %.*s (%u)", callId,
             static_cast<int>(info.stateText.size()), info.stateText.c_str(),
             static_cast<int>(info.lastStatusText.size()), info.lastStatusText.c_str(),
             static_cast<unsigned>(info.lastStatus));
    CSipCall_impl* call = CSipCall_impl::getCallObjectAndLock(callId);
    if (call == nullptr) {
        // An incoming call nobody took over (the account code frees its INVITE copy), or a
        // call whose object is gone.
        logWarning(g.logger, "Call object with unknown index %i requested in on_call_state",
                   callId);
        return;
    }
    logDebug(g.logger, "Call %i is %.*s", callId, static_cast<int>(info.stateText.size()),
             info.stateText.c_str());
    call->stateChanged(info);
}

void onCallMediaState(int callId, sipstack::MediaStatus status)
{
    CallGlobals& g = callGlobals();
    if (!g.callMap)
        return;
    logDebug(g.logger, "Call %i changed media state: %s", callId,
             sipstack::mediaStatusName(status));
    CSipCall_impl* call = CSipCall_impl::getCallObjectAndLock(callId);
    if (call == nullptr) {
        logWarning(g.logger, "Call object with unknown index %i requested in on_media_call_state",
                   callId);
        return;
    }
    call->mediaChanged(mediaNumber(status));
}

void onCallTransferStatus(int callId, int status, const std::string& text, bool final)
{
    CallGlobals& g = callGlobals();
    if (!final || !g.callMap)
        return;
    logDebug(g.logger, "Call %i transfer status %u - %.*s", callId, static_cast<unsigned>(status),
             static_cast<int>(text.size()), text.c_str());
    CSipCall_impl* call = CSipCall_impl::getCallObjectAndLock(callId);
    if (call == nullptr) {
        logWarning(g.logger, "Call object with unknown index %i requested in on_media_call_state",
                   callId);
        return;
    }
    call->transferStatus(status, text);
}

void onDtmfDigit(int callId, char digit)
{
    CallGlobals& g = callGlobals();
    if (!g.callMap)
        return;
    logDebug(g.logger, "Call %i received dtmf: %c", callId, digit);
    CSipCall_impl* call = CSipCall_impl::getCallObjectAndLock(callId);
    if (call == nullptr) {
        logWarning(g.logger, "Call object with unknown index %i requested in on_media_call_state",
                   callId);
        return;
    }
    call->dtmf(digit);
}

} // namespace callcb

} // namespace nukMedia
