/*
 * Turns GUI commands into calls on the client's managers: call, audio, journal, phone book, IP
 * camera and I/O. Every command follows the same path: it logs its own name, looks up its manager
 * through the ManagerProvider given at construction, checks the pointer with KVO_CHECK, then
 * passes its arguments on. The only state is the provider pointer, and the lookup runs again on
 * every command, so a manager the provider can supply later is still found. No command returns
 * anything to its caller.
 */
#include <client_gui_base/command_sink.h>

#include <client_gui_base/audio_manager.h>
#include <client_gui_base/call_manager.h>
#include <client_gui_base/i_phone_book_manager.h>
#include <client_gui_base/io_manager.h>
#include <client_gui_base/ip_camera_manager.h>
#include <client_gui_base/journal_manager.h>
#include <client_gui_base/phone_book_manager.h>

#include <client_basic/client_log.h>
#include <client_basic/manager.h>

#include <basic/sprintf.h>

namespace morl2_client {
namespace gui_base {

namespace {

// Each command is logged by name only: contacts and camera URLs are the user's data.
void logCommand(const char* command)
{
    // Logged at DEBUG level, so the command trail appears only where that level is enabled for the
    // client log channel.
    KVO_LOG(getLogChannel(), logging::DEBUG, "Command: %.", command);
}

} // namespace

// The provider pointer is stored as given and may be null; getManager handles a null provider, so
// a sink built without a provider still constructs.
CommandSink::CommandSink(bsc::ManagerProvider* managerProvider)
    : managerProvider_(managerProvider)
{
}

// The defaulted destructor does nothing with managerProvider_, so this class never deletes the
// provider.
CommandSink::~CommandSink() = default;

// Defined in this source file, so it is instantiated here for the six manager types the macros
// below request.
template <typename T>
T* CommandSink::getManager() const
{
    // With a null provider this returns nullptr instead of dereferencing it, which leaves the
    // KVO_CHECK in each macro as the guard before the manager is used.
    return managerProvider_ != nullptr ? managerProvider_->getManager<T>() : nullptr;
}

// The look-up of each command's manager; the check names the manager's member in its
// condition text ("[callManager]").
#define KVO_CALL_MANAGER()                                                                         \
    auto* callManager = getManager<CallManager>();                                                 \
    KVO_CHECK(callManager, "No CallManager!")
// Like the other lookup macros, this declares a named local in the caller's scope. Expanding the
// same macro twice in one function would redeclare that name, so each command expands only one of
// them.
#define KVO_AUDIO_MANAGER()                                                                        \
    auto* audioManager = getManager<AudioManager>();                                               \
    KVO_CHECK(audioManager, "No AudioManager!")
#define KVO_JOURNAL_MANAGER()                                                                      \
    auto* journalManager = getManager<JournalManager>();                                           \
    KVO_CHECK(journalManager, "No JournalManager!")
#define KVO_PHONE_BOOK_MANAGER()                                                                   \
    auto* phoneBookManager = getManager<PhoneBookManager>();                                       \
    KVO_CHECK(phoneBookManager, "No PhoneBookManager!")
#define KVO_IP_CAMERA_MANAGER()                                                                    \
    auto* ipCameraManager = getManager<IpCameraManager>();                                         \
    KVO_CHECK(ipCameraManager, "No IpCameraManager!")
#define KVO_IO_MANAGER()                                                                           \
    auto* ioManager = getManager<IoManager>();                                                     \
    KVO_CHECK(ioManager, "No IoManager!")
// ---- call manager -------------------------------------------------------------------------------
void CommandSink::startCall(const core::CallId& callId,
                            const phone_data_types::Extension& extension)
{
    // The name is logged before the manager lookup, so it is logged even when no manager is found.
    // __func__ supplies the enclosing method's name, for example that of startCall here.
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->startCall(callId, extension);
}

void CommandSink::acceptCall(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // The call is chosen by id; acceptActiveCall below takes no id and leaves the choice of call
    // to the call manager.
    callManager->acceptCall(callId);
}

void CommandSink::acceptActiveCall()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->acceptActiveCall();
}

void CommandSink::endCall(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // This ends the call by id, while endActiveCall below takes no id.
    callManager->endCall(callId);
}

void CommandSink::endActiveCall()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->endActiveCall();
}

void CommandSink::setCallVideoSink(void* videoSink)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // The sink is an opaque pointer passed through untouched; nothing in this class stores or
    // frees it.
    callManager->setCallVideoSink(videoSink);
}

void CommandSink::startCameraObservation(const core::CallId& callId,
                                         const phone_data_types::Extension& extension,
                                         void* videoSink)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // The sink first, so that the observation finds it.
    callManager->setObservationVideoSink(videoSink);
    callManager->startCameraObservation(callId, extension);
}

void CommandSink::stopCameraObservation(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // Observation is stopped through endCall with the same callId that started it in
    // startCameraObservation.
    callManager->endCall(callId);
}

void CommandSink::takeSnapshot(const phone_data_types::Extension& extension)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // The snapshot is addressed by extension, not by call id.
    callManager->takeSnapshot(extension);
}

void CommandSink::reqCallForwarding()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // Only the request is passed on; this method returns nothing and receives no answer.
    callManager->reqCallForwarding();
}

void CommandSink::enableCallForwarding(const phone_data_types::Extension& extension)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->enableCallForwarding(extension);
}

void CommandSink::reenableCallForwarding()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->reenableCallForwarding();
}

void CommandSink::disableCallForwarding()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->disableCallForwarding();
}

void CommandSink::putCallOnHold(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // Every hold issued through this sink passes the fixed true argument; retrieveCall below is
    // the separate command that returns a held call.
    callManager->putCallOnHold(callId, true);
}

void CommandSink::retrieveCall(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->retrieveCall(callId);
}

void CommandSink::setDndSettings(const DndSettings& settings)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->setDndSettings(settings);
}

void CommandSink::reqDndSettings()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->reqDndSettings();
}

void CommandSink::toggleActionForActiveCall()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->toggleActionForActiveCall();
}

void CommandSink::setSelectedExtension(const phone_data_types::Extension& extension)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // The extension is only handed over here; no call is placed until callSelectedExtension.
    callManager->setSelectedExtension(extension);
}

void CommandSink::callSelectedExtension()
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    bool result = false;
    // The command takes no extension of its own; within this class, setSelectedExtension is the
    // only command that passes one to the call manager for it.
    callManager->callSelectedExtension(result);
}

void CommandSink::sendDtmf(char digit)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    // The digit is forwarded as given; this class does not check its range.
    callManager->sendDtmf(digit);
}

void CommandSink::putCallToForeground(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_CALL_MANAGER();
    callManager->putCallToForeground(callId);
}

// ---- audio manager ------------------------------------------------------------------------------
void CommandSink::setMicrophoneVolume(unsigned volume)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The three volume setters share one AudioManager entry and differ only in the AudioType, each
    // passing the fixed true argument. The volume is not range-checked here.
    audioManager->setAudioVolume(AudioType::KVO_MICROPHONE, volume, true);
}

void CommandSink::setVoiceVolume(unsigned volume)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->setAudioVolume(AudioType::KVO_VOICE, volume, true);
}

void CommandSink::setRingtoneVolume(unsigned volume)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->setAudioVolume(AudioType::KVO_RINGTONE, volume, true);
}

void CommandSink::setRingtoneMute(bool mute)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // Mute is offered only for the ringtone type; the microphone's mute for a call goes through
    // setMicMuteForCall instead.
    audioManager->setAudioMute(AudioType::KVO_RINGTONE, mute, true);
}

void CommandSink::reqMicrophoneVolume()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The four req* audio commands name only the AudioType and forward no value.
    audioManager->requestAudioVolume(AudioType::KVO_MICROPHONE);
}

void CommandSink::reqVoiceVolume()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->requestAudioVolume(AudioType::KVO_VOICE);
}

void CommandSink::reqRingtoneVolume()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->requestAudioVolume(AudioType::KVO_RINGTONE);
}

void CommandSink::reqRingtoneMute()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->requestAudioMute(AudioType::KVO_RINGTONE);
}

void CommandSink::setVoiceVolumeInNineSteps(unsigned step)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The step is passed unchanged to the nine-step setter; no range check happens in this class.
    audioManager->setAudioVolumeInNineSteps(AudioType::KVO_VOICE, step);
}

void CommandSink::setRingtoneVolumeInNineSteps(unsigned step)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->setAudioVolumeInNineSteps(AudioType::KVO_RINGTONE, step);
}

void CommandSink::setRingtone(const std::string& ringtonePath)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The path is forwarded as given, including an empty string.
    audioManager->setRingtone(ringtonePath);
}

void CommandSink::reqRingtoneList()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqRingtoneList();
}

void CommandSink::reqRingtoneForDoorCall()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqRingtoneForDoorCall();
}

void CommandSink::setRingtoneForDoorCall(unsigned ringtoneIndex)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The door, standard and storey ringtone setters each take an index that is not checked here,
    // and each passes the fixed true argument.
    audioManager->setRingtoneForDoorCall(ringtoneIndex, true);
}

void CommandSink::reqRingtoneForStandardCall()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqRingtoneForStandardCall();
}

void CommandSink::setRingtoneForStandardCall(unsigned ringtoneIndex)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->setRingtoneForStandardCall(ringtoneIndex, true);
}

void CommandSink::reqRingtoneForStoreyCall()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqRingtoneForStoreyCall();
}

void CommandSink::setRingtoneForStoreyCall(unsigned ringtoneIndex)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->setRingtoneForStoreyCall(ringtoneIndex, true);
}

void CommandSink::setAudioDevice(const std::string& deviceName, const std::string& secondDeviceName)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // Both device names are forwarded together in one call, even if the second is empty.
    audioManager->setAudioDevice(deviceName, secondDeviceName);
}

void CommandSink::playRingtone(unsigned ringtoneIndex, unsigned plays, bool ignoreMute)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The play count and the ignore-mute flag go through unchanged; stopRingtone below takes no
    // index.
    audioManager->playRingtone(ringtoneIndex, plays, ignoreMute);
}

void CommandSink::stopRingtone()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->stopRingtone();
}

void CommandSink::setMicMuteForCall(const core::CallId& callId, bool mute)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // Mute is set per call id, unlike the volume and ringtone setters above, which take none.
    audioManager->setMicMuteForCall(callId, mute);
}

void CommandSink::reqMicMuteForCall(const core::CallId& callId)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqMicMuteForCall(callId);
}

void CommandSink::setOutputVolumeForCall(unsigned volume)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // Unlike setMicMuteForCall, this takes no call id.
    audioManager->setOutputVolumeForCall(volume);
}

void CommandSink::reqOutputVolumeForCall()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqOutputVolumeForCall();
}

void CommandSink::setAudioMode(const AudioMode& audioMode)
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    // The mode is passed by reference together with the fixed true argument.
    audioManager->setAudioMode(audioMode, true);
}

void CommandSink::reqAudioMode()
{
    logCommand(__func__);
    KVO_AUDIO_MANAGER();
    audioManager->reqAudioMode();
}

// ---- journal manager ----------------------------------------------------------------------------
void CommandSink::reqJournalEntryList()
{
    logCommand(__func__);
    KVO_JOURNAL_MANAGER();
    journalManager->reqJournalEntryList();
}

void CommandSink::deleteJournal()
{
    logCommand(__func__);
    KVO_JOURNAL_MANAGER();
    // This passes no id, while deleteJournalEntry below names a single entry.
    journalManager->deleteJournal();
}

void CommandSink::deleteJournalEntry(const phone_data_types::JournalEntryId& entryId)
{
    logCommand(__func__);
    KVO_JOURNAL_MANAGER();
    journalManager->deleteJournalEntry(entryId);
}

void CommandSink::reqImageForJournalEntry(const phone_data_types::CallId& callId)
{
    logCommand(__func__);
    KVO_JOURNAL_MANAGER();
    // The id here has the type phone_data_types::CallId, not the core::CallId used by the call
    // commands.
    journalManager->reqImageForJournalEntry(callId);
}

// ---- phone book manager (through IPhoneBookManager) ---------------------------------------------
void CommandSink::reqPhoneBookContactList()
{
    logCommand(__func__);
    KVO_PHONE_BOOK_MANAGER();
    // The upcast to IPhoneBookManager is checked at compile time. It makes these calls name the
    // interface's members, while the lookup still asks the provider for PhoneBookManager.
    static_cast<IPhoneBookManager*>(phoneBookManager)->reqPhoneBookContactList();
}

void CommandSink::addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact)
{
    logCommand(__func__);
    KVO_PHONE_BOOK_MANAGER();
    static_cast<IPhoneBookManager*>(phoneBookManager)->addPhoneBookContact(contact);
}

void CommandSink::setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact)
{
    logCommand(__func__);
    KVO_PHONE_BOOK_MANAGER();
    static_cast<IPhoneBookManager*>(phoneBookManager)->setPhoneBookContact(contact);
}

void CommandSink::deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact)
{
    logCommand(__func__);
    KVO_PHONE_BOOK_MANAGER();
    // The whole contact is passed for deletion, not an id.
    static_cast<IPhoneBookManager*>(phoneBookManager)->deletePhoneBookContact(contact);
}

void CommandSink::reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension)
{
    logCommand(__func__);
    KVO_PHONE_BOOK_MANAGER();
    // The lookup is keyed by extension, the same type the call commands use.
    static_cast<IPhoneBookManager*>(phoneBookManager)->reqPhoneBookContactByCallnumber(extension);
}

// ---- IP camera manager --------------------------------------------------------------------------
void CommandSink::reqIpCameraList()
{
    logCommand(__func__);
    KVO_IP_CAMERA_MANAGER();
    ipCameraManager->reqIpCameraList();
}

void CommandSink::addIpCamera(const std::string& name, const std::string& url)
{
    logCommand(__func__);
    KVO_IP_CAMERA_MANAGER();
    // A camera is added from a name and a URL; setIpCamera below takes the whole IpCamera.
    ipCameraManager->addIpCamera(name, url, true);
}

void CommandSink::setIpCamera(const IpCamera& camera)
{
    logCommand(__func__);
    KVO_IP_CAMERA_MANAGER();
    ipCameraManager->setIpCamera(camera, true);
}

void CommandSink::deleteIpCamera(unsigned cameraId)
{
    logCommand(__func__);
    KVO_IP_CAMERA_MANAGER();
    // Deletion uses the numeric id alone. Like add and set, it passes the fixed true argument.
    ipCameraManager->deleteIpCamera(cameraId, true);
}

void CommandSink::startIpCameraObservation(const IpCamera& camera)
{
    logCommand(__func__);
    KVO_IP_CAMERA_MANAGER();
    // Start and stop both take the full IpCamera, so the caller keeps the camera value between the
    // two.
    ipCameraManager->startIpCameraObservation(camera);
}

void CommandSink::stopIpCameraObservation(const IpCamera& camera)
{
    logCommand(__func__);
    KVO_IP_CAMERA_MANAGER();
    ipCameraManager->stopIpCameraObservation(camera);
}

// ---- I/O manager --------------------------------------------------------------------------------
void CommandSink::openDoor(const std::string& doorExtension)
{
    logCommand(__func__);
    KVO_IO_MANAGER();
    // The door's extension arrives as a plain string and is wrapped in phone_data_types::Extension
    // here.
    ioManager->openDoor(phone_data_types::Extension(doorExtension));
}

void CommandSink::switchLight()
{
    logCommand(__func__);
    KVO_IO_MANAGER();
    // This takes no argument, so the choice of light is left to the I/O manager.
    ioManager->switchLight();
}

#undef KVO_CALL_MANAGER
#undef KVO_AUDIO_MANAGER
#undef KVO_JOURNAL_MANAGER
#undef KVO_PHONE_BOOK_MANAGER
#undef KVO_IP_CAMERA_MANAGER
#undef KVO_IO_MANAGER

} // namespace gui_base
} // namespace morl2_client
