#pragma once
// The media facade as the client sees it.
//
// Every operation blocks its caller until its work has run: accounts, calls, messages, video
// and settings on the facade's executer thread, tones, volumes and sound devices on the audio
// manager's thread. A client thread that calls the facade holds a KvoMediaThreadRegistration
// for as long as it does. Operations on an existing account or call answer 0 done,
// 1 refused (also: the facade is shutting down or degraded), 2 no such account or call.

#include <kvomedia/kvomedia_types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace nukMedia {
class CThreadExternal;
}

namespace kvoMedia {

class IKvoMedia
{
public:
    virtual void noOperation() = 0;
    [[nodiscard]] virtual bool createAccount(const KvoAccountSettings& settings,
                                             KvoAccount& account) = 0;
    [[nodiscard]] virtual bool createLocalAccount(const std::string& sipUser,
                                                  KvoAccount& account) = 0;
    [[nodiscard]] virtual kvoRet registerAccount(std::int32_t accountId,
                                                 std::int32_t waitSeconds) = 0;
    [[nodiscard]] virtual kvoRet unregisterAccount(std::int32_t accountId,
                                                   std::int32_t parameter) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;
    [[nodiscard]] virtual bool startCallWithLocalUri(const KvoAccount& account,
                                                     const KvoSipUri& remoteUri,
                                                     const KvoSipUri& localUri,
                                                     std::int32_t callType, bool intercom,
                                                     KvoCall& call) = 0;
    [[nodiscard]] virtual bool startCall(const KvoAccount& account, const KvoSipUri& remoteUri,
                                         std::int32_t callType, bool intercom, KvoCall& call) = 0;
    [[nodiscard]] virtual kvoRet acceptCall(const std::string& sipCallId) = 0;
    [[nodiscard]] virtual kvoRet disconnectCall(const std::string& sipCallId) = 0;
    // Answers an incoming call that still rings 302 with `target` as its Contact (scheme "sip"
    // when the target names none; a host is required). 0 when the answer went out: the call's
    // disconnected event (reason 302) follows. 1 for anything else: no such call, an outgoing
    // or answered call, a target with CR, LF or NUL or one that is no SIP URI.
    [[nodiscard]] virtual kvoRet redirectCall(const std::string& sipCallId,
                                              const KvoSipUri& target) = 0;
    [[nodiscard]] virtual kvoRet holdCall(const std::string& sipCallId) = 0;
    [[nodiscard]] virtual kvoRet resumeCall(const std::string& sipCallId) = 0;
    [[nodiscard]] virtual kvoRet sendDtmfInCall(const std::string& sipCallId, char digit) = 0;
    [[nodiscard]] virtual kvoRet playRingtone(const std::string& file, std::uint32_t playCount,
                                              bool notifyEndOfFile, std::string& playerId,
                                              bool ignoreMute) = 0;
    [[nodiscard]] virtual kvoRet playRingtone(const std::string& file, std::uint32_t playCount,
                                              bool notifyEndOfFile, bool ignoreMute) = 0;
    [[nodiscard]] virtual kvoRet playDialtone(const std::string& file, std::uint32_t playCount,
                                              bool notifyEndOfFile, std::string& playerId,
                                              bool useAec, bool reselectable) = 0;
    [[nodiscard]] virtual kvoRet playDialtone(const std::string& file, std::uint32_t playCount,
                                              bool notifyEndOfFile, bool useAec,
                                              bool reselectable) = 0;
    virtual void stopPlayer(const std::string& playerId) = 0;
    virtual void stopPlayer() = 0;
    [[nodiscard]] virtual std::int32_t getCallVolume() = 0;
    [[nodiscard]] virtual kvoRet setCallVolume(std::int32_t volume) = 0;
    [[nodiscard]] virtual kvoRet setNextCallVolume(std::int32_t volume) = 0;
    [[nodiscard]] virtual kvoRet setCallMute(bool mute) = 0;
    [[nodiscard]] virtual bool getCallMute() = 0;
    [[nodiscard]] virtual bool isCallMuted() = 0;
    [[nodiscard]] virtual std::int32_t getMicVolume() = 0;
    [[nodiscard]] virtual kvoRet setMicVolume(std::int32_t volume) = 0;
    [[nodiscard]] virtual kvoRet setMicMute(bool mute) = 0;
    [[nodiscard]] virtual bool getMicMute() = 0;
    [[nodiscard]] virtual bool isMicMuted() = 0;
    [[nodiscard]] virtual std::int32_t getRingtoneVolume() = 0;
    [[nodiscard]] virtual kvoRet setRingtoneVolume(std::int32_t volume) = 0;
    [[nodiscard]] virtual kvoRet setRingtoneMute(bool mute) = 0;
    [[nodiscard]] virtual bool getRingtoneMute() = 0;
    [[nodiscard]] virtual bool isRingtoneMuted() = 0;
    [[nodiscard]] virtual kvoRet setMicMuteForCall(const std::string& sipCallId, bool mute) = 0;
    [[nodiscard]] virtual kvoRet getMicMuteForCall(const std::string& sipCallId, bool& mute) = 0;
    [[nodiscard]] virtual kvoRet selectAudioDevice(const std::string& inputName,
                                                   const std::string& outputName,
                                                   const bool& handsfree) = 0;
    [[nodiscard]] virtual kvoRet selectAudioDeviceForNextCall(const std::string& inputName,
                                                              const std::string& outputName,
                                                              const bool& handsfree) = 0;
    virtual void loadAecConfigForCall(const std::string& path) = 0;
    virtual void releaseCallAudioDevices() = 0;
    [[nodiscard]] virtual kvoRet recVideoStream(const std::string& address, std::uint16_t port,
                                                std::int32_t codecType, void* renderer) = 0;
    [[nodiscard]] virtual kvoRet sendVideoStream(const std::string& address, std::uint16_t port,
                                                 std::int32_t codecType, std::int32_t width,
                                                 std::int32_t height, float frameRate,
                                                 bool testSource) = 0;
    [[nodiscard]] virtual kvoRet stopVideoStream(const std::string& address,
                                                 std::uint16_t port) = 0;
    virtual void stopVideoStreams() = 0;
    [[nodiscard]] virtual kvoRet takeSnapshot(const std::string& sipCallId) = 0;
    [[nodiscard]] virtual kvoRet sendMessage(const KvoAccount& account,
                                             const KvoSipUri& destination,
                                             const std::string& content,
                                             const std::string& contentType) = 0;
    [[nodiscard]] virtual kvoRet getSystemSettings(KvoMediaSettings& settings) = 0;
    // 0, or, when the rebuild of the media stack that the settings ask for fails, the media
    // library's code as a failed creation carries it in initFailed; the facade then answers 1
    // to every other operation until a later settings change rebuilds the stack.
    [[nodiscard]] virtual kvoRet setSystemSettings(const KvoMediaSettings& settings) = 0;
    // The client stops: from now on an operation waits for a thread of the facade only while
    // that thread moves on. It is held once it has work and neither it (the start or end of a
    // piece of its work) nor the sound library (a frame, a sound call that returned) has moved
    // on for `stall`: a peer that stopped answering, such as a sound server held in SIGSTOP. An
    // operation whose wait is given up, or that finds its thread held, answers as refused (1,
    // false, 0, nothing written) with a WARN line naming it; work given up before it began does
    // not run. A thread that is slow but moves on is waited for. Waits under way count too.
    // Any thread; the first call counts.
    virtual void beginStop(std::chrono::milliseconds stall) { (void)stall; }
    // Once the client stops: whether a thread of the facade is held so, so that its
    // destruction cannot end (it waits for that thread).
    [[nodiscard]] virtual bool heldAtStop() { return false; }
    virtual ~IKvoMedia() = default;
};

// The media stack could not be brought up; code() is the media library's error code
// (1005 no sound device, 1006 SIP transport, ...).
class initFailed : public std::exception
{
public:
    initFailed(std::int32_t code, const std::string& message)
        : code_(code)
        , message_(message)
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    std::int32_t code() const { return code_; }

private:
    std::int32_t code_;
    std::string message_;
};

// Registers the constructing thread with the SIP stack for as long as it lives. Throws
// initFailed when the registration fails.
class KvoMediaThreadRegistration
{
public:
    KvoMediaThreadRegistration();
    ~KvoMediaThreadRegistration();
    KvoMediaThreadRegistration(const KvoMediaThreadRegistration&) = delete;
    KvoMediaThreadRegistration& operator=(const KvoMediaThreadRegistration&) = delete;

private:
    std::shared_ptr<nukMedia::CThreadExternal> pNukSystemThread_;
};

// Whether a release may leave a held facade behind: only a process whose main ends through
// endProcessIfFacadeLeftBehind allows it (the program). Off by default: test rigs and
// libraries that end normally never leave a facade behind.
void allowFacadesLeftBehind(bool allowed);

// Lets go of `facade` (its last reference) on a thread of its own, "kvoMedia stop", that
// holds a KvoMediaThreadRegistration, and waits for the facade's destruction while it moves on
// (no polling: the wait sleeps until the end or until `stall` after the last progress). True
// when it ended (`keep` is then released too). Call it once the facade's users stopped.
// Where the process allows it (allowFacadesLeftBehind), the wait ends as well once the facade
// is held: at once when it says so (heldAtStop), else once neither a thread of the facade nor
// the sound library has moved on for `stall`, or after `most` in all. An ERROR line says so,
// and the stop thread is left running to the process's end. It owns the facade and `keep`,
// that is, everything the facade's destruction still reaches (its callback forwarder and what
// that calls), so nothing it touches is freed under it. Elsewhere the wait goes on until the
// end (a WARN line once it is held).
bool release(std::shared_ptr<IKvoMedia> facade, std::shared_ptr<void> keep,
             std::chrono::milliseconds stall, std::chrono::milliseconds most);
// The media library's threads keep running under a facade that release left behind, and
// the library's static state goes with the process's exit handlers: such a process must end
// without them. Returns when no facade was left behind; else flushes the standard streams and
// ends the process at once with `status` (std::_Exit). The program's last act.
void endProcessIfFacadeLeftBehind(int status);
// Whether release has left a facade behind in this process.
bool facadeLeftBehind();

} // namespace kvoMedia
