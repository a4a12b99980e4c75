/*
 * Each operation formats its arguments into an entry and passes it to one of three helpers. done
 * answers bool operations and honours only refuse. result answers kvoRet operations and honours
 * both throwOn and refuse. query answers the numeric getters and honours neither. Refusal and
 * throwing are keyed by the operation name before the first '(', so overloads share them. The two
 * sets are read without a lock, which is why they must be configured before the machine threads
 * run.
 */
#pragma once
// A media facade for tests of calls: every operation writes "media.<operation>(<arguments>)"
// into the journal and succeeds (true, result 0, and 1 for the numeric queries); `refuse`
// makes an operation answer as a refused one (false, result 1), `throwOn` makes one that
// answers a result throw std::runtime_error after its entry. startCall fills the call record
// as the facade does: the media call id `startedCallId` and the dialled remote URI. Derive and
// override an operation for anything else.
//
// Configure before the call runs: the operations run on the calls' machine threads.

#include "call_fixture.h"

#include <kvomedia/i_kvo_media.h>

#include <set>
#include <stdexcept>
#include <string>

namespace call_test {

class RecordingMedia : public kvoMedia::IKvoMedia
{
public:
    // Only a reference is kept, so the journal must outlive the facade.
    explicit RecordingMedia(Journal& journal)
        : journal_(journal)
    {
    }

    // Answers `operation` ("startCall", "disconnectCall", ...) as refused from now on.
    void refuse(const std::string& operation) { refused_.insert(operation); }
    // Only operations that answer a kvoRet through result() throw. The bool operations, the
    // numeric getters and the void ones ignore this, so they never throw.
    void throwOn(const std::string& operation) { throwing_.insert(operation); }

    // Read by fill at every successful start, so a test that needs another id sets it before the
    // start runs.
    std::string startedCallId = "sip-1";

    void noOperation() override { add("noOperation()"); }
    bool createAccount(const kvoMedia::KvoAccountSettings& settings,
                       kvoMedia::KvoAccount& account) override
    {
        // The account is built from the settings even when the operation is refused.
        account = kvoMedia::KvoAccount(settings);
        return done("createAccount(" + settings.user + ")");
    }
    // The account argument is left as the caller passed it.
    bool createLocalAccount(const std::string& sipUser, kvoMedia::KvoAccount&) override
    {
        return done("createLocalAccount(" + sipUser + ")");
    }
    kvoMedia::kvoRet registerAccount(std::int32_t accountId, std::int32_t waitSeconds) override
    {
        return result("registerAccount(" + number(accountId) + ", " + number(waitSeconds) + ")");
    }
    kvoMedia::kvoRet unregisterAccount(std::int32_t accountId, std::int32_t parameter) override
    {
        return result("unregisterAccount(" + number(accountId) + ", " + number(parameter) + ")");
    }
    void removeAccount(std::int32_t accountId) override
    {
        add("removeAccount(" + number(accountId) + ")");
    }
    bool startCallWithLocalUri(const kvoMedia::KvoAccount& account,
                               const kvoMedia::KvoSipUri& remoteUri,
                               const kvoMedia::KvoSipUri& localUri, std::int32_t callType,
                               bool intercom, kvoMedia::KvoCall& call) override
    {
        // Unlike startCall, the entry carries the local URI as well. On refusal the call record
        // stays as the caller passed it.
        const bool ok =
            done("startCallWithLocalUri(" + account.settings.user + ", " + uri(remoteUri) + ", " +
                 uri(localUri) + ", " + number(callType) + ", " + flag(intercom) + ")");
        if (ok)
            fill(call, remoteUri, callType, intercom);
        return ok;
    }
    bool startCall(const kvoMedia::KvoAccount& account, const kvoMedia::KvoSipUri& remoteUri,
                   std::int32_t callType, bool intercom, kvoMedia::KvoCall& call) override
    {
        const bool ok = done("startCall(" + account.settings.user + ", " + uri(remoteUri) + ", " +
                             number(callType) + ", " + flag(intercom) + ")");
        if (ok)
            fill(call, remoteUri, callType, intercom);
        return ok;
    }
    kvoMedia::kvoRet acceptCall(const std::string& id) override
    {
        return result("acceptCall(" + id + ")");
    }
    kvoMedia::kvoRet disconnectCall(const std::string& id) override
    {
        return result("disconnectCall(" + id + ")");
    }
    kvoMedia::kvoRet redirectCall(const std::string& id,
                                  const kvoMedia::KvoSipUri& target) override
    {
        return result("redirectCall(" + id + ", " + uri(target) + ")");
    }
    kvoMedia::kvoRet holdCall(const std::string& id) override
    {
        return result("holdCall(" + id + ")");
    }
    kvoMedia::kvoRet resumeCall(const std::string& id) override
    {
        return result("resumeCall(" + id + ")");
    }
    kvoMedia::kvoRet sendDtmfInCall(const std::string& id, char digit) override
    {
        return result("sendDtmfInCall(" + id + ", " + std::string(1, digit) + ")");
    }
    // The tones: file, plays and the three flags in the facade's order; the player is named
    // after the tone's kind, also when the start is refused.
    kvoMedia::kvoRet playRingtone(const std::string& file, std::uint32_t playCount,
                                  bool notifyEndOfFile, std::string& playerId,
                                  bool ignoreMute) override
    {
        // The player id is assigned before result() runs, so it is set even when throwOn makes the
        // call throw.
        playerId = "ringtone";
        return result("playRingtone(" + file + ", " + number(playCount) + ", " +
                      flag(notifyEndOfFile) + ", " + flag(ignoreMute) + ")");
    }
    // Writes the same entry as the overload with a player id, so the journal does not tell the two
    // apart.
    kvoMedia::kvoRet playRingtone(const std::string& file, std::uint32_t playCount,
                                  bool notifyEndOfFile, bool ignoreMute) override
    {
        return result("playRingtone(" + file + ", " + number(playCount) + ", " +
                      flag(notifyEndOfFile) + ", " + flag(ignoreMute) + ")");
    }
    kvoMedia::kvoRet playDialtone(const std::string& file, std::uint32_t playCount,
                                  bool notifyEndOfFile, std::string& playerId, bool useAec,
                                  bool reselectable) override
    {
        playerId = "dialtone";
        return result("playDialtone(" + file + ", " + number(playCount) + ", " +
                      flag(notifyEndOfFile) + ", " + flag(useAec) + ", " + flag(reselectable) +
                      ")");
    }
    // Same entry as the overload above; only the player id differs.
    kvoMedia::kvoRet playDialtone(const std::string& file, std::uint32_t playCount,
                                  bool notifyEndOfFile, bool useAec, bool reselectable) override
    {
        return result("playDialtone(" + file + ", " + number(playCount) + ", " +
                      flag(notifyEndOfFile) + ", " + flag(useAec) + ", " + flag(reselectable) +
                      ")");
    }
    void stopPlayer(const std::string& playerId) override { add("stopPlayer(" + playerId + ")"); }
    void stopPlayer() override { add("stopPlayer()"); }
    // Always 1 whatever refuse or throwOn say; a derived class overrides it for other values.
    std::int32_t getCallVolume() override { return query("getCallVolume()"); }
    kvoMedia::kvoRet setCallVolume(std::int32_t volume) override
    {
        return result("setCallVolume(" + number(volume) + ")");
    }
    kvoMedia::kvoRet setNextCallVolume(std::int32_t volume) override
    {
        return result("setNextCallVolume(" + number(volume) + ")");
    }
    kvoMedia::kvoRet setCallMute(bool mute) override
    {
        return result("setCallMute(" + flag(mute) + ")");
    }
    // Answered through done(), so the mute getters read true unless refused; a refused getter
    // reads false.
    bool getCallMute() override { return done("getCallMute()"); }
    bool isCallMuted() override { return done("isCallMuted()"); }
    std::int32_t getMicVolume() override { return query("getMicVolume()"); }
    kvoMedia::kvoRet setMicVolume(std::int32_t volume) override
    {
        return result("setMicVolume(" + number(volume) + ")");
    }
    kvoMedia::kvoRet setMicMute(bool mute) override
    {
        return result("setMicMute(" + flag(mute) + ")");
    }
    bool getMicMute() override { return done("getMicMute()"); }
    bool isMicMuted() override { return done("isMicMuted()"); }
    std::int32_t getRingtoneVolume() override { return query("getRingtoneVolume()"); }
    kvoMedia::kvoRet setRingtoneVolume(std::int32_t volume) override
    {
        return result("setRingtoneVolume(" + number(volume) + ")");
    }
    kvoMedia::kvoRet setRingtoneMute(bool mute) override
    {
        return result("setRingtoneMute(" + flag(mute) + ")");
    }
    bool getRingtoneMute() override { return done("getRingtoneMute()"); }
    bool isRingtoneMuted() override { return done("isRingtoneMuted()"); }
    kvoMedia::kvoRet setMicMuteForCall(const std::string& id, bool mute) override
    {
        return result("setMicMuteForCall(" + id + ", " + flag(mute) + ")");
    }
    // The out flag is left untouched; only the result code reflects refusal.
    kvoMedia::kvoRet getMicMuteForCall(const std::string& id, bool&) override
    {
        return result("getMicMuteForCall(" + id + ")");
    }
    kvoMedia::kvoRet selectAudioDevice(const std::string& input, const std::string& output,
                                       const bool& handsfree) override
    {
        return result("selectAudioDevice(" + input + ", " + output + ", " + flag(handsfree) + ")");
    }
    kvoMedia::kvoRet selectAudioDeviceForNextCall(const std::string& input,
                                                  const std::string& output,
                                                  const bool& handsfree) override
    {
        return result("selectAudioDeviceForNextCall(" + input + ", " + output + ", " +
                      flag(handsfree) + ")");
    }
    void loadAecConfigForCall(const std::string& path) override
    {
        add("loadAecConfigForCall(" + path + ")");
    }
    void releaseCallAudioDevices() override { add("releaseCallAudioDevices()"); }
    // The pointer argument is neither journaled nor used.
    kvoMedia::kvoRet recVideoStream(const std::string& address, std::uint16_t port,
                                    std::int32_t codecType, void*) override
    {
        return result("recVideoStream(" + address + ", " + number(port) + ", " + number(codecType) +
                      ")");
    }
    kvoMedia::kvoRet sendVideoStream(const std::string& address, std::uint16_t port,
                                     std::int32_t codecType, std::int32_t width,
                                     std::int32_t height, float, bool) override
    {
        // Only address, port, codec and size are journaled, the size as width x height (640 and
        // 480 give "640x480"). The float and bool arguments are left out.
        return result("sendVideoStream(" + address + ", " + number(port) + ", " +
                      number(codecType) + ", " + number(width) + "x" + number(height) + ")");
    }
    kvoMedia::kvoRet stopVideoStream(const std::string& address, std::uint16_t port) override
    {
        return result("stopVideoStream(" + address + ", " + number(port) + ")");
    }
    void stopVideoStreams() override { add("stopVideoStreams()"); }
    kvoMedia::kvoRet takeSnapshot(const std::string& id) override
    {
        return result("takeSnapshot(" + id + ")");
    }
    // The message body is not journaled, only the account user, the destination and the content
    // type.
    kvoMedia::kvoRet sendMessage(const kvoMedia::KvoAccount& account,
                                 const kvoMedia::KvoSipUri& destination, const std::string&,
                                 const std::string& contentType) override
    {
        return result("sendMessage(" + account.settings.user + ", " + uri(destination) + ", " +
                      contentType + ")");
    }
    // The settings argument is left untouched, so a caller reads whatever it held before.
    kvoMedia::kvoRet getSystemSettings(kvoMedia::KvoMediaSettings&) override
    {
        return result("getSystemSettings()");
    }
    kvoMedia::kvoRet setSystemSettings(const kvoMedia::KvoMediaSettings&) override
    {
        return result("setSystemSettings()");
    }

protected:
    // Protected so that an operation overridden in a derived class journals with the same "media."
    // prefix.
    void add(const std::string& entry) { journal_.add("media." + entry); }

    // Takes std::int64_t so that every integer argument here (int32, uint32, uint16) converts
    // without loss.
    static std::string number(std::int64_t value) { return std::to_string(value); }
    static std::string flag(bool value) { return value ? "true" : "false"; }
    // Only user and host appear, joined by '@'; user "100" at host "srv" gives "100@srv".
    static std::string uri(const kvoMedia::KvoSipUri& u) { return u.user + "@" + u.host; }

private:
    // The operation name is the entry up to the first '('; "disconnectCall(sip-1)" gives
    // "disconnectCall". Every entry built here contains '('.
    static std::string name(const std::string& entry) { return entry.substr(0, entry.find('(')); }
    bool refused(const std::string& entry) const { return refused_.count(name(entry)) != 0; }

    // The entry is journaled before the refusal check, so refused operations still appear in the
    // journal.
    bool done(const std::string& entry)
    {
        add(entry);
        return !refused(entry);
    }
    // Order: journal, then throw, then refusal. An operation listed both in throwOn and refuse
    // therefore throws, and its entry is already in the journal.
    kvoMedia::kvoRet result(const std::string& entry)
    {
        add(entry);
        if (throwing_.count(name(entry)))
            throw std::runtime_error(name(entry) + " broke");
        // Only the code is set; the other members of kvoRet keep their default values.
        kvoMedia::kvoRet r;
        r.code = refused(entry) ? 1 : kvoMedia::KVO_OK;
        return r;
    }
    std::int32_t query(const std::string& entry)
    {
        add(entry);
        return 1;
    }
    // Runs only after a successful start; intercom is stored as 1 or 0.
    void fill(kvoMedia::KvoCall& call, const kvoMedia::KvoSipUri& remoteUri, std::int32_t callType,
              bool intercom) const
    {
        call.sipCallId = startedCallId;
        call.remoteUri = remoteUri;
        call.callType = callType;
        call.intercom = intercom ? 1 : 0;
    }

    Journal& journal_;
    // Neither set is guarded by a lock, so refuse and throwOn must not run while the machine
    // threads call operations.
    std::set<std::string> refused_;
    std::set<std::string> throwing_;
};

} // namespace call_test
