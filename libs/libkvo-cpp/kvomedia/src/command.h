#pragma once
// The commands of the facade: each carries one operation's arguments and, when the executer
// runs it on its thread, calls one manager operation through the IKvoMgrProvider.
//
// A SynchCommand belongs to a client call that waits for it (result 1 until it ran). It holds
// copies of its arguments and its results, nothing of the caller's: a caller that gives up
// waiting (while the client stops) leaves nothing behind that the command still touches. An
// ASynchCommand carries a media-library notification; nobody waits for it. Notifications
// carry the generation stamp of their media-library object taken on the library's thread and
// are dropped with a DEBUG line when that object is no longer the one the stamp saw.
// When a command's work throws, onError writes its ERROR line.

#include "i_kvo_mgr_provider.h"

#include <kvomedia/kvomedia_types.h>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nukMedia {
class CSipAccount;
class CSipCall;
class CVideoSnapshot;
} // namespace nukMedia

namespace kvoMedia {

class RegistrationAnswer;

class Command
{
public:
    virtual ~Command() = default;
    virtual void execute(IKvoMgrProvider& provider) = 0;
    virtual void doExecute(IKvoMgrProvider& provider) = 0;
    virtual void onError() = 0;
};

class ASynchCommand : public Command
{
public:
    void execute(IKvoMgrProvider& provider) override;
};

class SynchCommand : public Command
{
public:
    // Runs doExecute when the managers exist (get/set settings always), then marks done, also
    // when doExecute throws.
    void execute(IKvoMgrProvider& provider) override;
    // Whether it has run, without waiting (its caller waits on the executer's StopWaits, which
    // the executer wakes once the command has run); `result` then.
    bool isDone(kvoRet& result);
    // The caller stops waiting: a command that has not begun will not run; one that runs goes
    // on alone. True when it had not begun.
    bool giveUp();

    // The facade operation the command belongs to, for log lines (a string literal).
    void setOperation(const char* operation) { operation_ = operation; }
    const char* operation() const { return operation_; }

protected:
    // Whether the command needs the managers (all but the settings commands).
    virtual bool needsManagers() const { return true; }
    void setResult(std::int32_t code) { result_.code = code; }

private:
    void markDone();

    boost::mutex mutex_;
    bool done_ = false;
    bool begun_ = false;
    bool givenUp_ = false;
    kvoRet result_; // 1 until written
    const char* operation_ = "a facade operation";
};

// --- synchronous commands ---

class CmdCreateAccount : public SynchCommand
{
public:
    CmdCreateAccount(const KvoAccountSettings& settings, const KvoAccount& account);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    KvoAccount getAccount() const { return account_; }

private:
    KvoAccountSettings settings_;
    KvoAccount account_;
};

class CmdLocalCreateAccount : public SynchCommand
{
public:
    CmdLocalCreateAccount(const std::string& sipUser, const KvoAccount& account);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    KvoAccount getAccount() const { return account_; }

private:
    std::string sipUser_;
    KvoAccount account_;
};

// Sends the REGISTER; with a wait, `answer()` is what the caller then waits for on its own
// thread (null when there is nothing to wait for).
class CmdRegisterAccount : public SynchCommand
{
public:
    CmdRegisterAccount(std::int32_t accountId, std::int32_t waitSeconds);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    std::shared_ptr<RegistrationAnswer> answer() const { return answer_; }

private:
    std::int32_t accountId_;
    std::int32_t waitSeconds_;
    std::shared_ptr<RegistrationAnswer> answer_;
};

// The caller's wait for a registration's answer ran out.
class CmdRegistrationUnanswered : public SynchCommand
{
public:
    CmdRegistrationUnanswered(std::int32_t accountId, std::shared_ptr<RegistrationAnswer> answer,
                              std::int32_t waitSeconds);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::int32_t accountId_;
    std::shared_ptr<RegistrationAnswer> answer_;
    std::int32_t waitSeconds_;
};

class CmdUnregisterAccount : public SynchCommand
{
public:
    CmdUnregisterAccount(std::int32_t accountId, std::int32_t parameter);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::int32_t accountId_;
    std::int32_t parameter_;
};

class CmdRemoveAccount : public SynchCommand
{
public:
    explicit CmdRemoveAccount(std::int32_t accountId);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::int32_t accountId_;
};

class CmdStartCall : public SynchCommand
{
public:
    CmdStartCall(const KvoAccount& account, const KvoSipUri& remoteUri, std::int32_t callType,
                 bool intercom, const KvoCall& call);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    KvoCall getCall() const { return call_; }

private:
    KvoAccount account_;
    KvoSipUri remoteUri_;
    std::int32_t callType_;
    std::uint8_t intercom_;
    KvoCall call_;
};

class CmdStartCallWithLocalUri : public SynchCommand
{
public:
    CmdStartCallWithLocalUri(const KvoAccount& account, const KvoSipUri& remoteUri,
                             const KvoSipUri& localUri, std::int32_t callType, bool intercom,
                             const KvoCall& call);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    KvoCall getCall() const { return call_; }

private:
    KvoAccount account_;
    KvoSipUri remoteUri_;
    KvoSipUri localUri_;
    std::int32_t callType_;
    std::uint8_t intercom_;
    KvoCall call_;
};

// The call commands that carry only a SIP call id.
class CmdCallById : public SynchCommand
{
public:
    explicit CmdCallById(const std::string& sipCallId)
        : sipCallId_(sipCallId)
    {
    }

    void onError() override;

protected:
    virtual const char* name() const = 0;
    std::string sipCallId_;
};

class CmdAcceptCall : public CmdCallById
{
public:
    using CmdCallById::CmdCallById;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdAcceptCall"; }
};

class CmdDisconnectCall : public CmdCallById
{
public:
    using CmdCallById::CmdCallById;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdDisconnectCall"; }
};

class CmdRedirectCall : public CmdCallById
{
public:
    CmdRedirectCall(const std::string& sipCallId, const KvoSipUri& target)
        : CmdCallById(sipCallId)
        , target_(target)
    {
    }
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdRedirectCall"; }
    KvoSipUri target_;
};

class CmdHoldCall : public CmdCallById
{
public:
    using CmdCallById::CmdCallById;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdHoldCall"; }
};

class CmdResumeCall : public CmdCallById
{
public:
    using CmdCallById::CmdCallById;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdResumeCall"; }
};

class CmdSendDtmfInCall : public SynchCommand
{
public:
    CmdSendDtmfInCall(const std::string& sipCallId, char digit);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::string sipCallId_;
    char digit_;
};

class CmdRecVideoStream : public SynchCommand
{
public:
    CmdRecVideoStream(const std::string& address, std::uint16_t port, std::int32_t codecType,
                      void* renderer);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::string address_;
    std::uint16_t port_;
    std::int32_t codecType_;
    void* renderer_;
};

class CmdSendVideoStream : public SynchCommand
{
public:
    CmdSendVideoStream(const std::string& address, std::uint16_t port, std::int32_t codecType,
                       std::int32_t width, std::int32_t height, float frameRate, bool testSource);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

    // The frame rate the video manager gets: truncated; NaN and negative give 0. False when
    // it is above 1000 (refused).
    static bool frameRateToUnsigned(float frameRate, std::uint32_t& out);

private:
    std::string address_;
    std::uint16_t port_;
    std::int32_t codecType_;
    std::int32_t width_;
    std::int32_t height_;
    float frameRate_;
    std::uint8_t testSource_;
};

class CmdStopVideoStream : public SynchCommand
{
public:
    CmdStopVideoStream(const std::string& address, std::uint16_t port);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::string address_;
    std::uint16_t port_;
};

class CmdStopVideoStreams : public SynchCommand
{
public:
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
};

class CmdTakeSnapshot : public SynchCommand
{
public:
    explicit CmdTakeSnapshot(const std::string& sipCallId);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    std::string sipCallId_;
};

class CmdSendMessage : public SynchCommand
{
public:
    CmdSendMessage(const KvoAccount& account, const KvoSipUri& destination,
                   const std::string& content, const std::string& contentType);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    KvoAccount account_;
    KvoSipUri destination_;
    std::string content_;
    std::string contentType_;
};

// The number of calls in the call map (for leak checks).
class CmdCountCalls : public SynchCommand
{
public:
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    // Read once the command is done.
    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
};

class CmdGetSystemSettings : public SynchCommand
{
public:
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;
    // Read once the command is done.
    const KvoMediaSettings& settings() const { return settings_; }

protected:
    bool needsManagers() const override { return false; }

private:
    KvoMediaSettings settings_;
};

class CmdSetSystemSettings : public SynchCommand
{
public:
    explicit CmdSetSystemSettings(const KvoMediaSettings& settings);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

protected:
    bool needsManagers() const override { return false; }

private:
    KvoMediaSettings settings_;
};

// --- notifications ---

// A notification about one media-library object, stamped on the library's thread.
class CmdNotify : public ASynchCommand
{
public:
    void execute(IKvoMgrProvider& provider) override;

protected:
    CmdNotify(const void* object, std::uint64_t stamp)
        : object_(object)
        , stamp_(stamp)
    {
    }
    // Whether the command may run now (besides its object being current).
    virtual bool isStillWanted() const { return true; }
    virtual const char* name() const = 0;

    const void* object_;
    std::uint64_t stamp_;
};

class CmdNotifyCallDisconnected : public CmdNotify
{
public:
    CmdNotifyCallDisconnected(nukMedia::CSipCall* call, std::int32_t reason, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyCallDisconnected"; }
    nukMedia::CSipCall* call_;
    std::int32_t reason_;
};

class CmdNotifyRegisterStatus : public CmdNotify
{
public:
    CmdNotifyRegisterStatus(nukMedia::CSipAccount* account, std::int32_t status,
                            std::int32_t code, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyRegisterStatus"; }
    nukMedia::CSipAccount* account_;
    std::int32_t status_;
    std::int32_t code_;
};

class CmdNotifyIncomingCall : public CmdNotify
{
public:
    // The call is named by its stack id and serial: by the time the command runs, the id may
    // serve a later call and this one may have ended (it is filed all the same, and its end
    // follows).
    CmdNotifyIncomingCall(nukMedia::CSipAccount* account, std::int32_t callIndex,
                          std::uint64_t callSerial, const std::string& localInfo,
                          const std::string& remoteInfo, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyIncomingCall"; }
    nukMedia::CSipAccount* account_;
    std::int32_t callIndex_;
    std::uint64_t callSerial_;
    std::string localInfo_;
    std::string remoteInfo_;
};

class CmdNotifyIncomingMessage : public CmdNotify
{
public:
    CmdNotifyIncomingMessage(nukMedia::CSipAccount* account, const std::string& body,
                             const std::string& contentType, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyIncomingMessage"; }
    nukMedia::CSipAccount* account_;
    std::string body_;
    std::string contentType_;
};

// The call notifications that carry only the call.
class CmdNotifyCall : public CmdNotify
{
public:
    CmdNotifyCall(nukMedia::CSipCall* call, std::uint64_t stamp)
        : CmdNotify(call, stamp)
        , call_(call)
    {
    }
    void onError() override;

protected:
    nukMedia::CSipCall* call_;
};

class CmdNotifyCallRinging : public CmdNotifyCall
{
public:
    using CmdNotifyCall::CmdNotifyCall;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdNotifyCallRinging"; }
};

class CmdNotifyCallAccepted : public CmdNotifyCall
{
public:
    using CmdNotifyCall::CmdNotifyCall;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdNotifyCallAccepted"; }
};

class CmdNotifyCallHeld : public CmdNotifyCall
{
public:
    using CmdNotifyCall::CmdNotifyCall;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdNotifyCallHeld"; }
};

class CmdNotifyCallResumed : public CmdNotifyCall
{
public:
    using CmdNotifyCall::CmdNotifyCall;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdNotifyCallResumed"; }
};

class CmdNotifyCallMediaReady : public CmdNotifyCall
{
public:
    using CmdNotifyCall::CmdNotifyCall;
    void doExecute(IKvoMgrProvider& provider) override;

private:
    const char* name() const override { return "CmdNotifyCallMediaReady"; }
};

class CmdNotifyCallRejected : public CmdNotify
{
public:
    CmdNotifyCallRejected(nukMedia::CSipCall* call, std::int32_t reason, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyCallRejected"; }
    nukMedia::CSipCall* call_;
    std::int32_t reason_;
};

class CmdNotifyCallDtmfDigit : public CmdNotify
{
public:
    CmdNotifyCallDtmfDigit(nukMedia::CSipCall* call, char digit, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyCallDtmfDigit"; }
    nukMedia::CSipCall* call_;
    char digit_;
};

class CmdNotifyMessageStatus : public CmdNotify
{
public:
    CmdNotifyMessageStatus(nukMedia::CSipAccount* account, std::int32_t status,
                           const std::string& reason, std::uint64_t stamp);
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    const char* name() const override { return "CmdNotifyMessageStatus"; }
    nukMedia::CSipAccount* account_;
    std::int32_t status_;
    std::string reason_;
};

// The video manager reads only the file path of a finished snapshot, never the snapshot
// object, so this one is not stamped.
class CmdNotifyVideoSnapshotDone : public ASynchCommand
{
public:
    CmdNotifyVideoSnapshotDone(nukMedia::CVideoSnapshot* snapshot, std::uint32_t value,
                               const std::string& path);
    void execute(IKvoMgrProvider& provider) override;
    void doExecute(IKvoMgrProvider& provider) override;
    void onError() override;

private:
    nukMedia::CVideoSnapshot* snapshot_;
    std::uint32_t value_;
    std::string path_;
};

} // namespace kvoMedia
