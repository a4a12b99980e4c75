/*
 * Each override records its call through note, either directly or through answer, and note appends
 * the operation's name to one list under one mutex. Calls from several threads therefore land in a
 * single ordered log. Operations that return kvoRet get their 1 from answer, while those returning
 * bool or int32 note the call and return their fixed value inline. The calls method copies the log
 * under the same lock, and nothing in the class ever removes an entry, so the log keeps every call
 * for the object's lifetime.
 */
#pragma once
// Test support: a media facade that records the name of every operation called on it and
// answers 1 (refused, true, or the number 1) to each. A test derives from it and overrides
// the operations whose answers or arguments matter to it. Any thread may call it.

#include <kvomedia/i_kvo_media.h>

#include <mutex>
#include <string>
#include <vector>

namespace gui_base_testing {

// Every override only records and answers; none of them keeps state between calls beyond the log,
// so calling the same operation twice gives the same answer and two entries.
class RecordingKvoMedia : public kvoMedia::IKvoMedia
{
public:
    using KvoAccountSettings = kvoMedia::KvoAccountSettings;
    using KvoAccount = kvoMedia::KvoAccount;
    using KvoSipUri = kvoMedia::KvoSipUri;
    using KvoCall = kvoMedia::KvoCall;
    using KvoMediaSettings = kvoMedia::KvoMediaSettings;
    using kvoRet = kvoMedia::kvoRet;

    void noOperation() override { note("noOperation"); }
    // The KvoAccount output parameter is never written, so a caller that reads it after the true
    // result sees whatever it passed in; a test that needs a filled account must override this.
    bool createAccount(const KvoAccountSettings&, KvoAccount&) override
    {
        note("createAccount");
        return true;
    }
    bool createLocalAccount(const std::string&, KvoAccount&) override
    {
        note("createLocalAccount");
        return true;
    }
    kvoRet registerAccount(std::int32_t, std::int32_t) override
    {
        return answer("registerAccount");
    }
    kvoRet unregisterAccount(std::int32_t, std::int32_t) override
    {
        return answer("unregisterAccount");
    }
    void removeAccount(std::int32_t) override { note("removeAccount"); }
    // Both call-starting operations report success without filling the KvoCall output, so code
    // under test gets back the object it supplied, unchanged.
    bool startCallWithLocalUri(const KvoAccount&, const KvoSipUri&, const KvoSipUri&, std::int32_t,
                               bool, KvoCall&) override
    {
        note("startCallWithLocalUri");
        return true;
    }
    bool startCall(const KvoAccount&, const KvoSipUri&, std::int32_t, bool, KvoCall&) override
    {
        note("startCall");
        return true;
    }
    kvoRet acceptCall(const std::string&) override { return answer("acceptCall"); }
    kvoRet disconnectCall(const std::string&) override { return answer("disconnectCall"); }
    kvoRet redirectCall(const std::string&, const KvoSipUri&) override
    {
        return answer("redirectCall");
    }
    kvoRet holdCall(const std::string&) override { return answer("holdCall"); }
    kvoRet resumeCall(const std::string&) override { return answer("resumeCall"); }
    kvoRet sendDtmfInCall(const std::string&, char) override { return answer("sendDtmfInCall"); }
    // Both playRingtone overloads log the same name, so calls cannot tell which overload ran; a
    // test that must distinguish them has to override one and note a different name.
    kvoRet playRingtone(const std::string&, std::uint32_t, bool, std::string&, bool) override
    {
        return answer("playRingtone");
    }
    kvoRet playRingtone(const std::string&, std::uint32_t, bool, bool) override
    {
        return answer("playRingtone");
    }
    kvoRet playDialtone(const std::string&, std::uint32_t, bool, std::string&, bool, bool) override
    {
        return answer("playDialtone");
    }
    kvoRet playDialtone(const std::string&, std::uint32_t, bool, bool, bool) override
    {
        return answer("playDialtone");
    }
    // The two stopPlayer overloads also share one name in the log, so a test sees stopPlayer
    // whether or not a call id was given.
    void stopPlayer(const std::string&) override { note("stopPlayer"); }
    void stopPlayer() override { note("stopPlayer"); }
    std::int32_t getCallVolume() override
    {
        note("getCallVolume");
        return 1;
    }
    kvoRet setCallVolume(std::int32_t) override { return answer("setCallVolume"); }
    kvoRet setNextCallVolume(std::int32_t) override { return answer("setNextCallVolume"); }
    kvoRet setCallMute(bool) override { return answer("setCallMute"); }
    bool getCallMute() override
    {
        note("getCallMute");
        return true;
    }
    bool isCallMuted() override
    {
        note("isCallMuted");
        return true;
    }
    std::int32_t getMicVolume() override
    {
        note("getMicVolume");
        return 1;
    }
    kvoRet setMicVolume(std::int32_t) override { return answer("setMicVolume"); }
    kvoRet setMicMute(bool) override { return answer("setMicMute"); }
    bool getMicMute() override
    {
        note("getMicMute");
        return true;
    }
    bool isMicMuted() override
    {
        note("isMicMuted");
        return true;
    }
    std::int32_t getRingtoneVolume() override
    {
        note("getRingtoneVolume");
        return 1;
    }
    kvoRet setRingtoneVolume(std::int32_t) override { return answer("setRingtoneVolume"); }
    kvoRet setRingtoneMute(bool) override { return answer("setRingtoneMute"); }
    bool getRingtoneMute() override
    {
        note("getRingtoneMute");
        return true;
    }
    bool isRingtoneMuted() override
    {
        note("isRingtoneMuted");
        return true;
    }
    kvoRet setMicMuteForCall(const std::string&, bool) override
    {
        return answer("setMicMuteForCall");
    }
    // The bool output is never set here, so a caller reading the mute state after this call gets
    // its own initial value rather than an answer.
    kvoRet getMicMuteForCall(const std::string&, bool&) override
    {
        return answer("getMicMuteForCall");
    }
    kvoRet selectAudioDevice(const std::string&, const std::string&, const bool&) override
    {
        return answer("selectAudioDevice");
    }
    kvoRet selectAudioDeviceForNextCall(const std::string&, const std::string&,
                                        const bool&) override
    {
        return answer("selectAudioDeviceForNextCall");
    }
    void loadAecConfigForCall(const std::string&) override { note("loadAecConfigForCall"); }
    void releaseCallAudioDevices() override { note("releaseCallAudioDevices"); }
    kvoRet recVideoStream(const std::string&, std::uint16_t, std::int32_t, void*) override
    {
        return answer("recVideoStream");
    }
    kvoRet sendVideoStream(const std::string&, std::uint16_t, std::int32_t, std::int32_t,
                           std::int32_t, float, bool) override
    {
        return answer("sendVideoStream");
    }
    kvoRet stopVideoStream(const std::string&, std::uint16_t) override
    {
        return answer("stopVideoStream");
    }
    void stopVideoStreams() override { note("stopVideoStreams"); }
    kvoRet takeSnapshot(const std::string&) override { return answer("takeSnapshot"); }
    kvoRet sendMessage(const KvoAccount&, const KvoSipUri&, const std::string&,
                       const std::string&) override
    {
        return answer("sendMessage");
    }
    // The settings output is left as the caller passed it, even though the returned kvoRet is 1.
    kvoRet getSystemSettings(KvoMediaSettings&) override { return answer("getSystemSettings"); }
    kvoRet setSystemSettings(const KvoMediaSettings&) override
    {
        return answer("setSystemSettings");
    }

    // The names of the operations called so far, in call order.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

protected:
    // A derived test that replaces an operation should still call this, or that operation will be
    // missing from calls; locking here keeps concurrent appends from racing on the vector.
    void note(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(name);
    }
    // Records first, then returns; for example, acceptCall adds "acceptCall" to the log and yields
    // kvoRet{1}.
    kvoRet answer(const std::string& name)
    {
        note(name);
        return kvoRet{1};
    }

private:
    // Declared mutable so the const calls method can lock it while copying the log.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace gui_base_testing
