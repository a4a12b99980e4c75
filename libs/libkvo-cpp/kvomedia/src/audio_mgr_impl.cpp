/*
 * Holds the audio state and applies every change to it, always on the manager's thread. The state
 * is the selected call input and output and ringtone output devices, at most one CallAudio shared
 * by calls, and at most one tone player. Most operations write their answer into an out parameter
 * (kvoRet code 0 for success, 1 for failure) so the queuing subclass can carry it back. Volumes
 * and mutes are stored in the AudioConfiguration and also applied to the running call audio or
 * ringtone; device names are checked against the device manager's list. Starting call audio stops
 * the tone player, and a ringtone is refused while call audio runs.
 */
#include "audio_mgr_impl.h"

#include "audio_player.h"
#include "call_audio.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <log/log.h>

#include <nukmedia/errors.h>
#include <nukmedia/system.h>

#include <climits>
#include <optional>

namespace kvoMedia {

namespace {

// Handed to each ringtone player when it is made; dialtones get dialtoneSilenceMs below.
constexpr int ringtoneSilenceMs = 2000;
constexpr int dialtoneSilenceMs = 1000;

// The media library takes an unsigned count; ours holds an int. 0 stays "for ever".
int clampPlayCount(unsigned playCount)
{
    // Example: 4294967295 becomes INT_MAX (2147483647), while 5 stays 5.
    return playCount > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(playCount);
}

const char* enableText(bool mute)
{
    // For log lines: true gives "enable".
    return mute ? "enable" : "disable";
}

} // namespace

// deviceMgr_ is built from *configuration_, so configuration_ must be declared before deviceMgr_
// in the class for this to be valid. `system` is dereferenced here and must not be null.
AudioMgrImpl::AudioMgrImpl(const std::string& aecConfigCall,
                           const std::string& aecConfigOuterCall, nukMedia::CSystem* system,
                           nukMedia::CAudioPlayerCB* playerCallback,
                           IKvoMediaCbEventQueue* eventQueue, bool volumeInDb)
    : KvoMediaMgr(system, eventQueue)
    , playerCallback_(playerCallback)
    , configuration_(std::make_unique<AudioConfiguration>(aecConfigCall, aecConfigOuterCall))
    , deviceMgr_(*system, *configuration_)
    , volumeInDb_(volumeInDb)
{
}

// Calls between these operations are qualified: the manager that derives from this class
// has public operations of the same signatures, which queue and wait for the manager's own
// thread (this one).

AudioMgrImpl::~AudioMgrImpl()
{
    // Releases the thread registration, devices, call audio and player when this object is
    // destroyed.
    releaseAudio();
}

// The player is released last.
void AudioMgrImpl::releaseAudio()
{
    threadRegistration_.reset();
    ringtoneOutputDevice_.reset();
    callInputDevice_.reset();
    callOutputDevice_.reset();
    callAudio_.reset();
    player_.reset();
}

// --- start ---

void AudioMgrImpl::init()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Init audio control");
    if (nukMedia::CCodecManagerInterface* codecs = pSystem_->getCodecManager()) {
        // G722 is removed from the codec manager before the remaining priorities are logged.
        codecs->removeCodec("G722");
        KVO_LOG(getLogChannel(), logging::DEBUG, "audio codecs");
        for (const auto& [name, priority] : codecs->getPriorities())
            KVO_LOG(getLogChannel(), logging::DEBUG, "  %: %", name, priority);
    }

    std::vector<KvoAudioDevice> devices;
    AudioMgrImpl::getAudioDevices(devices);
    // With no devices, none is selected and the mode becomes AM_NO_AUDIO.
    if (devices.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "no audio device found!");
        audioMode_ = KvoAudioSettings::AM_NO_AUDIO;
        return;
    }
    kvoRet ignored;
    // The first device with output channels becomes both the call output and the ringtone output.
    for (const KvoAudioDevice& device : devices) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device found: '%', in: '%', out: '%'.",
                device.name, device.inChannels, device.outChannels);
        if (device.outChannels > 0) {
            AudioMgrImpl::setCallOutputAudioDevice(device, ignored);
            AudioMgrImpl::setRingtoneOutputAudioDevice(device, ignored);
            break;
        }
    }
    if (!callOutputDevice_) {
        audioMode_ = KvoAudioSettings::AM_INPUT_ONLY;
        KVO_LOG(getLogChannel(), logging::ERROR, "no audio device set for call output!");
    }
    if (!ringtoneOutputDevice_)
        KVO_LOG(getLogChannel(), logging::ERROR, "no audio device set for ringtone output!");
    // The first device with input channels becomes the call input; it may be the same device as
    // the output.
    for (const KvoAudioDevice& device : devices) {
        if (device.inChannels > 0) {
            AudioMgrImpl::setCallInputAudioDevice(device, ignored);
            break;
        }
    }
    if (!callInputDevice_) {
        // Examples: no output and no input give AM_NO_AUDIO; an output without an input gives
        // AM_OUTPUT_ONLY.
        audioMode_ = audioMode_ == KvoAudioSettings::AM_INPUT_ONLY
                         ? KvoAudioSettings::AM_NO_AUDIO
                         : KvoAudioSettings::AM_OUTPUT_ONLY;
        KVO_LOG(getLogChannel(), logging::ERROR, "no audio device set for call input!");
    }
}

// --- call audio ---

void AudioMgrImpl::startCallAudio(unsigned audioSourcePortId, int callId, std::string sipCallId,
                                  kvoRet& result)
{
    // A tone player is always stopped before call audio starts.
    if (player_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "stop audio player to start call audio!");
        AudioMgrImpl::stopPlayer();
    }
    // One direction is enough: an empty name is passed below for the missing one.
    if (!callOutputDevice_ && !callInputDevice_) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "no output or input audio device set. Start call audio not possible.");
        result.code = 1;
        return;
    }
    if (callAudio_) {
        // A call audio whose start (or move to other devices) failed does not count: it is
        // made anew.
        if (callAudio_->hasCall(sipCallId) && callAudio_->isActive()) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Call audio for this call is already running!");
            result.code = 0;
            return;
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "stop active call audio to start new one!");
        // Call id 0 with force stops the current call audio, whichever calls still use it.
        AudioMgrImpl::stopCallAudio(0, true);
    }
    // A missing direction is passed as an empty name. The port id is narrowed to int.
    callAudio_ = std::make_unique<CallAudio>(
        deviceMgr_, *pSystem_, callOutputDevice_ ? callOutputDevice_->name : std::string(),
        callInputDevice_ ? callInputDevice_->name : std::string(),
        static_cast<int>(audioSourcePortId), configuration_->getHandsfreeSettingsForCall(),
        volumeInDb_);
    callAudio_->addCall(callId, sipCallId);
    KVO_LOG(getLogChannel(), logging::DEBUG, "start call audio");
    // The result is CallAudio::start's own code; any nonzero value drops the new call audio below.
    result.code = callAudio_->start(handsfree_, configuration_->getCallVolume(),
                                    configuration_->getMicVolume(), configuration_->getCallMute(),
                                    configuration_->getMicMute());
    if (result.code != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "call audio for call % did not start", sipCallId);
        dropFailedCallAudio();
    }
}

void AudioMgrImpl::dropFailedCallAudio()
{
    // Nothing stays open or marked running: the next start for the call makes it anew.
    callAudio_.reset();
    // Cleared so the next call audio reports its own device loss.
    deviceLossReported_ = false;
}

void AudioMgrImpl::stopCallAudio(int callId, bool force)
{
    if (!callAudio_)
        return;
    // The call is removed first. Example: with two calls on one call audio, stopping one without
    // force leaves it running for the other.
    callAudio_->removeCall(callId);
    if (callAudio_->isUsedByCalls() && !force)
        return;
    callAudio_->stop();
    callAudio_.reset();
    deviceLossReported_ = false;
}

void AudioMgrImpl::isCallAudioActive(bool& active)
{
    // A call audio that exists but is not active counts as inactive.
    active = callAudio_ && callAudio_->isActive();
}

void AudioMgrImpl::getCallAudioState(bool& active, bool& paused)
{
    if (callAudio_ && callAudio_->isActive()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Callaudio is active!");
        active = true;
        paused = callAudio_->isPaused();
        KVO_LOG(getLogChannel(), logging::DEBUG,
                paused ? "Callaudio is paused!" : "Callaudio is not paused!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "No Callaudio is running!");
    active = false;
    paused = false;
}

namespace {
bool servesCallAudio(const CallAudio& callAudio, const std::string& inputName,
                     const std::string& outputName)
{
    // The names are matched across directions: either call audio name may match either reported
    // name. Example: a call input "A" matches a report of input "B", output "A".
    for (const std::string& name : {callAudio.getInputDeviceName(), callAudio.getOutputDeviceName()})
        if (name == inputName || name == outputName)
            return true;
    return false;
}
} // namespace

void AudioMgrImpl::handleSoundDeviceLost(const std::string& inputName,
                                         const std::string& outputName)
{
    // Losses of devices that no active call audio uses are only logged.
    if (!callAudio_ || !callAudio_->isActive() ||
        !servesCallAudio(*callAudio_, inputName, outputName)) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Sound device (in '%', out '%') lost while it serves no call audio", inputName,
                outputName);
        return;
    }
    // The client is told once per loss; further reports wait until handleSoundDeviceBack or a new
    // call audio clears the flag.
    if (deviceLossReported_)
        return;
    deviceLossReported_ = true;
    KVO_LOG(getLogChannel(), logging::WARN,
            "Sound device of the call audio (in '%', out '%') lost; reopening goes on",
            inputName, outputName);
    // The loss is reported through the same event as a failed device reselection.
    pEventQueue_->onAudioDeviceReselectFailed();
}

void AudioMgrImpl::handleSoundDeviceBack(const std::string& inputName,
                                         const std::string& outputName)
{
    // Nothing is sent to the client; only the flag is cleared, so a later loss is reported again.
    if (!deviceLossReported_ || !callAudio_ ||
        !servesCallAudio(*callAudio_, inputName, outputName))
        return;
    deviceLossReported_ = false;
    KVO_LOG(getLogChannel(), logging::INFO,
            "Sound device of the call audio (in '%', out '%') runs again", inputName, outputName);
}

void AudioMgrImpl::releaseCallAudioDevices()
{
    // Without call audio, the selected devices stay as they are.
    if (!callAudio_)
        return;
    // The call audio is kept but paused. With the selected devices cleared, a later
    // selectAudioDevice takes the full path.
    callAudio_->pause();
    callInputDevice_.reset();
    callOutputDevice_.reset();
}

// --- tone players ---

void AudioMgrImpl::playRingtone(const std::string& file, unsigned playCount,
                                bool notifyEndOfFile, bool ignoreMute, kvoRet& result)
{
    // The id is filled but discarded.
    std::string scratch;
    AudioMgrImpl::playRingtone(file, playCount, notifyEndOfFile, ignoreMute, scratch, result);
}

void AudioMgrImpl::playDialtone(const std::string& file, unsigned playCount,
                                bool notifyEndOfFile, bool useAec, bool reselectable,
                                kvoRet& result)
{
    std::string scratch;
    AudioMgrImpl::playDialtone(file, playCount, notifyEndOfFile, scratch, useAec, reselectable, result);
}

void AudioMgrImpl::playRingtone(const std::string& file, unsigned playCount,
                                bool notifyEndOfFile, bool ignoreMute, std::string& playerId,
                                kvoRet& result)
{
    // Code 1 is the answer on every early return.
    result.code = 1;
    bool callAudioActive = false;
    AudioMgrImpl::isCallAudioActive(callAudioActive);
    // Checked before the player is stopped, so a refused ringtone leaves a running tone player in
    // place.
    if (callAudioActive) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "playRingtone is doing nothing because call audio is active!");
        return;
    }
    if (player_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "stop running audio player");
        AudioMgrImpl::stopPlayer();
    }
    if (!ringtoneOutputDevice_) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "playRingtone is doing nothing because no output audio device active!");
        return;
    }
    // ignoreMute forces the player unmuted whatever the stored ringtone mute is. A ringtone has no
    // input device name.
    player_ = std::make_unique<AudioPlayer>(
        *playerCallback_, deviceMgr_, *pSystem_, file, ringtoneSilenceMs,
        clampPlayCount(playCount), AudioPlayer::RINGTONE, notifyEndOfFile,
        configuration_->getRingtoneVolume(), ignoreMute ? false : configuration_->getRingtoneMute(),
        ringtoneOutputDevice_->name, std::string(), configuration_->getHandsfreeSettingsForCall(),
        false, volumeInDb_, ignoreMute, false, false);
    player_->setRegistry(playerRegistry_);
    // playerId is filled even when start fails; AudioMgr passes it to the caller only on code 0.
    if (player_->start() == 0)
        result.code = 0;
    playerId = player_->getId();
    KVO_LOG(getLogChannel(), logging::DEBUG, "start playing ringtone on player '%'", playerId);
}

void AudioMgrImpl::playDialtone(const std::string& file, unsigned playCount,
                                bool notifyEndOfFile, std::string& playerId, bool useAec,
                                bool reselectable, kvoRet& result)
{
    result.code = 1;
    bool callAudioActive = false;
    AudioMgrImpl::isCallAudioActive(callAudioActive);
    // Unlike a ringtone, a dialtone may play alongside call audio; only the previous player is
    // stopped.
    if (player_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "stop running audio player");
        AudioMgrImpl::stopPlayer();
    }
    if (!callOutputDevice_) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "playDialtoneImpl is doing nothing because no output audio device active!");
        return;
    }
    // Without call audio, the output device is looked up again by name and must still have output
    // channels. With call audio, this lookup is skipped.
    if (!callAudioActive) {
        const std::optional<KvoAudioDevice> device =
            deviceMgr_.findAudioDevice(callOutputDevice_->name);
        const bool usable = device && device->outChannels != 0;
        if (usable)
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "Audio device for output found: '%', out channels: '%'.", device->name,
                    device->outChannels);
        if (!usable) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "playDialtoneImpl is doing nothing because output audio device has no "
                    "channels!");
            return;
        }
    }
    // A dialtone uses the call volume and is never muted here. callAudioActive tells the player
    // that call audio is running.
    player_ = std::make_unique<AudioPlayer>(
        *playerCallback_, deviceMgr_, *pSystem_, file, dialtoneSilenceMs,
        clampPlayCount(playCount), AudioPlayer::DIALTONE, notifyEndOfFile,
        configuration_->getCallVolume(), false, callOutputDevice_->name,
        callInputDevice_ ? callInputDevice_->name : std::string(),
        configuration_->getHandsfreeSettingsForCall(), useAec, volumeInDb_, false,
        callAudioActive, reselectable);
    player_->setRegistry(playerRegistry_);
    KVO_LOG(getLogChannel(), logging::DEBUG, "start playing dialtone");
    if (player_->start() == 0)
        result.code = 0;
    playerId = player_->getId();
    KVO_LOG(getLogChannel(), logging::DEBUG, "started playing dialtone");
}

void AudioMgrImpl::stopPlayer()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping existing player!");
    if (!player_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "No player to stop!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Player found!");
    // The player object is destroyed, not only stopped.
    player_.reset();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Player destroyed!");
}

void AudioMgrImpl::stopPlayer(const std::string& playerId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping player '%'!", playerId);
    if (!player_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "No player to stop!");
    } else if (player_->getId() == playerId) {
        player_.reset();
        KVO_LOG(getLogChannel(), logging::DEBUG, "Player '%' stopped!", playerId);
    } else {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Player has another id!");
    }
}

void AudioMgrImpl::handlePlayerEndOfFile(const std::string& playerId)
{
    if (!player_) {
        KVO_LOG(getLogChannel(), logging::WARN, "Player not found!");
        return;
    }
    // The player stays; stopFinishedPlayer stops it after the delay.
    if (player_->getId() != playerId) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "end of file of player '%', which a newer player has replaced: dropped",
                playerId);
        return;
    }
    // A player made with notifyEndOfFile false gives no event.
    if (!player_->getNotifyEndOfFile())
        return;
    switch (player_->getPlayerType()) {
    case AudioPlayer::RINGTONE:
        pEventQueue_->onEndOfRingtone();
        break;
    case AudioPlayer::DIALTONE:
        pEventQueue_->onEndOfDialtone();
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "Invalid player type %",
                player_->getPlayerType());
    }
}

void AudioMgrImpl::stopFinishedPlayer(const std::string& playerId)
{
    // An empty id never matches, so it is rejected before the comparison.
    if (!player_ || playerId.empty()) {
        KVO_LOG(getLogChannel(), logging::WARN, "No player running!");
        return;
    }
    if (player_->getId() == playerId) {
        KVO_LOG(getLogChannel(), logging::WARN, "Found player to stop!");
        // The player is stopped but kept, so its id stays current until the next player or an
        // explicit stopPlayer.
        player_->stop();
        return;
    }
    KVO_LOG(getLogChannel(), logging::WARN, "Player stopped already!");
}

// --- volumes and mutes ---

bool AudioMgrImpl::volumeInRange(int volume, const char* what) const
{
    // Example: -5 is accepted in dB mode but refused in percent mode, where 0..1000 applies.
    const bool inRange = volumeInDb_ ? (volume >= -100 && volume <= 20)
                                     : (volume >= 0 && volume <= 1000);
    if (!inRange)
        KVO_LOG(getLogChannel(), logging::ERROR, "% volume % refused: outside %", what, volume,
                volumeInDb_ ? "-100..20 dB" : "0..1000 %");
    return inRange;
}

void AudioMgrImpl::setRingtoneVolume(int volume, kvoRet& result)
{
    result.code = 1;
    if (!volumeInRange(volume, "ringtone"))
        return;
    // The value is stored before it is applied, so a failure to apply it to the running ringtone
    // still keeps it for the next player.
    configuration_->setRingtoneVolume(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set ringtone volume to %\\%", volume);
    result.code = 0;
    // Only a ringtone player is changed; a dialtone keeps the volume it started with.
    if (player_ && player_->getPlayerType() == AudioPlayer::RINGTONE &&
        player_->setVolume(volume) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to set ringtone volume for active ringtone: %!",
                nukMedia::CErrors::getLastError());
        result.code = 1;
    }
}

void AudioMgrImpl::getRingtoneVolume(int& volume) const
{
    volume = configuration_->getRingtoneVolume();
}

void AudioMgrImpl::setRingtoneMute(bool mute, kvoRet& result)
{
    // No check is needed for a bool; it is stored and applied only to a running ringtone.
    configuration_->setRingtoneMute(mute);
    KVO_LOG(getLogChannel(), logging::DEBUG, "% ringtone mute", enableText(mute));
    result.code = 0;
    if (player_ && player_->getPlayerType() == AudioPlayer::RINGTONE &&
        player_->setMute(mute) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to set ringtone mute for active ringtone: %!",
                nukMedia::CErrors::getLastError());
        result.code = 1;
    }
}

void AudioMgrImpl::getRingtoneMute(bool& mute) const
{
    mute = configuration_->getRingtoneMute();
}

void AudioMgrImpl::isRingtoneMuted(bool& mute) const
{
    mute = configuration_->getRingtoneMute();
}

void AudioMgrImpl::setCallVolume(int volume, kvoRet& result)
{
    result.code = 1;
    if (!volumeInRange(volume, "call"))
        return;
    configuration_->setCallVolume(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set call volume to %\\%", volume);
    result.code = 0;
    // Applied to the running call audio too; without one, the stored value is used at the next
    // start.
    if (callAudio_ && callAudio_->setOutVolume(volume) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set speaker volume for active call: %!",
                nukMedia::CErrors::getLastError());
        result.code = 1;
    }
}

void AudioMgrImpl::setNextCallVolume(int volume, kvoRet& result)
{
    result.code = 1;
    if (!volumeInRange(volume, "next call"))
        return;
    // Stores the same value as setCallVolume but does not touch the running call audio, so it
    // takes effect when startCallAudio next reads getCallVolume.
    configuration_->setCallVolume(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set next call volume to %\\%", volume);
    result.code = 0;
}

void AudioMgrImpl::getCallVolume(int& volume) const
{
    volume = configuration_->getCallVolume();
}

void AudioMgrImpl::setCallMute(bool mute, kvoRet& result)
{
    configuration_->setCallMute(mute);
    KVO_LOG(getLogChannel(), logging::DEBUG, "% call mute", enableText(mute));
    result.code = 0;
    // A failure to apply the mute returns 1, but the stored mute keeps the new value.
    if (callAudio_ && callAudio_->setOutMute(mute) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to set call speaker mute for active call: %!",
                nukMedia::CErrors::getLastError());
        result.code = 1;
    }
}

void AudioMgrImpl::getCallMute(bool& mute) const
{
    mute = configuration_->getCallMute();
}

void AudioMgrImpl::isCallMuted(bool& mute) const
{
    mute = configuration_->getCallMute();
}

void AudioMgrImpl::setMicVolume(int volume, kvoRet& result)
{
    result.code = 1;
    if (!volumeInRange(volume, "mic"))
        return;
    configuration_->setMicVolume(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set mic volume to %\\%", volume);
    result.code = 0;
    // Applied to the running call audio's input, if there is one.
    if (callAudio_ && callAudio_->setInVolume(volume) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set mic volume for active call: %!",
                nukMedia::CErrors::getLastError());
        result.code = 1;
    }
}

void AudioMgrImpl::getMicVolume(int& volume) const
{
    volume = configuration_->getMicVolume();
}

void AudioMgrImpl::setMicMute(bool mute, kvoRet& result)
{
    configuration_->setMicMute(mute);
    KVO_LOG(getLogChannel(), logging::DEBUG, "% mic mute", enableText(mute));
    result.code = 0;
    // The stored mute changes first, and the running call audio follows it.
    if (callAudio_ && callAudio_->setInMute(mute) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set mic mute for active call: %!",
                nukMedia::CErrors::getLastError());
        result.code = 1;
    }
}

void AudioMgrImpl::getMicMute(bool& mute) const
{
    mute = configuration_->getMicMute();
}

void AudioMgrImpl::isMicMuted(bool& mute) const
{
    mute = configuration_->getMicMute();
}

void AudioMgrImpl::setMicMuteForCall(const std::string& sipCallId, bool mute, kvoRet& result)
{
    result.code = 1;
    // Unlike setMicMute, the stored mute is not changed; only the running call audio is muted, and
    // only when it carries this call.
    if (!callAudio_ || !callAudio_->hasCall(sipCallId))
        return;
    if (callAudio_->setInMute(mute) == 0)
        result.code = 0;
    else
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set mic mute for active call: %!",
                nukMedia::CErrors::getLastError());
}

void AudioMgrImpl::getMicMuteForCall(const std::string& sipCallId, bool& mute, kvoRet& result)
{
    result.code = 1;
    // For an unknown call, `mute` is left as it was and the code stays 1.
    if (callAudio_ && callAudio_->hasCall(sipCallId)) {
        mute = callAudio_->isMicMuted();
        result.code = 0;
    }
}

// --- devices ---

void AudioMgrImpl::getAudioMode(enum KvoAudioSettings::audioMode& mode)
{
    mode = audioMode_;
}

void AudioMgrImpl::getAudioDevices(std::vector<KvoAudioDevice>& devices)
{
    // The list is read from the device manager each time.
    devices = deviceMgr_.getAudioDevices();
}

void AudioMgrImpl::setCallInputAudioDevice(const KvoAudioDevice& device, kvoRet& result)
{
    bool active = false;
    AudioMgrImpl::isCallAudioActive(active);
    // The device cannot change under running call audio; selectAudioDevice stops the call audio
    // first for this reason.
    if (active) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "can't change audio device for call input when call audio is active!");
        result.code = 1;
    } else if (device.inChannels > 0) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "set call input audio device to: '%'",
                device.name);
        callInputDevice_ = device;
        result.code = 0;
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to set audio device for call input. No input channels available for "
                "given audio device: '%'",
                device.name);
        result.code = 1;
    }
}

void AudioMgrImpl::setCallOutputAudioDevice(const KvoAudioDevice& device, kvoRet& result)
{
    bool active = false;
    AudioMgrImpl::isCallAudioActive(active);
    if (active) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "can't change audio device for call output when call audio is active or "
                "dialtone is playing!");
        result.code = 1;
    } else if (device.outChannels > 0) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "set call output audio device to: '%'",
                device.name);
        callOutputDevice_ = device;
        result.code = 0;
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to set audio device for call output. No output channels available for "
                "given audio device: '%'",
                device.name);
        result.code = 1;
    }
}

void AudioMgrImpl::setRingtoneOutputAudioDevice(const KvoAudioDevice& device, kvoRet& result)
{
    bool active = false;
    AudioMgrImpl::isCallAudioActive(active);
    // A ringtone player that exists but is not playing does not block the change.
    const bool ringing = player_ && player_->getPlayerType() == AudioPlayer::RINGTONE &&
                         player_->isPlaying();
    if (active || ringing) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "can't change audio device for ringtone output when call ringtone is playing!");
        result.code = 1;
    } else if (device.outChannels > 0) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "set ringtone output audio device to: '%'",
                device.name);
        ringtoneOutputDevice_ = device;
        result.code = 0;
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to set audio device for ringtone output. No output channels available "
                "for given audio device: '%'",
                device.name);
        result.code = 1;
    }
}

void AudioMgrImpl::selectAudioDevice(const std::string& inputName, const std::string& outputName,
                                     const bool& handsfree, kvoRet& result)
{
    result.code = 1;
    bool callAudioRunning = false;
    bool callAudioPaused = false;
    bool readState = false;
    // Moves a dialtone player that plays on another output to outputName, on every exit path,
    // including failures. It tells the player that call audio runs only when the state was read at
    // the top.
    const auto moveDialtone = [&] {
        if (player_ && player_->getPlayerType() == AudioPlayer::DIALTONE &&
            player_->getOutputDeviceName() != outputName) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Changing audio device for dialtone player!");
            player_->reselectAudioDevice(configuration_->getCallVolume(), false, outputName,
                                         inputName, configuration_->getHandsfreeSettingsForCall(),
                                         handsfree, false, readState && callAudioRunning);
            KVO_LOG(getLogChannel(), logging::DEBUG, "Changed audio device for dialtone player!");
        }
    };

    // Same names as the current selection: nothing changes if call audio is not running, or if it
    // runs unpaused on exactly these devices.
    if (callInputDevice_ && callOutputDevice_ && callInputDevice_->name == inputName &&
        callOutputDevice_->name == outputName) {
        AudioMgrImpl::getCallAudioState(callAudioRunning, callAudioPaused);
        readState = true;
        if (!callAudioRunning ||
            (!callAudioPaused && callAudio_->getInputDeviceName() == inputName &&
             callAudio_->getOutputDeviceName() == outputName)) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "Audio devices in: '%' out: '%' already selected.", inputName, outputName);
            result.code = 0;
            moveDialtone();
            return;
        }
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Selecting audio devices in: '%' out: '%'.",
            inputName, outputName);
    // The list is read again only for a name it does not have.
    const std::optional<KvoAudioDevice> outputFound = deviceMgr_.findAudioDevice(outputName);
    const std::optional<KvoAudioDevice> inputFound = deviceMgr_.findAudioDevice(inputName);
    // Found names without channels in the needed direction count as not found. Those returns
    // answer 1 without sending an event.
    const KvoAudioDevice* output =
        outputFound && outputFound->outChannels > 0 ? &*outputFound : nullptr;
    const KvoAudioDevice* input = inputFound && inputFound->inChannels > 0 ? &*inputFound : nullptr;
    if (!output) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Audio device for output '%' has no output channels!",
                outputName);
        moveDialtone();
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for output found: '%', out channels: '%'.",
            output->name, output->outChannels);
    if (!input) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Audio device for input '%' has no input channels!",
                inputName);
        moveDialtone();
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for input found: '%', in channels: '%'.",
            input->name, input->inChannels);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Reselecting audio device to in: '%' out: '%'.",
            inputName, outputName);

    bool restart = false;
    bool active = false;
    AudioMgrImpl::isCallAudioActive(active);
    // Running call audio is stopped first, because setCallOutputAudioDevice and
    // setCallInputAudioDevice refuse while it is active.
    if (active) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Changing audio device during call!");
        callAudio_->stop();
        restart = true;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for output found: '%', out channels: '%'.",
            output->name, output->outChannels);
    // The output is set first; the input is tried only if that succeeded, so an input refused
    // afterwards leaves the new output selected.
    AudioMgrImpl::setCallOutputAudioDevice(*output, result);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for output changed!");
    if (result.code == 0) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Audio device for input found: '%', in channels: '%'.", input->name,
                input->inChannels);
        AudioMgrImpl::setCallInputAudioDevice(*input, result);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for input changed!");
    }
    if (result.code != 0) {
        // The client is told of the failure, and a stopped call audio is started again on the
        // devices still in CallAudio.
        pEventQueue_->onAudioDeviceReselectFailed();
        if (restart) {
            KVO_LOG(getLogChannel(), logging::INFO, "Restarting call audio with old device");
            if (callAudio_->start(handsfree_, configuration_->getCallVolume(),
                                  configuration_->getMicVolume(), configuration_->getCallMute(),
                                  configuration_->getMicMute()) != 0) {
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "Restarting of call audio with old audio device failed!");
                dropFailedCallAudio();
            }
        }
    } else {
        // The hands-free choice is kept only on success; the next startCallAudio uses it.
        handsfree_ = handsfree;
        if (restart) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Changing audio device during call!");
            // The stopped call audio is moved to the new devices and started there; if that fails,
            // it is dropped.
            if (callAudio_->reselectAudioDevice(inputName, outputName, handsfree) != 0) {
                // The devices stay selected; the call has no audio until its next start.
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "call audio did not start on in: '%' out: '%'", inputName, outputName);
                dropFailedCallAudio();
                result.code = 1;
                pEventQueue_->onAudioDeviceReselectFailed();
            } else {
                KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device during call changed!");
            }
        }
    }
    moveDialtone();
}

void AudioMgrImpl::selectAudioDeviceForNextCall(const std::string& inputName,
                                                const std::string& outputName,
                                                const bool& handsfree, kvoRet& result)
{
    result.code = 1;
    // Compares names only; the current call audio is not consulted.
    if (callInputDevice_ && callOutputDevice_ && callInputDevice_->name == inputName &&
        callOutputDevice_->name == outputName) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Audio devices in: '%' out: '%' already selected.", inputName, outputName);
        result.code = 0;
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Selecting audio devices for next call in: '%' out: '%'.", inputName, outputName);
    // The list is read again only for a name it does not have.
    const std::optional<KvoAudioDevice> outputFound = deviceMgr_.findAudioDevice(outputName);
    const std::optional<KvoAudioDevice> inputFound = deviceMgr_.findAudioDevice(inputName);
    // Unlike selectAudioDevice, found devices are taken without a channel check.
    const KvoAudioDevice* output = outputFound ? &*outputFound : nullptr;
    const KvoAudioDevice* input = inputFound ? &*inputFound : nullptr;
    if (!output) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Audio device for next call for output '%' not found!", outputName);
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Requested devices for next call not available. Switching failed!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Audio device for next call for output found: '%', out channels: '%'.", output->name,
            output->outChannels);
    if (!input) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Audio device for next call for input '%' not found!", inputName);
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Requested devices for next call not available. Switching failed!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Audio device for next call for input found: '%', in channels: '%'.", input->name,
            input->inChannels);
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Reselecting audio device for next call to in: '%' out: '%'.", inputName, outputName);
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Audio device for next call for output found: '%', out channels: '%'.", output->name,
            output->outChannels);
    // Assigned directly, not through setCall*AudioDevice, so this works while call audio runs and
    // leaves that call audio on its devices.
    callOutputDevice_ = *output;
    result.code = 0;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for next call for output changed!");
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Audio device for next call for input found: '%', in channels: '%'.", input->name,
            input->inChannels);
    callInputDevice_ = *input;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Audio device for next call for input changed!");
    // Stored for the next startCallAudio.
    handsfree_ = handsfree;
}

void AudioMgrImpl::loadAecConfigForCall(const std::string& path)
{
    // Loading is left entirely to the configuration; nothing running is changed here.
    configuration_->loadAecConfigForCall(path);
}

} // namespace kvoMedia
