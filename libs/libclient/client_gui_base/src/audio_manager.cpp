/*
 * Runs the device's audio through the media facade on a dedicated worker thread: volumes and mute,
 * the output device, the mounting mode with its AEC config, tones and ringtones, and the stored
 * audio section. Each public method wraps its Impl counterpart in a command and queues it; most
 * return at once with whether the worker accepted the command, while those that hand back a player
 * name wait until the worker has run it. On the worker, onThreadStarted registers with the media
 * library, pushes the configured volumes and reads the mode file, and onThreadStopped drops the
 * facade and the registration. Results go out as notifications to the GUI interface and, for
 * volumes, tone playback and ringtone choices, also as events to the event acceptor. The Impl
 * methods share the cached volumes, the ringtone choices, the loudspeaker flag and the audio mode.
 */
#include <client_gui_base/audio_manager.h>

#include <client_gui_base/audio_records.h>
#include <client_gui_base/i_notification_interface.h>

#include <client_basic/client_log.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <event_bus/i_event_acceptor.h>
#include <execution/generic_command.h>
#include <file/status_file.h>
#include <kvomedia/i_kvo_media.h>
#include <log/log.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace morl2_client {
namespace gui_base {

namespace {

using I = IAudioManagerImpl;
using NotifyStatus = core::NotificationStatus;

// Command0 to Command3 bind one IAudioManagerImpl method and its parameter types into a command
// the worker can run; the parameter types given at each use must match the Impl method's signature
// exactly, because the method pointer is a template argument.
template <void (I::*M)()>
using Command0 = execution::GenericCommandNgWithWithZeroParameters<I, M>;
template <typename P1, void (I::*M)(P1)>
using Command1 = execution::GenericCommandNgWithWithOneParameter<I, P1, M>;
template <typename P1, typename P2, void (I::*M)(P1, P2)>
using Command2 = execution::GenericCommandNgWithWithTwoParameters<I, P1, P2, M>;
template <typename P1, typename P2, typename P3, void (I::*M)(P1, P2, P3)>
using Command3 = execution::GenericCommandNgWithWithThreeParameters<I, P1, P2, P3, M>;

// Paths and texts from the GUI or a file reach the log escaped and cut.
constexpr std::size_t LOGGED_TEXT_LENGTH = 256;

std::string forLog(const std::string& text)
{
    return basic::printable(text, LOGGED_TEXT_LENGTH);
}

NotifyStatus statusOf(bool ok)
{
    return ok ? NotifyStatus::KVO_OK : NotifyStatus::KVO_FAILED;
}

// A facade result counts as success only when its code is zero; every other code is treated as
// failure.
bool succeeded(const kvoMedia::kvoRet& result)
{
    return result.code == 0;
}

// The error_code overload makes a missing path or a filesystem error yield false instead of
// throwing; the open test then rejects regular files that exist but cannot be read.
bool isReadableRegularFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    return std::ifstream(path).good();
}

// The call types of the stored section by their texts.
bool callTypeFromString(const std::string& text, core::CallType& type)
{
    // Walks every raw value from KVO_NOT_SPECIFIED to KVO_OBSERVATION inclusive and compares
    // texts; the first match is written to `type`, and with no match `type` is left untouched and
    // false is returned.
    for (std::uint32_t raw = core::CallType::KVO_NOT_SPECIFIED;
         raw <= core::CallType::KVO_OBSERVATION; ++raw) {
        if (core::CallType(raw).toString() == text) {
            type = core::CallType(raw);
            return true;
        }
    }
    return false;
}

// A built-in ringtone: the name shown in the ringtone list and the file name below the ringtones
// directory.
struct BuiltInRingtone
{
    const char* name;
    const char* file;
};

// The position in this table is the ringtone index that the set and play methods take; the
// constructor turns each file name into a full path under the data path.
const BuiltInRingtone BUILT_IN_RINGTONES[AudioManager::RINGTONE_COUNT] = {
    {"Dreiklanggong", "Dreiklanggong.wav"},
    {"Glockenspiel", "Glockenspiel.wav"},
    {"Marimba", "Marimba.wav"},
    {"Suitcase 1", "Suitcase_1.wav"},
    {"Suitcase 2", "Suitcase_2.wav"},
    {"Vibraphone 1", "Vibraphone_1.wav"},
    {"Vibraphone 2", "Vibraphone_2.wav"},
    {"Vibraphone 3", "Vibraphone_3.wav"},
};

// Resolved through logging::dataPath in readAudioModeFile; the file holds the mode's text as
// written by AudioMode::toString.
const char* const AUDIO_MODE_FILE = "/NV/acoustic_mode";

// The default registrar, used when start is given an empty one. It is called from onThreadStarted,
// so the registration is created on the worker thread and held there until onThreadStopped
// releases it.
std::shared_ptr<void> registerWithMediaLibrary()
{
    return std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
}

} // namespace

const char* const AudioManager::NAME = "CLIENT_CORE_AUDIO_MGR";
// Compared by exact text in the device selection methods: only this name counts as the handset,
// and every other device name is treated as the loudspeaker.
const char* const AudioManager::DECT_HANDSET = "ALSA:hw:CARD=USBDECT,DEV=0";

// Steps 1 to 9 map linearly in steps of 3 from -24 to 0: step 1 gives -24, step 5 gives -12, step
// 9 gives 0. Step 0 and steps above 9 also give 0.
std::int32_t volumeStepToDb(unsigned step)
{
    const std::int32_t db =
        (step >= 1 && step <= 9) ? -24 + 3 * static_cast<std::int32_t>(step - 1) : 0;
    KVO_LOG(getLogChannel(), logging::DEBUG, "value % to db value %", step, db);
    return db;
}

// Returns the first step s in 1..8 whose value -24 + 3(s - 1) is at least `db`, else 9. For
// example -30 gives 1, -20 gives 3 (the first threshold it does not exceed is -18), -13 gives 5,
// and anything above -3 gives 9, so the exact step values of volumeStepToDb map back to their own
// steps.
unsigned volumeDbToStep(std::int32_t db)
{
    unsigned step = 9;
    for (unsigned s = 1; s <= 8; ++s) {
        if (db <= -24 + 3 * static_cast<std::int32_t>(s - 1)) {
            step = s;
            break;
        }
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "db value % to step value %", db, step);
    return step;
}

// The three configured volumes are narrowed to 16 bits; all three call types start with the
// configured ringtone file while their indices keep their initial values. Nothing reaches the
// media facade until the worker starts.
AudioManager::AudioManager(const AudioManagerSettings& settings)
    : AsyncExecutor(NAME, execution::StandardWaitPolicy(), false)
    , settings_(settings)
    , ringtoneVolume_(static_cast<std::uint16_t>(settings.ringtoneVolume))
    , voiceVolume_(static_cast<std::uint16_t>(settings.voiceVolume))
    , microphoneVolume_(static_cast<std::uint16_t>(settings.microphoneVolume))
{
    doorRingtone_.file = settings.ringtoneFile;
    standardRingtone_.file = settings.ringtoneFile;
    storeyRingtone_.file = settings.ringtoneFile;
    for (unsigned index = 0; index < RINGTONE_COUNT; ++index) {
        ringtoneFiles_[index] =
            logging::dataPath(std::string("/KVO/ringtones/") + BUILT_IN_RINGTONES[index].file);
        ringtoneNames_[index] = BUILT_IN_RINGTONES[index].name;
    }
}

// stop returns at once unless the worker is running, so destroying a manager that was never
// started does no work.
AudioManager::~AudioManager()
{
    stop();
}

// The media facade, notification interface and event acceptor are checked; the config manager may
// be null, in which case saving and loading only log and return. An empty registrar is replaced by
// the default one, and the manager is added as a config consumer only after the worker has
// started.
void AudioManager::start(kvoMedia::IKvoMedia* media, INotificationInterface* notifications,
                         event_bus::IEventAcceptor* eventAcceptor, IConfigManager* configManager,
                         ThreadRegistrar registrar)
{
    KVO_CHECK_VALID_POINTER(media, "Audio manager started without media facade!");
    KVO_CHECK_VALID_POINTER(notifications, "Audio manager started without notification interface!");
    KVO_CHECK_VALID_POINTER(eventAcceptor, "Audio manager started without event acceptor!");
    media_ = media;
    notifications_ = notifications;
    eventAcceptor_ = eventAcceptor;
    configManager_ = configManager;
    registrar_ = registrar ? std::move(registrar) : ThreadRegistrar(registerWithMediaLibrary);
    AsyncExecutor::start();
    if (configManager_ != nullptr)
        configManager_->addConsumer(this);
}

// Only a started manager is stopped; the consumer is removed before the worker is asked to stop
// and joined.
void AudioManager::stop()
{
    if (status() != Status::STARTED)
        return;
    if (configManager_ != nullptr)
        configManager_->removeConsumer(this);
    requestStop(false);
    join(false);
}

// ---- facades

bool AudioManager::queue(std::shared_ptr<execution::Command<IAudioManagerImpl>> command)
{
    // False means the executor refused the command, which then never runs.
    return enqueue(std::move(command));
}

void AudioManager::queueAndWait(std::shared_ptr<execution::Command<IAudioManagerImpl>> command)
{
    // Waits only for an accepted command: a refused one returns at once without running, so any
    // output passed by reference keeps its previous value.
    if (enqueue(command))
        command->wait();
}

bool AudioManager::setRingtone(const std::string& filePath)
{
    return queue(std::make_shared<Command1<const std::string&, &I::setRingtoneImpl>>(filePath));
}

bool AudioManager::requestAudioMute(AudioType type)
{
    return queue(std::make_shared<Command1<AudioType, &I::requestAudioMuteImpl>>(type));
}

bool AudioManager::setAudioMute(AudioType type, bool mute, bool save)
{
    return queue(std::make_shared<Command3<AudioType, bool, const bool&, &I::setAudioMuteImpl>>(
        type, mute, save));
}

bool AudioManager::requestAudioVolume(AudioType type)
{
    return queue(std::make_shared<Command1<AudioType, &I::requestAudioVolumeImpl>>(type));
}

bool AudioManager::setAudioVolume(AudioType type, unsigned volume, bool save)
{
    return queue(
        std::make_shared<Command3<AudioType, unsigned, const bool&, &I::setAudioVolumeImpl>>(
            type, volume, save));
}

bool AudioManager::setAudioVolumeInNineSteps(AudioType type, unsigned step)
{
    return queue(std::make_shared<Command2<AudioType, unsigned, &I::setAudioVolumeInNineStepsImpl>>(
        type, step));
}

bool AudioManager::reqRingtoneList()
{
    return queue(std::make_shared<Command0<&I::reqRingtoneListImpl>>());
}

bool AudioManager::reqRingtoneForDoorCall()
{
    return queue(std::make_shared<Command0<&I::reqRingtoneForDoorCallImpl>>());
}

bool AudioManager::setRingtoneForDoorCall(unsigned index, bool save)
{
    return queue(
        std::make_shared<Command2<const unsigned&, const bool&, &I::setRingtoneForDoorCallImpl>>(
            index, save));
}

bool AudioManager::reqRingtoneForStandardCall()
{
    return queue(std::make_shared<Command0<&I::reqRingtoneForStandardCallImpl>>());
}

bool AudioManager::setRingtoneForStandardCall(unsigned index, bool save)
{
    return queue(std::make_shared<
                 Command2<const unsigned&, const bool&, &I::setRingtoneForStandardCallImpl>>(index,
                                                                                             save));
}

bool AudioManager::reqRingtoneForStoreyCall()
{
    return queue(std::make_shared<Command0<&I::reqRingtoneForStoreyCallImpl>>());
}

bool AudioManager::setRingtoneForStoreyCall(unsigned index, bool save)
{
    return queue(
        std::make_shared<Command2<const unsigned&, const bool&, &I::setRingtoneForStoreyCallImpl>>(
            index, save));
}

bool AudioManager::setAudioDevice(const std::string& deviceName,
                                  const std::string& secondDeviceName)
{
    return queue(
        std::make_shared<Command2<const std::string&, const std::string&, &I::setAudioDeviceImpl>>(
            deviceName, secondDeviceName));
}

bool AudioManager::playRingtone(unsigned index, unsigned plays, bool ignoreRingtoneMute)
{
    return queue(
        std::make_shared<Command3<const unsigned&, const unsigned&, bool, &I::playRingtoneImpl>>(
            index, plays, ignoreRingtoneMute));
}

bool AudioManager::stopRingtone()
{
    return queue(std::make_shared<Command0<&I::stopRingtoneImpl>>());
}

bool AudioManager::setMicMuteForCall(const core::CallId& callId, bool mute)
{
    return queue(
        std::make_shared<Command2<const core::CallId&, const bool&, &I::setMicMuteForCallImpl>>(
            callId, mute));
}

bool AudioManager::setOutputVolumeForCall(unsigned volume)
{
    return queue(
        std::make_shared<Command1<const unsigned&, &I::setOutputVolumeForCallImpl>>(volume));
}

bool AudioManager::reqOutputVolumeForCall()
{
    return queue(std::make_shared<Command0<&I::reqOutputVolumeForCallImpl>>());
}

bool AudioManager::setAudioMode(AudioMode mode, bool save)
{
    return queue(std::make_shared<Command2<const AudioMode&, const bool&, &I::setAudioModeImpl>>(
        mode, save));
}

bool AudioManager::reqAudioMode()
{
    return queue(std::make_shared<Command0<&I::reqAudioModeImpl>>());
}

// Waits because the worker writes the player name into the caller's string: it is empty when the
// tone did not start, and unchanged when the command was refused.
void AudioManager::playRingtoneForDoorCall(std::string& playerName)
{
    queueAndWait(
        std::make_shared<Command1<std::string&, &I::playRingtoneForDoorCallImpl>>(playerName));
}

void AudioManager::playRingtoneForStandardCall(std::string& playerName)
{
    queueAndWait(
        std::make_shared<Command1<std::string&, &I::playRingtoneForStandardCallImpl>>(playerName));
}

void AudioManager::playRingtoneForStoreyCall(std::string& playerName)
{
    queueAndWait(
        std::make_shared<Command1<std::string&, &I::playRingtoneForStoreyCallImpl>>(playerName));
}

void AudioManager::playCallFailedTone(std::string& playerName)
{
    queueAndWait(std::make_shared<Command1<std::string&, &I::playCallFailedToneImpl>>(playerName));
}

void AudioManager::playRemoteRingingTone(std::string& playerName)
{
    queueAndWait(
        std::make_shared<Command1<std::string&, &I::playRemoteRingingToneImpl>>(playerName));
}

// Queues without waiting; whether the executor accepted the command is not reported to the caller.
void AudioManager::playWaitingTone()
{
    queue(std::make_shared<Command0<&I::playWaitingToneImpl>>());
}

void AudioManager::playWaitingToneForStandardCall()
{
    queue(std::make_shared<Command0<&I::playWaitingToneForStandardCallImpl>>());
}

void AudioManager::stopTone(const std::string& playerName)
{
    queue(std::make_shared<Command1<const std::string&, &I::stopToneImpl>>(playerName));
}

// Same work as stopTone, but returns only after the worker has stopped the player and published
// the stop event.
void AudioManager::stopToneAndWait(const std::string& playerName)
{
    queueAndWait(std::make_shared<Command1<const std::string&, &I::stopToneImpl>>(playerName));
}

void AudioManager::reqMicMuteForCall(const core::CallId& callId)
{
    queue(std::make_shared<Command1<const core::CallId&, &I::reqMicMuteForCallImpl>>(callId));
}

void AudioManager::saveConfig()
{
    queue(std::make_shared<Command0<&I::saveConfigImpl>>());
}

void AudioManager::loadConfig()
{
    queue(std::make_shared<Command0<&I::loadConfigImpl>>());
}

const std::type_info& AudioManager::getType() const
{
    // Reports the dynamic type of the object, so a derived manager reports its own type.
    return typeid(*this);
}

// ---- worker

bool AudioManager::execute(ItemPtr item)
{
    // Runs the command against this manager, which calls the bound Impl method here on the worker
    // thread; every command counts as handled.
    item->execute(*this);
    return true;
}

void AudioManager::onThreadStarted()
{
    try {
        // A failed registration is logged and the thread keeps running; the manager works on
        // without a registration.
        threadRegistration_ = registrar_();
    } catch (const kvoMedia::initFailed& e) {
        // The facade then refuses the audio operations: each reports its failure.
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Audio manager thread not registered with the media library: %", e.what());
    }

    // With nine steps the microphone always starts at step 9, which volumeStepToDb maps to 0,
    // whatever microphone volume was configured.
    if (settings_.nineSteps)
        microphoneVolume_ = 9;
    // Each cached volume is pushed with save false, so starting writes nothing to the stored
    // section; every call still notifies and publishes its volume. Voice goes to the media only
    // when loudspeaker_ is set.
    changeVolume(AudioType::KVO_VOICE, voiceVolume_, false);
    changeVolume(AudioType::KVO_RINGTONE, ringtoneVolume_, false);
    changeVolume(AudioType::KVO_MICROPHONE, microphoneVolume_, false);
    changeVolume(AudioType::KVO_VOICE_EARPHONE, voiceEarphoneVolume_, false);
    changeVolume(AudioType::KVO_RINGTONE_EARPHONE, ringtoneEarphoneVolume_, false);

    // The mode read from the media settings is notified as AM_NO_AUDIO when the settings query
    // fails.
    ClientAudioMode clientAudioMode = ClientAudioMode::AM_NO_AUDIO;
    kvoMedia::KvoMediaSettings mediaSettings;
    if (succeeded(media_->getSystemSettings(mediaSettings)))
        clientAudioMode = ClientAudioMode(static_cast<std::int64_t>(mediaSettings.audio.audioMode));
    notifications_->notifyAudioMode(clientAudioMode);

    // The file may replace audioMode_; setAudioModeImpl then notifies the mode and loads its AEC
    // config without saving.
    readAudioModeFile();
    setAudioModeImpl(audioMode_, false);
}

void AudioManager::onThreadStopped()
{
    // The facade pointer is dropped and the media registration released here on the worker thread
    // that created it.
    media_ = nullptr;
    threadRegistration_.reset();
}

// A missing file or an empty status leaves audioMode_ unchanged and reports nothing; a read error
// is logged; an unknown mode text is logged, leaves the mode unchanged, and the current mode is
// still reported.
void AudioManager::readAudioModeFile()
{
    const std::string path = logging::dataPath(AUDIO_MODE_FILE);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        KVO_LOG(getLogChannel(), logging::INFO, "File % not found!", path);
        return;
    }
    file::SimpleStatusFile statusFile(path);
    try {
        statusFile.read();
    } catch (const file::StatusFile::Exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "%", e.what());
        return;
    }
    const std::string text = statusFile.getStatus();
    if (text.empty()) {
        KVO_LOG(getLogChannel(), logging::INFO, "File % not found!", path);
        return;
    }
    if (text == AudioMode(AudioMode::WALL).toString())
        audioMode_ = AudioMode::WALL;
    else if (text == AudioMode(AudioMode::TABLE).toString())
        audioMode_ = AudioMode::TABLE;
    else
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown audio mode '%' found in file %!",
                forLog(text), path);
    reqAudioModeImpl();
}

void AudioManager::publish(const char* eventName)
{
    // Publishes an event that carries only its name.
    eventAcceptor_->acceptEvent(event_bus::makeEvent(eventName));
}

void AudioManager::publishVolume(AudioType type, unsigned volume)
{
    // The event carries the volume as given, which is a step when nine steps are in use and a raw
    // value otherwise.
    KVO_LOG(getLogChannel(), logging::INFO, "internalNotifyVolume: type=% for volume=%",
            static_cast<unsigned>(type.value), volume);
    auto record = std::make_unique<AudioVolumeChangedData>();
    *record->audioType = static_cast<long long>(type.value);
    *record->volume = static_cast<long long>(volume);
    eventAcceptor_->acceptEvent(
        event_bus::makeEvent(events::AUDIO_VOLUME_CHANGED, std::move(record)));
}

std::int32_t AudioManager::toMedia(unsigned volume) const
{
    // With nine steps the volume is a step and is converted to the media's value, for example 5 to
    // -12; otherwise it goes to the media unchanged.
    return settings_.nineSteps ? volumeStepToDb(volume) : static_cast<std::int32_t>(volume);
}

// ---- volumes and mute

SetAudioVolumeResult AudioManager::changeVolume(AudioType type, unsigned volume, bool save)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "setAudioVolumeImpl '%', '%'!", type, volume);
    // The media value is computed before the range check, so with nine steps a step of 5 becomes
    // -12 here.
    const std::int32_t mediaValue = toMedia(volume);
    SetAudioVolumeResult result = SetAudioVolumeResult::KVO_OK;
    // A volume above 100 is refused without a media call or a cached change, yet it is still
    // notified as refused and published.
    if (volume > 100) {
        result = SetAudioVolumeResult::KVO_VOLUME_OUT_OF_RANGE;
    } else {
        bool ok = true;
        const auto stored = static_cast<std::uint16_t>(volume);
        switch (type) {
        case AudioType::KVO_VOICE:
            // On the handset the voice volume is only cached; setAudioDeviceImpl applies it once
            // the loudspeaker is selected again.
            if (loudspeaker_)
                ok = succeeded(media_->setCallVolume(mediaValue));
            if (ok)
                voiceVolume_ = stored;
            break;
        case AudioType::KVO_RINGTONE:
            ok = succeeded(media_->setRingtoneVolume(mediaValue));
            if (ok)
                ringtoneVolume_ = stored;
            break;
        case AudioType::KVO_MICROPHONE:
            ok = succeeded(media_->setMicVolume(mediaValue));
            if (ok)
                microphoneVolume_ = stored;
            break;
        case AudioType::KVO_VOICE_EARPHONE:
            // The handset's own volume is its own: the call output goes to 0 dB while it is in use.
            if (!loudspeaker_)
                ok = succeeded(media_->setCallVolume(0));
            // The handset volume is cached whatever the media returned; a failed 0 dB setting
            // still makes the result an internal error.
            voiceEarphoneVolume_ = stored;
            break;
        case AudioType::KVO_RINGTONE_EARPHONE:
            // The handset ringtone volume is only cached and never sent to the media here.
            ringtoneEarphoneVolume_ = stored;
            break;
        default:
            KVO_LOG(getLogChannel(), logging::ERROR, "Unknown audio type: '%'!",
                    static_cast<unsigned>(type.value));
            ok = false;
            break;
        }
        // The section is saved only after a successful change.
        if (!ok)
            result = SetAudioVolumeResult::KVO_INTERNAL_ERROR;
        else if (save)
            saveConfigImpl();
    }
    // The set result is always notified, the volume itself only on success, and the volume event
    // is published in every case, failures and refused values included.
    notifications_->notifyAudioVolumeSet(result, type, volume);
    if (result == SetAudioVolumeResult::KVO_OK)
        notifications_->notifyAudioVolume(NotifyStatus::KVO_OK, type, volume);
    publishVolume(type, volume);
    return result;
}

void AudioManager::setAudioVolumeImpl(AudioType type, unsigned volume, const bool& save)
{
    changeVolume(type, volume, save);
}

void AudioManager::setAudioVolumeInNineStepsImpl(AudioType type, unsigned step)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "setAudioVolumeInNineStepsImpl '%', '%'!", type, step);
    // Steps above 9 are refused with a notification and no event; accepted steps are saved.
    // Whether the step is converted for the media depends on settings_.nineSteps alone: without
    // it, the step is sent to the media as a raw volume.
    if (step > 9) {
        notifications_->notifyAudioVolumeSet(SetAudioVolumeResult::KVO_VOLUME_OUT_OF_RANGE, type,
                                             step);
        return;
    }
    changeVolume(type, step, true);
}

void AudioManager::requestAudioVolumeImpl(AudioType type)
{
    bool ok = true;
    std::int32_t read = 0;
    switch (type) {
    case AudioType::KVO_VOICE:
        read = media_->getCallVolume();
        break;
    case AudioType::KVO_RINGTONE:
        read = media_->getRingtoneVolume();
        break;
    case AudioType::KVO_MICROPHONE:
        read = media_->getMicVolume();
        break;
    case AudioType::KVO_VOICE_EARPHONE:
        // The cached handset volumes are turned into media values so that the same conversion back
        // applies below; with nine steps a cached 4 becomes -15 and then 4 again.
        read = toMedia(voiceEarphoneVolume_);
        break;
    case AudioType::KVO_RINGTONE_EARPHONE:
        read = toMedia(ringtoneEarphoneVolume_);
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown audio type: '%'!",
                static_cast<unsigned>(type.value));
        ok = false;
        break;
    }
    // An unknown type reports a value of 0 with a failed status; without nine steps the media's
    // value is reported as it was read.
    const unsigned value =
        (ok && settings_.nineSteps) ? volumeDbToStep(read) : static_cast<unsigned>(read);
    KVO_LOG(getLogChannel(), logging::DEBUG, "requestAudioVolumeImpl '%', '%'!", type, value);
    notifications_->notifyAudioVolume(statusOf(ok), type, value);
    publishVolume(type, value);
}

void AudioManager::requestAudioMuteImpl(AudioType type)
{
    bool ok = true;
    // A failed read reports mute as false together with the failed status.
    bool mute = false;
    switch (type) {
    case AudioType::KVO_VOICE:
        mute = media_->getCallMute();
        break;
    case AudioType::KVO_RINGTONE:
        mute = media_->getRingtoneMute();
        break;
    case AudioType::KVO_MICROPHONE:
        mute = media_->getMicMute();
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown audio type: '%'!",
                static_cast<unsigned>(type.value));
        ok = false;
        break;
    }
    notifications_->notifyAudioMuteState(statusOf(ok), type, mute);
}

void AudioManager::setAudioMuteImpl(AudioType type, bool mute, const bool& save)
{
    // Starts false so that an unknown type reports failure; only the ringtone mute is saved, and
    // only when it was set.
    bool ok = false;
    switch (type) {
    case AudioType::KVO_VOICE:
        ok = succeeded(media_->setCallMute(mute));
        break;
    case AudioType::KVO_RINGTONE:
        ok = succeeded(media_->setRingtoneMute(mute));
        if (ok && save)
            saveConfigImpl();
        break;
    case AudioType::KVO_MICROPHONE:
        ok = succeeded(media_->setMicMute(mute));
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown audio type: '%'!",
                static_cast<unsigned>(type.value));
        break;
    }
    notifications_->notifyAudioMuteState(statusOf(ok), type, mute);
}

void AudioManager::setMicMuteForCallImpl(const core::CallId& callId, const bool& mute)
{
    const bool ok = succeeded(media_->setMicMuteForCall(callId.get(), mute));
    notifications_->notifyAudioSetMicMuteForCall(statusOf(ok), callId, mute);
}

void AudioManager::reqMicMuteForCallImpl(const core::CallId& callId)
{
    bool mute = false;
    const bool ok = succeeded(media_->getMicMuteForCall(callId.get(), mute));
    // When the read fails, mute is reported as false together with the failed status.
    notifications_->notifyAudioReqMicMuteForCall(statusOf(ok), callId, ok && mute);
}

void AudioManager::setOutputVolumeForCallImpl(const unsigned& volume)
{
    // The target volume follows the current device: the handset volume on the handset, the voice
    // volume on the loudspeaker, and it is always saved on success. On the handset the call volume
    // event is published whatever the result.
    const bool handset = !loudspeaker_;
    const SetAudioVolumeResult result =
        changeVolume(handset ? AudioType::KVO_VOICE_EARPHONE : AudioType::KVO_VOICE, volume, true);
    if (handset) {
        KVO_LOG(getLogChannel(), logging::INFO, "internalNotifyCallVolume: volume=%", volume);
        auto record = std::make_unique<CallVolumeChangedData>();
        *record->volume = static_cast<long long>(volume);
        eventAcceptor_->acceptEvent(
            event_bus::makeEvent(events::CALL_VOLUME_CHANGED, std::move(record)));
    }
    notifications_->notifyAudioSetOutputVolumeForCall(
        statusOf(result == SetAudioVolumeResult::KVO_OK), volume);
}

void AudioManager::reqOutputVolumeForCallImpl()
{
    // The media is always read; on the handset the cached handset volume is reported instead, on
    // the loudspeaker a step with nine steps and the raw media value otherwise. The status is
    // always OK.
    const std::int32_t read = media_->getCallVolume();
    unsigned value = static_cast<unsigned>(read);
    if (!loudspeaker_)
        value = voiceEarphoneVolume_;
    else if (settings_.nineSteps)
        value = volumeDbToStep(read);
    notifications_->notifyAudioReqOutputVolumeForCall(NotifyStatus::KVO_OK, value);
}

// ---- devices and mounting mode

void AudioManager::setAudioDeviceImpl(const std::string& deviceName,
                                      const std::string& secondDeviceName)
{
    // The volume for the new device is chosen before switching: the handset volume for the
    // handset, the voice volume otherwise. When the selection fails, nothing changes, loudspeaker_
    // included.
    const bool handset = deviceName == DECT_HANDSET;
    const unsigned volume = handset ? voiceEarphoneVolume_ : voiceVolume_;
    const std::int32_t mediaVolume = toMedia(volume);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Using audio device '%'.", forLog(deviceName));
    if (!succeeded(media_->selectAudioDevice(deviceName, secondDeviceName, !handset))) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to switch audio device to '%'!",
                forLog(deviceName));
        return;
    }
    // The handset gets a call output of 0; the success notification names KVO_VOICE even on the
    // handset, with the handset volume as its value.
    if (!succeeded(media_->setCallVolume(handset ? 0 : mediaVolume)))
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Failed to set volume after audio device was switched!");
    else
        notifications_->notifyAudioVolumeSet(SetAudioVolumeResult::KVO_OK, AudioType::KVO_VOICE,
                                             volume);
    // Set once the device was selected, even when the volume could not be set; changeVolume
    // decides by this flag whether voice and handset volumes reach the media.
    loudspeaker_ = !handset;
}

void AudioManager::setAudioDeviceForNextCallImpl(const std::string& deviceName,
                                                 const std::string& secondDeviceName)
{
    const bool handset = deviceName == DECT_HANDSET;
    const std::int32_t mediaVolume = toMedia(handset ? voiceEarphoneVolume_ : voiceVolume_);
    if (!succeeded(media_->selectAudioDeviceForNextCall(deviceName, secondDeviceName, !handset))) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to switch audio device to '%'!",
                forLog(deviceName));
        return;
    }
    // The flag changes at once, before the next call starts, so volume handling for the current
    // call already follows the new device.
    loudspeaker_ = !handset;
    if (!succeeded(media_->setNextCallVolume(handset ? 0 : mediaVolume)))
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Failed to set volume after audio device for nex call was set!");
}

void AudioManager::setAudioModeImpl(const AudioMode& mode, const bool& save)
{
    // The mode is stored before saving so that the saved section carries it; TABLE selects the
    // table AEC config and every other mode the wall one.
    audioMode_ = mode;
    if (save)
        saveConfigImpl();
    notifications_->notifySetAudioMode(NotifyStatus::KVO_OK, mode);
    const std::string& aecConfig =
        mode == AudioMode::TABLE ? settings_.aecConfigTable : settings_.aecConfigWall;
    KVO_LOG(getLogChannel(), logging::INFO, "%: mode=% aecConfig=%", "setAudioModeImpl", mode,
            aecConfig);
    media_->loadAecConfigForCall(aecConfig);
}

void AudioManager::reqAudioModeImpl()
{
    notifications_->notifyReqAudioMode(NotifyStatus::KVO_OK, audioMode_);
}

// ---- tones and ringtones

std::string AudioManager::playTone(const std::string& file, Player player, unsigned plays,
                                   bool lastFlag)
{
    // The start event goes out before the attempt, even when the tone then fails. A failed start
    // clears the name so callers can test for an empty name; only the dial tone player receives
    // the loudspeaker flag.
    publish(events::AUDIO_PLAYING_START);
    std::string playerName;
    const kvoMedia::kvoRet result =
        player == Player::RINGTONE
            ? media_->playRingtone(file, plays, false, playerName, lastFlag)
            : media_->playDialtone(file, plays, false, playerName, loudspeaker_, lastFlag);
    if (!succeeded(result)) {
        KVO_LOG(getLogChannel(), logging::WARN, "Tone % did not start", forLog(file));
        playerName.clear();
    }
    return playerName;
}

void AudioManager::playRingtoneForDoorCallImpl(std::string& playerName)
{
    playerName = playTone(doorRingtone_.file, Player::RINGTONE, 1, false);
}

void AudioManager::playRingtoneForStandardCallImpl(std::string& playerName)
{
    playerName = playTone(standardRingtone_.file, Player::RINGTONE, 0, false);
}

void AudioManager::playRingtoneForStoreyCallImpl(std::string& playerName)
{
    playerName = playTone(storeyRingtone_.file, Player::RINGTONE, 1, false);
}

void AudioManager::playDoorRingtoneAsToneImpl(std::string& playerName)
{
    playerName = playTone(doorRingtone_.file, Player::DIALTONE, 1, false);
}

void AudioManager::playRingbackToneImpl(std::string& playerName)
{
    playerName = playTone(settings_.ringbackTone, Player::DIALTONE, 1, false);
}

void AudioManager::playCallFailedToneImpl(std::string& playerName)
{
    playerName = playTone(settings_.busyTone, Player::DIALTONE, 1, false);
}

void AudioManager::playRemoteRingingToneImpl(std::string& playerName)
{
    playerName = playTone(settings_.secondRingbackTone, Player::DIALTONE, 0, true);
}

void AudioManager::playThirdWaitingToneImpl()
{
    playTone(settings_.thirdWaitingTone, Player::DIALTONE, 1, false);
}

void AudioManager::playWaitingToneImpl()
{
    playTone(settings_.longCallWaitingTone, Player::DIALTONE, 1, false);
}

void AudioManager::playWaitingToneForStandardCallImpl()
{
    playTone(settings_.shortCallWaitingTone, Player::DIALTONE, 1, false);
}

void AudioManager::playRingtoneImpl(const unsigned& index, const unsigned& plays,
                                    bool ignoreRingtoneMute)
{
    // An unknown index does nothing and notifies nothing; otherwise any playing tone is stopped
    // first, which also publishes the stop event.
    const auto file = ringtoneFiles_.find(index);
    if (file == ringtoneFiles_.end())
        return;
    stopToneImpl(std::string());
    playTone(file->second, Player::RINGTONE, plays, ignoreRingtoneMute);
}

void AudioManager::playAudioFileImpl(const std::string& filePath, unsigned plays)
{
    // Playback counts as started exactly when the facade returned a player name.
    const bool started = !playTone(filePath, Player::DIALTONE, plays, false).empty();
    notifications_->notifyAudioFilePlayback(statusOf(started));
}

void AudioManager::stopToneImpl(const std::string& playerName)
{
    // An empty name calls the facade's stopPlayer without a name; the stop event is published in
    // both cases.
    if (playerName.empty())
        media_->stopPlayer();
    else
        media_->stopPlayer(playerName);
    publish(events::AUDIO_PLAYING_STOP);
}

void AudioManager::stopRingtoneImpl()
{
    stopToneImpl(std::string());
}

void AudioManager::stopAudioFileImpl()
{
    stopToneImpl(std::string());
}

void AudioManager::stopDefaultToneImpl()
{
    stopToneImpl(std::string());
}

void AudioManager::setRingtoneImpl(const std::string& filePath)
{
    bool ok = false;
    // An empty or unreadable path is refused. An accepted file replaces the file of all three call
    // types but not their indices, so the ringtone requests still report the previous index.
    if (filePath.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Ringtone file path is empty!");
    } else if (!isReadableRegularFile(filePath)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Ringtone file '%' is no readable file!",
                forLog(filePath));
    } else {
        doorRingtone_.file = filePath;
        standardRingtone_.file = filePath;
        storeyRingtone_.file = filePath;
        ok = true;
    }
    notifications_->notifyAudioRingtoneSet(statusOf(ok));
}

void AudioManager::reqRingtoneListImpl()
{
    notifications_->notifyAudioReqRingtoneList(NotifyStatus::KVO_OK, ringtoneNames_);
}

// Every call type other than door and standard call falls back to the storey call ringtone.
AudioManager::CallRingtone& AudioManager::ringtoneOf(core::CallType callType)
{
    if (callType == core::CallType::KVO_DOOR_CALL)
        return doorRingtone_;
    if (callType == core::CallType::KVO_STANDARD_CALL)
        return standardRingtone_;
    return storeyRingtone_;
}

void AudioManager::setRingtoneForCallType(core::CallType callType, unsigned index, bool save)
{
    // The operation's name is used only in the log line.
    const char* operation = callType == core::CallType::KVO_DOOR_CALL ? "setRingtoneForDoorCallImpl"
                            : callType == core::CallType::KVO_STANDARD_CALL
                                ? "setRingtoneForStandardCallImpl"
                                : "setRingtoneForStoreyCallImpl";
    KVO_LOG(getLogChannel(), logging::INFO, "%: ringtoneIndex=%", operation, index);
    CallRingtone& ringtone = ringtoneOf(callType);
    // A refused index is kept all the same: it is what a later request reports.
    ringtone.index = index;
    // Only an index in the ringtone table replaces the file and is saved.
    const auto file = ringtoneFiles_.find(index);
    const bool ok = file != ringtoneFiles_.end();
    if (ok) {
        ringtone.file = file->second;
        if (save)
            saveConfigImpl();
    }
    // Each call type gets its own notification; the change event follows only a successful change.
    if (callType == core::CallType::KVO_DOOR_CALL)
        notifications_->notifyAudioSetRingtoneForDoorCall(statusOf(ok), index);
    else if (callType == core::CallType::KVO_STANDARD_CALL)
        notifications_->notifyAudioSetRingtoneForStandardCall(statusOf(ok), index);
    else
        notifications_->notifyAudioSetRingtoneForStoreyCall(statusOf(ok), index);
    if (!ok)
        return;
    KVO_LOG(getLogChannel(), logging::INFO, "%: ringtoneIndex=% for callType=%",
            "internalNotifyRingtoneForCallType", index, static_cast<unsigned>(callType.value));
    auto record = std::make_unique<RingtoneForCalltypeChangedData>();
    *record->callType = static_cast<long long>(callType.value);
    *record->ringtoneIndex = static_cast<long long>(index);
    eventAcceptor_->acceptEvent(
        event_bus::makeEvent(events::RINGTONE_FOR_CALLTYPE_CHANGED, std::move(record)));
}

void AudioManager::reqRingtoneForDoorCallImpl()
{
    notifications_->notifyAudioReqRingtoneForDoorCall(NotifyStatus::KVO_OK, doorRingtone_.index);
}

void AudioManager::setRingtoneForDoorCallImpl(const unsigned& index, const bool& save)
{
    setRingtoneForCallType(core::CallType::KVO_DOOR_CALL, index, save);
}

void AudioManager::reqRingtoneForStandardCallImpl()
{
    notifications_->notifyAudioReqRingtoneForStandardCall(NotifyStatus::KVO_OK,
                                                          standardRingtone_.index);
}

void AudioManager::setRingtoneForStandardCallImpl(const unsigned& index, const bool& save)
{
    setRingtoneForCallType(core::CallType::KVO_STANDARD_CALL, index, save);
}

void AudioManager::reqRingtoneForStoreyCallImpl()
{
    notifications_->notifyAudioReqRingtoneForStoreyCall(NotifyStatus::KVO_OK,
                                                        storeyRingtone_.index);
}

void AudioManager::setRingtoneForStoreyCallImpl(const unsigned& index, const bool& save)
{
    setRingtoneForCallType(core::CallType::KVO_STOREY_CALL, index, save);
}

// ---- the stored section

void AudioManager::saveConfigImpl()
{
    // Without a config manager nothing is stored; every change stays in memory only.
    if (configManager_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::TRACE, "No config manager found!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "saveConfigImpl start");
    Audio section;
    *section.mode = audioMode_.toString();
    *section.mute = media_->getRingtoneMute();
    // The cached volumes are written, steps with nine steps and raw values otherwise, each keyed
    // by its type's text so loadConfigImpl can parse it back.
    const std::pair<AudioType, unsigned> volumes[] = {
        {AudioType::KVO_VOICE, voiceVolume_},
        {AudioType::KVO_RINGTONE, ringtoneVolume_},
        {AudioType::KVO_MICROPHONE, microphoneVolume_},
        {AudioType::KVO_VOICE_EARPHONE, voiceEarphoneVolume_},
        {AudioType::KVO_RINGTONE_EARPHONE, ringtoneEarphoneVolume_},
    };
    for (const auto& volume : volumes) {
        auto* element = static_cast<Audio::VolumesElement*>(section.volumes->addNewItem());
        *element->type = volume.first.toString();
        *element->value = static_cast<long long>(volume.second);
    }
    // The ringtone indices are keyed by the call type's text, which callTypeFromString reads back
    // when loading.
    const std::pair<core::CallType, unsigned> tones[] = {
        {core::CallType::KVO_DOOR_CALL, doorRingtone_.index},
        {core::CallType::KVO_STANDARD_CALL, standardRingtone_.index},
        {core::CallType::KVO_STOREY_CALL, storeyRingtone_.index},
    };
    for (const auto& tone : tones) {
        auto* element = static_cast<Audio::TonesElement*>(section.tones->addNewItem());
        *element->type = tone.first.toString();
        *element->value = static_cast<long long>(tone.second);
    }
    // A failed write is only logged; nobody is notified.
    if (!configManager_->writeSection(section))
        KVO_LOG(getLogChannel(), logging::ERROR, "The audio section could not be stored!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "saveConfigImpl end");
}

void AudioManager::loadConfigImpl()
{
    if (configManager_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::TRACE, "No config manager found!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "loadConfigImpl started");
    Audio section;
    if (!configManager_->readSection(section)) {
        // Nothing stored, or a section that does not fit: the current values stay.
        KVO_LOG(getLogChannel(), logging::WARN, "No usable audio section stored!");
        return;
    }

    const std::string modeText = section.mode->value();
    // The mode is applied only when present and different from the current one; it is applied
    // without saving and then reported.
    if (!section.mode->isNull() && modeText != audioMode_.toString()) {
        try {
            const AudioMode mode = AudioMode::fromString(modeText);
            setAudioModeImpl(mode, false);
            reqAudioModeImpl();
        } catch (const AudioMode::Exception&) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Invalid audio mode %", forLog(modeText));
        }
    }

    // The ringtone mute is always applied, as unmuted when the section has no value, without
    // saving it back.
    setAudioMuteImpl(AudioType::KVO_RINGTONE, section.mute->getOptional().value_or(false), false);

    for (const auto& element : section.volumes->getElements()) {
        const std::string typeText = element->type->value();
        AudioType type;
        try {
            // An unparsable type skips just this element; the remaining volumes are still applied.
            type = AudioType::fromString(typeText);
        } catch (const AudioType::Exception&) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Invalid audio type %", forLog(typeText));
            continue;
        }
        const long long value = element->value->value();
        long long current = 0;
        switch (type) {
        case AudioType::KVO_VOICE:
            current = voiceVolume_;
            break;
        case AudioType::KVO_RINGTONE:
            current = ringtoneVolume_;
            break;
        case AudioType::KVO_MICROPHONE:
            current = microphoneVolume_;
            break;
        case AudioType::KVO_VOICE_EARPHONE:
            current = voiceEarphoneVolume_;
            break;
        default:
            // Covers the handset ringtone volume and every other type that parses.
            current = ringtoneEarphoneVolume_;
            break;
        }
        // The section holds steps: a value of 10 or more is no volume of it.
        if (value == current || value >= 10 || value < 0)
            continue;
        // With nine steps the microphone is forced to step 9, as at startup. For example, a stored
        // voice value of 6 over a cached 4 calls changeVolume with 6 and no save.
        const unsigned applied = (type == AudioType::KVO_MICROPHONE && settings_.nineSteps)
                                     ? 9u
                                     : static_cast<unsigned>(value);
        changeVolume(type, applied, false);
        // A second notification follows with the volume read back from the media or the cache.
        requestAudioVolumeImpl(type);
    }

    for (const auto& element : section.tones->getElements()) {
        const std::string typeText = element->type->value();
        core::CallType callType;
        if (!callTypeFromString(typeText, callType)) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Invalid call type %", forLog(typeText));
            continue;
        }
        if (callType != core::CallType::KVO_DOOR_CALL &&
            callType != core::CallType::KVO_STANDARD_CALL &&
            callType != core::CallType::KVO_STOREY_CALL) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Unexpected call type %",
                    static_cast<unsigned>(callType.value));
            continue;
        }
        const long long value = element->value->value();
        // Negative values, values beyond unsigned, and the index already in use are skipped, so an
        // unchanged ringtone produces no notification.
        if (value < 0 || value > static_cast<long long>(std::numeric_limits<unsigned>::max()) ||
            value == static_cast<long long>(ringtoneOf(callType).index))
            continue;
        // Applied without saving, then the call type's current index is reported, which is the
        // loaded one even when it names no ringtone.
        setRingtoneForCallType(callType, static_cast<unsigned>(value), false);
        if (callType == core::CallType::KVO_DOOR_CALL)
            reqRingtoneForDoorCallImpl();
        else if (callType == core::CallType::KVO_STANDARD_CALL)
            reqRingtoneForStandardCallImpl();
        else
            reqRingtoneForStoreyCallImpl();
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "loadConfigImpl end");
}

} // namespace gui_base
} // namespace morl2_client
