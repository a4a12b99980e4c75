/*
 * Connects a call's stream port both ways with the first speaker and microphone ports of a device
 * pair opened by name, and applies the call's volumes and mutes through a volume controller. start
 * releases any pair already held before opening the new one; stop disconnects the ports, makes the
 * pair's AEC parameters inactive and closes the pair. pause is a stop that leaves the object
 * marked active and paused, and while it is paused the level setters do nothing.
 * reselectAudioDevice restarts on new names with the levels the controller holds. Two lists record
 * the call ids and the SIP call ids that share this audio.
 */
#include "call_audio.h"

#include "audio_device_mgr.h"
#include "audio_device_pair.h"
#include "volume_controller.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <nukmedia/audio.h>
#include <nukmedia/errors.h>
#include <nukmedia/system.h>

#include <algorithm>

namespace kvoMedia {

namespace {

std::uint32_t firstPort(const std::vector<std::uint32_t>& ports)
{
    // An empty port list gives port 0.
    return ports.empty() ? 0 : ports.front();
}

} // namespace

CallAudio::CallAudio(AudioDeviceMgr& deviceMgr, nukMedia::CSystem& system,
                     const std::string& outputName, const std::string& inputName, int callPort,
                     const nukMedia::CHandsfreeSettings& handsfreeSettings, bool volumeInDb)
    : deviceMgr_(deviceMgr)
    , system_(system)
    , outputName_(outputName)
    , inputName_(inputName)
    , callPort_(callPort)
    , handsfreeSettings_(handsfreeSettings)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create call audio object");
    // Both controllers get the handsfree speaker volume from the settings; volumeInDb only picks
    // the unit.
    if (volumeInDb)
        volumeController_ =
            std::make_unique<VolumeControllerDb>(&system_, handsfreeSettings_.vol_spk);
    else
        volumeController_ =
            std::make_unique<VolumeControllerPercent>(&system_, handsfreeSettings_.vol_spk);
}

CallAudio::~CallAudio()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy call audio object");
    // Closes by the stored names, which are the names the pair was opened with at the last start.
    if (pair_ != nullptr) {
        deviceMgr_.closeAudioDevice(outputName_, inputName_);
        pair_ = nullptr;
    }
    active_ = 0;
}

int CallAudio::start(bool handsfree, int outVolume, int inVolume, bool outMute, bool inMute)
{
    // A start over a running one closes the old pair by the names that pair reports, before any
    // new device is opened.
    if (pair_ != nullptr) {
        deviceMgr_.closeAudioDevice(pair_->getOutputDeviceName(), pair_->getInputDeviceName());
        pair_ = nullptr;
    }
    active_ = 0;
    handsfree_ = handsfree;
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "audio device handling: handsfree: '%', call audio open out+in % + %", handsfree_,
            outputName_, inputName_);
    // When opening fails, start answers 1 with pair_ null and active_ 0.
    pair_ = deviceMgr_.openAudioDevice(outputName_, inputName_);
    if (pair_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to open output audio device out: %, in: %", outputName_, inputName_);
        return 1;
    }
    const auto port = static_cast<std::uint32_t>(callPort_);
    // A missing output device is only logged; the call then keeps just its microphone direction.
    if (nukMedia::CAudioDevice* output = pair_->getOutputDevice()) {
        const std::uint32_t speaker = firstPort(output->getOutputPortIds());
        KVO_LOG(getLogChannel(), logging::DEBUG, "Connect speaker % with callstream %!", speaker,
                callPort_);
        // The call port feeds the speaker here, and below the microphone feeds the call port.
        if (!system_.connectPorts(port, speaker)) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "failed to setup the audio pipeline (connect call to speaker): %!",
                    nukMedia::CErrors::getLastError());
            return 1;
        }
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "Output device was not created!");
    }
    if (nukMedia::CAudioDevice* input = pair_->getInputDevice()) {
        const std::uint32_t mic = firstPort(input->getInputPortIds());
        KVO_LOG(getLogChannel(), logging::DEBUG, "Connect microphone % with callstream %!", mic,
                callPort_);
        if (!system_.connectPorts(mic, port)) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "failed to setup the audio pipeline (connect call to mic): %!",
                    nukMedia::CErrors::getLastError());
            return 1;
        }
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "Input device was not created!");
    }
    // AEC parameters are sent to the pair only in handsfree mode.
    if (handsfree_)
        pair_->setActiveAecParams(handsfreeSettings_);

    nukMedia::CHandsfree* h = pair_->getHandsfree();
    // A failure in any of the four level settings is logged but does not fail the start, since the
    // ports are already connected.
    if (volumeController_->setOutMute(h, handsfree_, port, outMute).code != 0)
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to set call out mute: %!",
                nukMedia::CErrors::getLastError());
    if (volumeController_->setOutVolume(h, handsfree_, port, outVolume).code != 0)
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to set call out volume: %!",
                nukMedia::CErrors::getLastError());
    if (volumeController_->setInMute(port, inMute).code != 0)
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to set call in mute: %!",
                nukMedia::CErrors::getLastError());
    if (volumeController_->setInVolume(port, inVolume).code != 0)
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to set call in volume: %!",
                nukMedia::CErrors::getLastError());
    KVO_LOG(getLogChannel(), logging::DEBUG, "Finished setting volume!");
    // Active and not paused only once both directions are connected, so a successful start also
    // ends a pause.
    active_ = 1;
    paused_ = false;
    return 0;
}

void CallAudio::stop()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "stop call audio [call_port: %]", callPort_);
    // Each failed disconnect is only logged, so the pair is still released below.
    if (pair_ != nullptr) {
        const auto port = static_cast<std::uint32_t>(callPort_);
        if (nukMedia::CAudioDevice* output = pair_->getOutputDevice()) {
            const std::uint32_t speaker = firstPort(output->getOutputPortIds());
            KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnecting speaker % from callstream %!",
                    speaker, callPort_);
            if (!system_.disconnectPorts(port, speaker))
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "failed to disconnect the audio pipeline (connect call to speaker): %!",
                        nukMedia::CErrors::getLastError());
        }
        if (nukMedia::CAudioDevice* input = pair_->getInputDevice()) {
            const std::uint32_t mic = firstPort(input->getInputPortIds());
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "Disconnecting microphone % from callstream %!", mic, callPort_);
            if (!system_.disconnectPorts(mic, port))
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "failed to disconnect the audio pipeline (connect call to mic): %!",
                        nukMedia::CErrors::getLastError());
        }
        // The pair's AEC parameters are made inactive before the pair is closed.
        pair_->setInactiveAecParams();
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Resetting call audio elements!");
    if (pair_ != nullptr) {
        deviceMgr_.closeAudioDevice(pair_->getOutputDeviceName(), pair_->getInputDeviceName());
        pair_ = nullptr;
    }
    active_ = 0;
}

void CallAudio::pause()
{
    if (paused_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Call audio already paused!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call audio pausing!");
    // Reuses stop, then marks the object active again, so isActive still reports the call audio in
    // use while its devices are closed; isMicMuted reports true for as long as it is paused.
    stop();
    active_ = 1;
    paused_ = true;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call audio paused!");
}

int CallAudio::reselectAudioDevice(const std::string& inputName, const std::string& outputName,
                                   bool handsfree)
{
    if (pair_ != nullptr) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Reselect audio device: in '%' > '%', out '%' > '%'", inputName_, inputName,
                outputName_, outputName);
        // Same names: nothing restarts, even when the handsfree flag differs from the current one.
        if (inputName == inputName_ && outputName == outputName_) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Nothing to do because device is the same!");
            return 0;
        }
        stop();
    }
    // Without a pair, because it was stopped or paused, there is nothing to stop and the new names
    // are taken straight for the start.
    inputName_ = inputName;
    outputName_ = outputName;
    // The levels come from the controller, so the values last set through it carry over to the new
    // devices.
    return start(handsfree, volumeController_->getOutVolume(), volumeController_->getInVolume(),
                 volumeController_->getOutMute(), volumeController_->getInMute());
}

void CallAudio::addCall(int callId, const std::string& sipCallId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Adding call id %", callId);
    // The two lists grow side by side; a repeated id is added again.
    callsUsingThisAudio_.push_back(callId);
    sipCallIds_.push_back(sipCallId);
}

void CallAudio::removeCall(int callId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting call id %", callId);
    // Only the first matching call id is removed.
    const auto it = std::find(callsUsingThisAudio_.begin(), callsUsingThisAudio_.end(), callId);
    if (it != callsUsingThisAudio_.end())
        callsUsingThisAudio_.erase(it);
}

bool CallAudio::isUsedByCalls() const
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "callsUsingThisAudio_ empty is %",
            callsUsingThisAudio_.empty());
    return !callsUsingThisAudio_.empty();
}

bool CallAudio::hasCall(const std::string& sipCallId) const
{
    return std::find(sipCallIds_.begin(), sipCallIds_.end(), sipCallId) != sipCallIds_.end();
}

bool CallAudio::isMicMuted() const
{
    // A paused call counts as mic-muted, whatever the controller holds.
    return paused_ || volumeController_->getInMute();
}

int CallAudio::setOutVolume(int volume)
{
    // While paused or without a pair the change is dropped with 0 and the controller is not
    // called, so it keeps its earlier level.
    if (paused_ || pair_ == nullptr)
        return 0;
    return volumeController_->setOutVolume(pair_->getHandsfree(), handsfree_,
                                           static_cast<std::uint32_t>(callPort_), volume).code;
}

int CallAudio::setInVolume(int volume)
{
    if (paused_ || pair_ == nullptr)
        return 0;
    // Input volume needs only the call port; the handsfree does not take part.
    return volumeController_->setInVolume(static_cast<std::uint32_t>(callPort_), volume).code;
}

int CallAudio::setOutMute(bool mute)
{
    if (paused_ || pair_ == nullptr)
        return 0;
    // Same guard as the volume setters: dropped with 0 while paused or without a pair.
    return volumeController_->setOutMute(pair_->getHandsfree(), handsfree_,
                                         static_cast<std::uint32_t>(callPort_), mute).code;
}

int CallAudio::setInMute(bool mute)
{
    if (paused_ || pair_ == nullptr)
        return 0;
    // Input mute goes to the call port alone, and the controller's code is returned.
    return volumeController_->setInMute(static_cast<std::uint32_t>(callPort_), mute).code;
}

} // namespace kvoMedia
