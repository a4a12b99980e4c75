/*
 * Plays one sound file on an output device for a tone player, and keeps a map, guarded by a mutex,
 * from media-library players to tone player ids. start opens the device, creates and registers the
 * media-library player, sets its levels, connects its port to the first speaker port and starts
 * it. The dialtone opens an output and input pair with its handsfree; the ringtone opens a lone
 * output device. cleanup undoes these steps and runs from stop, from the destructor and at the top
 * of each start; reselectAudioDevice is stop, new settings, then start. The volume controller
 * picked in the constructor carries out every volume and mute change.
 */
#include "audio_player.h"

#include "audio_device_mgr.h"
#include "audio_device_pair.h"
#include "element_deleter.h"
#include "volume_controller.h"

#include <basic/sprintf.h>
#include <log/log.h>
#include <utils/uuid.h>

#include <nukmedia/audio.h>
#include <nukmedia/errors.h>
#include <nukmedia/system.h>

namespace kvoMedia {

// --- registry ---

void PlayerIdRegistry::add(const nukMedia::CAudioPlayer* player, const std::string& id)
{
    // Each method takes the mutex, so add, remove and find may run on different threads; a second
    // add for the same player replaces its id.
    std::lock_guard<std::mutex> lock(mutex_);
    ids_[player] = id;
}

void PlayerIdRegistry::remove(const nukMedia::CAudioPlayer* player)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.erase(player);
}

std::string PlayerIdRegistry::find(const nukMedia::CAudioPlayer* player) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = ids_.find(player);
    // Returns a copy, so the id stays valid after the lock is released and the entry is removed.
    return found == ids_.end() ? std::string() : found->second;
}

// --- player ---

namespace {

// Picks the dB or the percent controller; both get the system and the aec volume, which the
// constructor passes as 0 unless AEC is used.
std::unique_ptr<IVolumeController> makeController(nukMedia::CSystem& system, bool volumeInDb,
                                                  float aecVolume)
{
    if (volumeInDb)
        return std::make_unique<VolumeControllerDb>(&system, aecVolume);
    return std::make_unique<VolumeControllerPercent>(&system, aecVolume);
}

} // namespace

AudioPlayer::AudioPlayer(nukMedia::CAudioPlayerCB& callback, AudioDeviceMgr& deviceMgr,
                         nukMedia::CSystem& system, const std::string& fileName, int silenceMs,
                         int playCount, int playerType, bool notifyEndOfFile, int volume,
                         bool mute, const std::string& outputDeviceName,
                         const std::string& inputDeviceName,
                         const nukMedia::CHandsfreeSettings& handsfreeSettings, bool useAec,
                         bool volumeInDb, bool muteLocked, bool volumeLocked, bool reselectable)
    : callback_(callback)
    , deviceMgr_(deviceMgr)
    , system_(system)
    , fileName_(fileName)
    , silenceMs_(silenceMs)
    , playCount_(playCount)
    , playerType_(playerType)
    , notifyEndOfFile_(notifyEndOfFile)
    , volume_(volume)
    , mute_(mute)
    , outputDeviceName_(outputDeviceName)
    , inputDeviceName_(inputDeviceName)
    , handsfreeSettings_(handsfreeSettings)
    , useAec_(useAec)
    , muteLocked_(muteLocked)
    , volumeLocked_(volumeLocked)
    , id_(utils::Uuid().toString())
    , reselectable_(reselectable)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create audio player object");
    // Without AEC the controller gets 0.0 as its aec volume instead of the handsfree speaker
    // volume.
    volumeController_ =
        makeController(system_, volumeInDb, useAec_ ? handsfreeSettings_.vol_spk : 0.0f);
}

AudioPlayer::~AudioPlayer()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy audio player object");
    // cleanup copes with a player that never started, because each of its steps first checks its
    // own pointer.
    cleanup();
}

nukMedia::CHandsfree* AudioPlayer::toneHandsfree() const
{
    // Only the dialtone opens a device pair and so has a handsfree; a ringtone always passes null
    // to the volume controller.
    return playerType_ == DIALTONE ? handsfree_ : nullptr;
}

int AudioPlayer::start()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "start audio player");
    // A second start on a running player answers 1 and leaves the running one as it is.
    if (running_ == 1) {
        KVO_LOG(getLogChannel(), logging::ERROR, "player already started!");
        return 1;
    }
    // Releases whatever an earlier failed start left behind, such as an open device or a created
    // player, before anything new is opened.
    cleanup();

    if (playerType_ == DIALTONE) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "audio device handling: dialtone player open");
        // Opened by both names, the same two names cleanup later closes it with, so that the
        // pair's handsfree is available.
        IAudioDevicePair* pair = deviceMgr_.openAudioDevice(outputDeviceName_, inputDeviceName_);
        if (pair == nullptr) {
            KVO_LOG(getLogChannel(), logging::ERROR, "failed to open audio device (%)",
                    outputDeviceName_);
            return 1;
        }
        // A locked volume leaves the pair's active AEC parameters as they are; only an unlocked
        // AEC dialtone sets them.
        if (useAec_ && !volumeLocked_)
            pair->setActiveAecParams(handsfreeSettings_);
        outputDevice_ = pair->getOutputDevice();
        handsfree_ = pair->getHandsfree();
        if (outputDevice_ == nullptr) {
            // A pair without a speaker is of no use to a tone: give it back at once.
            handsfree_ = nullptr;
            deviceMgr_.closeAudioDevice(outputDeviceName_, inputDeviceName_);
            KVO_LOG(getLogChannel(), logging::ERROR, "failed to open audio device (%)",
                    outputDeviceName_);
            return 1;
        }
    } else {
        KVO_LOG(getLogChannel(), logging::DEBUG, "audio device handling: ringtone player open");
        // The ringtone opens its output device alone by name, and cleanup closes it by this device
        // pointer.
        outputDevice_ = deviceMgr_.openAudioDevice(outputDeviceName_);
        if (outputDevice_ == nullptr) {
            KVO_LOG(getLogChannel(), logging::ERROR, "failed to open audio device (%)",
                    outputDeviceName_);
            return 1;
        }
    }

    // silenceMs and playCount are cast to unsigned 16 and 32 bits; for example 70000 ms would wrap
    // to 4464 ms.
    nukMedia::CAudioPlayer* created = nukMedia::CAudioPlayer::create(
        "AudioPlayer", &system_, fileName_, static_cast<std::uint16_t>(silenceMs_),
        static_cast<std::uint32_t>(playCount_), false, &callback_);
    if (created == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "could not create audio player: %",
                nukMedia::CErrors::getLastError());
        return 1;
    }
    // The custom deleter releases the media-library element when the last owner lets go; cleanup
    // resets this owner.
    player_ = std::shared_ptr<nukMedia::CAudioPlayer>(created, NukmediaElementCustomDeleter());
    // Registered before the player starts, so an end-of-file notice it sends can already be
    // matched to id_.
    if (registry_ != nullptr)
        registry_->add(created, id_);

    nukMedia::CAudioInterface* audio = system_.getAudio();
    playerPort_ = player_->getPortId();
    // Every player gets transmit level 100; only a dialtone without AEC also gets a fixed -14 dB
    // on both directions.
    audio->setTxLevel(playerPort_, 100);
    if (playerType_ == DIALTONE && !useAec_)
        audio->setPortLevelDb(playerPort_, -14.0f, nukMedia::LEVEL_BOTH);
    KVO_LOG(getLogChannel(), logging::INFO, "Tx DB level of player is '%'",
            audio->getTxLevelDb(playerPort_));

    const bool dialtone = playerType_ == DIALTONE;
    // A dialtone with a locked volume keeps the device's levels. Every ringtone, and any dialtone
    // whose volume is unlocked, gets its levels set here: mute only when mute_ is true, volume
    // always. A nonzero controller code makes start answer 1.
    if (!dialtone || !volumeLocked_) {
        nukMedia::CHandsfree* handsfree = dialtone ? handsfree_ : nullptr;
        const bool aec = dialtone && useAec_;
        if (mute_) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Setting mute");
            if (volumeController_->setOutMute(handsfree, aec, playerPort_, mute_).code != 0)
                return 1;
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "Setting volume");
        if (volumeController_->setOutVolume(handsfree, aec, playerPort_, volume_).code != 0)
            return 1;
    }

    const std::vector<std::uint32_t> speakers = outputDevice_->getOutputPortIds();
    // Only the first speaker port is used; a device with no output ports yields port 0, and
    // connectPorts decides whether that works.
    speakerPort_ = speakers.empty() ? 0 : speakers.front();
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "start audio player [filename: '%' player_port: %; speaker_port: %]", fileName_,
            playerPort_, speakerPort_);
    // When the connect or the start fails, start answers 1 with running_ still 0; what was opened
    // stays until the next start's cleanup or the destructor.
    if (!system_.connectPorts(playerPort_, speakerPort_)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to setup the audio pipeline (player -> speaker): %!",
                nukMedia::CErrors::getLastError());
        return 1;
    }
    if (!player_->start()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to start audio player: %!",
                nukMedia::CErrors::getLastError());
        return 1;
    }
    // running_ becomes 1 only here, after every step has succeeded; stop and isPlaying read it.
    running_ = 1;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Done starting audio player!");
    return 0;
}

namespace {

// A tone's devices while its player lets them go: a call's audio that follows on them takes the
// running sound stream over instead of opening one (see CAudioDevice::keepStreams).
class KeptStreams
{
public:
    // An input equal to the output is stored as an empty name so that the device is flagged once;
    // empty names are skipped in both loops.
    KeptStreams(const std::string& output, const std::string& input)
        : output_(output)
        , input_(input != output ? input : std::string())
    {
        for (const std::string* name : {&output_, &input_})
            if (!name->empty())
                nukMedia::CAudioDevice::keepStreams(*name, true);
    }
    // Clears the flags the constructor set, when the object goes out of scope at the end of
    // cleanup.
    ~KeptStreams()
    {
        for (const std::string* name : {&output_, &input_})
            if (!name->empty())
                nukMedia::CAudioDevice::keepStreams(*name, false);
    }
    KeptStreams(const KeptStreams&) = delete;
    KeptStreams& operator=(const KeptStreams&) = delete;

private:
    const std::string output_;
    const std::string input_;
};

} // namespace

void AudioPlayer::cleanup()
{
    // Lives for the whole of cleanup, so the kept streams cover the player stop, the port
    // disconnect and the device close below.
    const KeptStreams kept(outputDeviceName_, inputDeviceName_);
    // Stop and disconnect need both the player and its device; a start that failed between opening
    // and creating skips them.
    if (player_ && outputDevice_ != nullptr) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "cleanup audio pipe");
        player_->stop();
        system_.disconnectPorts(playerPort_, speakerPort_);
    }
    if (player_) {
        // Out of the registry before it goes: a late end of file is then found stale.
        if (registry_ != nullptr)
            registry_->remove(player_.get());
        player_.reset();
    }
    if (outputDevice_ != nullptr) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "audio device handling: player close");
        // Closes the way start opened: the dialtone by the pair's two names, the ringtone by its
        // output device.
        if (playerType_ == DIALTONE)
            deviceMgr_.closeAudioDevice(outputDeviceName_, inputDeviceName_);
        else
            deviceMgr_.closeAudioDevice(outputDevice_);
        outputDevice_ = nullptr;
        // The handsfree belongs to the pair and is dropped along with it.
        handsfree_ = nullptr;
    }
    // running_ is 0 after any cleanup, even one that had nothing to release.
    running_ = 0;
}

void AudioPlayer::stop()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "stop audio player");
    // A stop on a player that is not running only logs and does not run cleanup.
    if (running_ == 0) {
        KVO_LOG(getLogChannel(), logging::INFO,
                "Can't stop tone player. No tone player is running!");
        return;
    }
    KVO_CHECK_VALID_POINTER(player_.get(), "audio player pointer not set!");
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "stop audio player [filename: '%' player_port: %; speaker_port: %]", fileName_,
            playerPort_, speakerPort_);
    cleanup();
}

int AudioPlayer::reselectAudioDevice(int volume, bool mute, const std::string& outputName,
                                     const std::string& inputName,
                                     const nukMedia::CHandsfreeSettings& handsfreeSettings,
                                     bool useAec, bool muteLocked, bool volumeLocked)
{
    // A player built as not reselectable answers 0 and keeps its device, so callers see success.
    if (!reselectable_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Ignoring reselect audio in audio player");
        return 0;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "reselectAudioDevice of audio player");
    // Only a running player moves; the file, play count, silence and player type stay the same
    // across the restart.
    if (running_ == 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "player not running. Not reselecting!");
        return 1;
    }
    stop();
    volume_ = volume;
    mute_ = mute;
    outputDeviceName_ = outputName;
    inputDeviceName_ = inputName;
    useAec_ = useAec;
    handsfreeSettings_ = handsfreeSettings;
    muteLocked_ = muteLocked;
    volumeLocked_ = volumeLocked;
    // Answers start's result; when it fails, the player stays stopped with the new settings
    // stored.
    return start();
}

int AudioPlayer::setMute(bool mute)
{
    // Answers 1 while the mute is locked, or when no player exists, either before start or after
    // cleanup.
    if (muteLocked_ || !player_)
        return 1;
    KVO_LOG(getLogChannel(), logging::TRACE, "audio player: set mute '%'", mute);
    return volumeController_
        ->setOutMute(toneHandsfree(), playerType_ == DIALTONE && useAec_, playerPort_, mute)
        .code;
}

int AudioPlayer::setVolume(int volume)
{
    if (volumeLocked_ || !player_)
        return 1;
    KVO_LOG(getLogChannel(), logging::TRACE, "audio player: set volume '%'", volume);
    // The handsfree and the AEC flag reach the controller only for a dialtone, and the flag only
    // when it uses AEC; the controller's code is returned.
    return volumeController_
        ->setOutVolume(toneHandsfree(), playerType_ == DIALTONE && useAec_, playerPort_, volume)
        .code;
}

} // namespace kvoMedia
