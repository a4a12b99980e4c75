/*
 * Carries out the facade's commands on the executer's thread. Each doExecute fetches one manager
 * from the IKvoMgrProvider and calls one operation with the command's stored copies; a
 * SynchCommand then records the outcome with setResult. SynchCommand::execute wraps that work in a
 * mutex-guarded begun/given-up/done state, so a waiting caller and the executer agree on whether
 * the work runs and when its result may be read. CmdNotify::execute first drops notifications
 * whose managers are down or whose stamped media object is no longer current. Each onError writes
 * one ERROR line naming the command and its arguments.
 */
#include "command.h"

#include "account_mgr.h"
#include "call_mgr.h"
#include "media_generations.h"
#include "msg_mgr.h"
#include "video_mgr.h"

#include <log/log.h>


#include <cmath>

namespace kvoMedia {

namespace {

// Each onError format starts with a bare % that this prefix fills, so the command name follows it
// directly.
const char* const errorPrefix = "error occured while processing the following command: ";

} // namespace

// --- bases ---

void ASynchCommand::execute(IKvoMgrProvider& provider)
{
    // No lock, no result and no done flag: nobody waits for an asynchronous command, so the work
    // runs straight away.
    doExecute(provider);
}

void SynchCommand::execute(IKvoMgrProvider& provider)
{
    {
        // The same mutex guards giveUp, so exactly one of two things happens. Either the caller
        // gives up first and the command is dropped here, or begun_ is set first and giveUp then
        // returns false.
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (givenUp_) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "% dropped: its caller gave up waiting",
                    operation_);
            // Returns without markDone, because the caller that gave up no longer polls isDone.
            return;
        }
        begun_ = true;
    }
    try {
        // Without managers, a command that needs them skips its work but is still marked done, so
        // its result keeps its unwritten value.
        if (!needsManagers() || provider.hasManagers())
            doExecute(provider);
    } catch (...) {
        // Marks the command done before rethrowing, so a polling caller is released. Its result is
        // whatever setResult wrote before the throw, or the unwritten value.
        markDone();
        throw;
    }
    markDone();
}

bool SynchCommand::isDone(kvoRet& result)
{
    // Copies the result only when done_ is set, so a caller's kvoRet is left untouched while the
    // command is pending.
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (done_)
        result = result_;
    return done_;
}

bool SynchCommand::giveUp()
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    // If execute has already set begun_, givenUp_ stays false and the command runs to its end. If
    // not, execute finds givenUp_ and drops itself.
    givenUp_ = !begun_;
    return givenUp_;
}

void SynchCommand::markDone()
{
    // setResult writes result_ without the lock. Taking the mutex here, and again in isDone, makes
    // that earlier write visible to the polling thread.
    boost::lock_guard<boost::mutex> lock(mutex_);
    done_ = true;
}

void CmdNotify::execute(IKvoMgrProvider& provider)
{
    // The managers are checked first; only then are the generation stamp and the subclass's
    // isStillWanted consulted.
    if (!provider.hasManagers()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% dropped: the media stack is down", name());
        return;
    }
    // The generation check compares the object's address with the stamp taken on the library's
    // thread, so a reused address with a newer generation fails it.
    if (!mediaObjectGenerations().isCurrent(object_, stamp_) || !isStillWanted()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% dropped: object % (?) is gone", name(),
                object_);
        return;
    }
    doExecute(provider);
}

// --- accounts ---

CmdCreateAccount::CmdCreateAccount(const KvoAccountSettings& settings, const KvoAccount& account)
    : settings_(settings)
    , account_(account)
{
}

void CmdCreateAccount::doExecute(IKvoMgrProvider& provider)
{
    // The manager's bool becomes the result: 0 on success, 1 on failure.
    setResult(provider.getAccountMgr().createAccount(settings_, account_) ? 0 : 1);
}

void CmdCreateAccount::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdCreateAccount [ % ]", errorPrefix,
            account_.id);
}

CmdLocalCreateAccount::CmdLocalCreateAccount(const std::string& sipUser,
                                             const KvoAccount& account)
    : sipUser_(sipUser)
    , account_(account)
{
}

void CmdLocalCreateAccount::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getAccountMgr().createLocalAccount(sipUser_, account_) ? 0 : 1);
}

void CmdLocalCreateAccount::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdLocalCreateAccount [ % ]", errorPrefix,
            account_.id);
}

CmdRegisterAccount::CmdRegisterAccount(std::int32_t accountId, std::int32_t waitSeconds)
    : accountId_(accountId)
    , waitSeconds_(waitSeconds)
{
}

void CmdRegisterAccount::doExecute(IKvoMgrProvider& provider)
{
    // The manager's code is taken as is. answer_ is handed to the manager, and the waiting caller
    // reads it through answer() once the command is done.
    setResult(provider.getAccountMgr().registerAccount(accountId_, waitSeconds_, answer_).code);
}

void CmdRegisterAccount::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdRegisterAccount [ % % ]", errorPrefix,
            accountId_, waitSeconds_);
}

CmdRegistrationUnanswered::CmdRegistrationUnanswered(std::int32_t accountId,
                                                     std::shared_ptr<RegistrationAnswer> answer,
                                                     std::int32_t waitSeconds)
    : accountId_(accountId)
    , answer_(std::move(answer))
    , waitSeconds_(waitSeconds)
{
}

void CmdRegistrationUnanswered::doExecute(IKvoMgrProvider& provider)
{
    // The answer object is shared with the caller that waited on it, so both sides refer to the
    // same registration answer.
    setResult(
        provider.getAccountMgr().registrationUnanswered(accountId_, answer_, waitSeconds_).code);
}

void CmdRegistrationUnanswered::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdRegistrationUnanswered [ % % ]", errorPrefix,
            accountId_, waitSeconds_);
}

CmdUnregisterAccount::CmdUnregisterAccount(std::int32_t accountId, std::int32_t parameter)
    : accountId_(accountId)
    , parameter_(parameter)
{
}

void CmdUnregisterAccount::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getAccountMgr().unregisterAccount(accountId_, parameter_).code);
}

void CmdUnregisterAccount::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdUnregisterAccount [ % % ]", errorPrefix,
            accountId_, parameter_);
}

CmdRemoveAccount::CmdRemoveAccount(std::int32_t accountId)
    : accountId_(accountId)
{
}

void CmdRemoveAccount::doExecute(IKvoMgrProvider& provider)
{
    // removeAccount gives back nothing that is checked here, so the result is 0 whenever the call
    // returns normally.
    provider.getAccountMgr().removeAccount(accountId_);
    setResult(0);
}

void CmdRemoveAccount::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdRemoveAccount [ % ]", errorPrefix, accountId_);
}

// --- calls ---

CmdStartCall::CmdStartCall(const KvoAccount& account, const KvoSipUri& remoteUri,
                           std::int32_t callType, bool intercom, const KvoCall& call)
    : account_(account)
    , remoteUri_(remoteUri)
    , callType_(callType)
    , intercom_(intercom ? 1 : 0)
    , call_(call)
{
}

void CmdStartCall::doExecute(IKvoMgrProvider& provider)
{
    // An empty KvoSipUri stands for no local URI. The command otherwise takes the same startCall
    // path as CmdStartCallWithLocalUri, with the bool mapped to 0 or 1.
    setResult(provider.getCallMgr().startCall(account_, remoteUri_, KvoSipUri(), callType_,
                                              intercom_ != 0, call_)
                  ? 0
                  : 1);
}

void CmdStartCall::onError()
{
    // intercom_ is a uint8_t, so it is widened to int to be formatted as a number rather than as a
    // character.
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdStartCall [ % % % % % ]", errorPrefix,
            account_.id, remoteUri_.displayName, callType_, static_cast<int>(intercom_),
            call_.id);
}

CmdStartCallWithLocalUri::CmdStartCallWithLocalUri(const KvoAccount& account,
                                                   const KvoSipUri& remoteUri,
                                                   const KvoSipUri& localUri,
                                                   std::int32_t callType, bool intercom,
                                                   const KvoCall& call)
    : account_(account)
    , remoteUri_(remoteUri)
    , localUri_(localUri)
    , callType_(callType)
    , intercom_(intercom ? 1 : 0)
    , call_(call)
{
}

void CmdStartCallWithLocalUri::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getCallMgr().startCall(account_, remoteUri_, localUri_, callType_,
                                              intercom_ != 0, call_)
                  ? 0
                  : 1);
}

void CmdStartCallWithLocalUri::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdStartCallWithLocalUri [ % % % % % % ]",
            errorPrefix, account_.id, remoteUri_.displayName, localUri_.displayName, callType_,
            static_cast<int>(intercom_), call_.id);
}

void CmdCallById::onError()
{
    // The two adjacent % take errorPrefix and the subclass's name(), so one body serves accept,
    // disconnect, redirect, hold and resume.
    KVO_LOG(getLogChannel(), logging::ERROR, "%% [ % ]", errorPrefix, name(), sipCallId_);
}

void CmdAcceptCall::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getCallMgr().acceptCall(sipCallId_).code);
}

void CmdDisconnectCall::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getCallMgr().disconnectCall(sipCallId_).code);
}

void CmdRedirectCall::doExecute(IKvoMgrProvider& provider)
{
    // target_ is the redirect destination, copied at construction like the call id.
    setResult(provider.getCallMgr().redirectCall(sipCallId_, target_).code);
}

void CmdHoldCall::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getCallMgr().holdCall(sipCallId_).code);
}

void CmdResumeCall::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getCallMgr().resumeCall(sipCallId_).code);
}

CmdSendDtmfInCall::CmdSendDtmfInCall(const std::string& sipCallId, char digit)
    : sipCallId_(sipCallId)
    , digit_(digit)
{
}

void CmdSendDtmfInCall::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getCallMgr().sendDtmf(sipCallId_, digit_).code);
}

void CmdSendDtmfInCall::onError()
{
    // The digit is wrapped in a one-character string, so '5' is logged as '5' between the quotes.
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdSendDtmfInCall [ %, '%' ]", errorPrefix,
            sipCallId_, std::string(1, digit_));
}

// --- video ---

CmdRecVideoStream::CmdRecVideoStream(const std::string& address, std::uint16_t port,
                                     std::int32_t codecType, void* renderer)
    : address_(address)
    , port_(port)
    , codecType_(codecType)
    , renderer_(renderer)
{
}

void CmdRecVideoStream::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getVideoMgr().recVideoStream(address_, port_, codecType_, renderer_).code);
}

void CmdRecVideoStream::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdRecVideoStream [ % % % % ]", errorPrefix,
            address_, static_cast<unsigned>(port_), codecType_, renderer_);
}

CmdSendVideoStream::CmdSendVideoStream(const std::string& address, std::uint16_t port,
                                       std::int32_t codecType, std::int32_t width,
                                       std::int32_t height, float frameRate, bool testSource)
    : address_(address)
    , port_(port)
    , codecType_(codecType)
    , width_(width)
    , height_(height)
    , frameRate_(frameRate)
    , testSource_(testSource ? 1 : 0)
{
}

bool CmdSendVideoStream::frameRateToUnsigned(float frameRate, std::uint32_t& out)
{
    // The NaN test must come first: NaN fails both comparisons, and converting it to an unsigned
    // integer is undefined. Negative rates are mapped to 0 for the same reason.
    if (std::isnan(frameRate) || frameRate < 0.0F) {
        out = 0;
        return true;
    }
    // Positive infinity is also refused here. 1000.0 passes and becomes 1000, while 1000.5 returns
    // false.
    if (frameRate > 1000.0F)
        return false;
    // The conversion truncates toward zero, so 29.97 gives 29 and 0.5 gives 0.
    out = static_cast<std::uint32_t>(frameRate);
    return true;
}

void CmdSendVideoStream::doExecute(IKvoMgrProvider& provider)
{
    std::uint32_t rate = 0;
    // A refused rate never reaches the video manager. The command records 1 and writes its own
    // ERROR line instead of throwing.
    if (!frameRateToUnsigned(frameRate_, rate)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "send video stream @ %:% refused: frame rate % above 1000", address_,
                static_cast<unsigned>(port_), frameRate_);
        setResult(1);
        return;
    }
    setResult(provider.getVideoMgr()
                  .sendVideoStream(address_, port_, codecType_, width_, height_, rate,
                                   testSource_ != 0)
                  .code);
}

void CmdSendVideoStream::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdSendVideoStream [ % % % % % % ]", errorPrefix,
            address_, static_cast<unsigned>(port_), codecType_, width_, height_, frameRate_);
}

CmdStopVideoStream::CmdStopVideoStream(const std::string& address, std::uint16_t port)
    : address_(address)
    , port_(port)
{
}

void CmdStopVideoStream::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getVideoMgr().stopVideoStream(address_, port_).code);
}

void CmdStopVideoStream::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdStopVideoStream [ % % ]", errorPrefix,
            address_, static_cast<unsigned>(port_));
}

void CmdStopVideoStreams::doExecute(IKvoMgrProvider& provider)
{
    // stopVideoStreams gives back nothing that is checked here, so the result is 0 once it
    // returns.
    provider.getVideoMgr().stopVideoStreams();
    setResult(0);
}

void CmdStopVideoStreams::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdStopVideoStreams []", errorPrefix);
}

CmdTakeSnapshot::CmdTakeSnapshot(const std::string& sipCallId)
    : sipCallId_(sipCallId)
{
}

void CmdTakeSnapshot::doExecute(IKvoMgrProvider& provider)
{
    setResult(provider.getVideoMgr().takeSnapshot(sipCallId_).code);
}

void CmdTakeSnapshot::onError()
{
    // Writes the prefix text inline instead of through errorPrefix; the rest of the line has the
    // same layout as the other commands.
    KVO_LOG(getLogChannel(), logging::ERROR,
            "error occurred while processing the following command: CmdTakeSnapshot [ % ]",
            sipCallId_);
}

// --- messages and settings ---

CmdSendMessage::CmdSendMessage(const KvoAccount& account, const KvoSipUri& destination,
                               const std::string& content, const std::string& contentType)
    : account_(account)
    , destination_(destination)
    , content_(content)
    , contentType_(contentType)
{
}

void CmdSendMessage::doExecute(IKvoMgrProvider& provider)
{
    setResult(
        provider.getMsgMgr().sendMessage(account_, destination_, content_, contentType_).code);
}

void CmdSendMessage::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdSendMessage [ % % % % ]", errorPrefix,
            account_.id, destination_.displayName, content_, contentType_);
}

void CmdCountCalls::doExecute(IKvoMgrProvider& provider)
{
    // count_ is written before markDone runs, so a caller that reads count() after isDone returns
    // true sees this value.
    count_ = provider.getCallMgr().callCount();
    setResult(0);
}

void CmdCountCalls::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdCountCalls", errorPrefix);
}

void CmdGetSystemSettings::doExecute(IKvoMgrProvider& provider)
{
    // needsManagers is false for this command, so the settings are read even while the media stack
    // is down.
    settings_ = provider.getSettings();
    setResult(0);
}

void CmdGetSystemSettings::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdGetSystemSettings", errorPrefix);
}

CmdSetSystemSettings::CmdSetSystemSettings(const KvoMediaSettings& settings)
    : settings_(settings)
{
}

void CmdSetSystemSettings::doExecute(IKvoMgrProvider& provider)
{
    // setSettings returns the result code itself, with no bool mapping.
    setResult(provider.setSettings(settings_));
}

void CmdSetSystemSettings::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdSetSystemSettings", errorPrefix);
}

// --- notifications ---

CmdNotifyCallDisconnected::CmdNotifyCallDisconnected(nukMedia::CSipCall* call,
                                                     std::int32_t reason, std::uint64_t stamp)
    : CmdNotify(call, stamp)
    , call_(call)
    , reason_(reason)
{
}

void CmdNotifyCallDisconnected::doExecute(IKvoMgrProvider& provider)
{
    // Notifications record no result, since no caller waits on them.
    provider.getCallMgr().notifyCallDisconnected(call_, reason_);
}

void CmdNotifyCallDisconnected::onError()
{
    // The pointer is cast to const void* so it is logged as an address, not dereferenced.
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyCallDisconnected [ % % ]", errorPrefix,
            static_cast<const void*>(call_), reason_);
}

CmdNotifyRegisterStatus::CmdNotifyRegisterStatus(nukMedia::CSipAccount* account,
                                                 std::int32_t status, std::int32_t code,
                                                 std::uint64_t stamp)
    : CmdNotify(account, stamp)
    , account_(account)
    , status_(status)
    , code_(code)
{
}

void CmdNotifyRegisterStatus::doExecute(IKvoMgrProvider& provider)
{
    provider.getAccountMgr().notifyRegisterStatus(account_, status_, code_);
}

void CmdNotifyRegisterStatus::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyRegisterStatus [ % % % ]", errorPrefix,
            static_cast<const void*>(account_), status_, code_);
}

CmdNotifyIncomingCall::CmdNotifyIncomingCall(nukMedia::CSipAccount* account,
                                             std::int32_t callIndex, std::uint64_t callSerial,
                                             const std::string& localInfo,
                                             const std::string& remoteInfo, std::uint64_t stamp)
    : CmdNotify(account, stamp)
    , account_(account)
    , callIndex_(callIndex)
    , callSerial_(callSerial)
    , localInfo_(localInfo)
    , remoteInfo_(remoteInfo)
{
}

void CmdNotifyIncomingCall::doExecute(IKvoMgrProvider& provider)
{
    // The serial travels with the index so the call manager can tell this call from a later one
    // reusing the same index.
    provider.getCallMgr().notifyIncomingCall(account_, callIndex_, callSerial_, localInfo_,
                                             remoteInfo_);
}

void CmdNotifyIncomingCall::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyIncomingCall [ % % % % % ]", errorPrefix,
            static_cast<const void*>(account_), callIndex_, callSerial_, localInfo_, remoteInfo_);
}

CmdNotifyIncomingMessage::CmdNotifyIncomingMessage(nukMedia::CSipAccount* account,
                                                   const std::string& body,
                                                   const std::string& contentType,
                                                   std::uint64_t stamp)
    : CmdNotify(account, stamp)
    , account_(account)
    , body_(body)
    , contentType_(contentType)
{
}

void CmdNotifyIncomingMessage::doExecute(IKvoMgrProvider& provider)
{
    provider.getMsgMgr().notifyIncomingMessage(account_, body_, contentType_);
}

void CmdNotifyIncomingMessage::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyIncomingMessage [ % % % ]", errorPrefix,
            static_cast<const void*>(account_), body_, contentType_);
}

void CmdNotifyCall::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%% [ % ]", errorPrefix, name(),
            static_cast<const void*>(call_));
}

void CmdNotifyCallRinging::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallRinging(call_);
}

void CmdNotifyCallAccepted::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallAccepted(call_);
}

void CmdNotifyCallHeld::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallHeld(call_);
}

void CmdNotifyCallResumed::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallResumed(call_);
}

void CmdNotifyCallMediaReady::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallMediaReady(call_);
}

CmdNotifyCallRejected::CmdNotifyCallRejected(nukMedia::CSipCall* call, std::int32_t reason,
                                             std::uint64_t stamp)
    : CmdNotify(call, stamp)
    , call_(call)
    , reason_(reason)
{
}

void CmdNotifyCallRejected::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallRejected(call_, reason_);
}

void CmdNotifyCallRejected::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyCallRejected [ % % ]", errorPrefix,
            static_cast<const void*>(call_), reason_);
}

CmdNotifyCallDtmfDigit::CmdNotifyCallDtmfDigit(nukMedia::CSipCall* call, char digit,
                                               std::uint64_t stamp)
    : CmdNotify(call, stamp)
    , call_(call)
    , digit_(digit)
{
}

void CmdNotifyCallDtmfDigit::doExecute(IKvoMgrProvider& provider)
{
    provider.getCallMgr().notifyCallDtmfDigit(call_, digit_);
}

void CmdNotifyCallDtmfDigit::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyCallDtmfDigit [ % % ]", errorPrefix,
            static_cast<const void*>(call_), std::string(1, digit_));
}

CmdNotifyMessageStatus::CmdNotifyMessageStatus(nukMedia::CSipAccount* account,
                                               std::int32_t status, const std::string& reason,
                                               std::uint64_t stamp)
    : CmdNotify(account, stamp)
    , account_(account)
    , status_(status)
    , reason_(reason)
{
}

void CmdNotifyMessageStatus::doExecute(IKvoMgrProvider& provider)
{
    provider.getMsgMgr().notifyMessageStatus(account_, status_, reason_);
}

void CmdNotifyMessageStatus::onError()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyMessageStatus [ % % % ]", errorPrefix,
            static_cast<const void*>(account_), status_, reason_);
}

CmdNotifyVideoSnapshotDone::CmdNotifyVideoSnapshotDone(nukMedia::CVideoSnapshot* snapshot,
                                                       std::uint32_t value,
                                                       const std::string& path)
    : snapshot_(snapshot)
    , value_(value)
    , path_(path)
{
}

void CmdNotifyVideoSnapshotDone::execute(IKvoMgrProvider& provider)
{
    // Only the managers are checked; no generation test applies, because the video manager reads
    // the path and not the snapshot object.
    if (provider.hasManagers())
        doExecute(provider);
}

void CmdNotifyVideoSnapshotDone::doExecute(IKvoMgrProvider& provider)
{
    provider.getVideoMgr().snapshotReady(snapshot_, value_, path_);
}

void CmdNotifyVideoSnapshotDone::onError()
{
    // The snapshot pointer is logged as an address alongside value_ and the path.
    KVO_LOG(getLogChannel(), logging::ERROR, "%CmdNotifyVideoSnapshotDone [ % % % ]",
            errorPrefix, static_cast<const void*>(snapshot_), value_, path_);
}

} // namespace kvoMedia
