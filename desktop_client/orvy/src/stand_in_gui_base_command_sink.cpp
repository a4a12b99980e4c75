/*
 * Implements the GUI's command interface with no manager behind it. Every command, whatever its
 * arguments, is logged as a warning with the member's name and then dropped. Nothing is forwarded,
 * no state changes and no notification goes back, so the req members stay unanswered. The manager
 * provider given to the constructor is not kept.
 */
#include <orvy/stand_in_gui_base_command_sink.h>

#include <client_core/client_log.h>

namespace morl2_client {
namespace desktop {

namespace {

// The command's arguments are not logged: only the member's name.
void drop(const char* member)
{
    // Logged at WARN so each dropped command shows in a normal log; __func__ in the callers gives
    // the bare member name, without class or arguments.
    KVO_LOG(getLogChannel(), logging::WARN, "No manager for '%' yet.", member);
}

} // namespace

// The provider is neither stored nor used, so a null one is accepted too.
StandInGuiBaseCommandSink::StandInGuiBaseCommandSink(bsc::ManagerProvider*) {}

StandInGuiBaseCommandSink::~StandInGuiBaseCommandSink() = default;

// Starting a call does nothing here: no call id is assigned and no call state follows.
void StandInGuiBaseCommandSink::startCall(const core::CallId&, const phone_data_types::Extension&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::acceptCall(const core::CallId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::acceptActiveCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::endCall(const core::CallId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::endActiveCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setCallVideoSink(void*)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::startCameraObservation(const core::CallId&,
                                                       const phone_data_types::Extension&, void*)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::stopCameraObservation(const core::CallId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::takeSnapshot(const phone_data_types::Extension&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqCallForwarding()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::enableCallForwarding(const phone_data_types::Extension&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reenableCallForwarding()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::disableCallForwarding()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::putCallOnHold(const core::CallId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::retrieveCall(const core::CallId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setDndSettings(const gui_base::DndSettings&)
{
    drop(__func__);
}
// Requests like this one get no reply, because nothing in this class calls back into the GUI.
void StandInGuiBaseCommandSink::reqDndSettings()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::toggleActionForActiveCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setSelectedExtension(const phone_data_types::Extension&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::callSelectedExtension()
{
    drop(__func__);
}
// The DTMF digit is dropped unchecked, so any char behaves the same, valid tone or not.
void StandInGuiBaseCommandSink::sendDtmf(char)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::putCallToForeground(const core::CallId&)
{
    drop(__func__);
}
// Volume values are dropped unchecked; no range applies in this class.
void StandInGuiBaseCommandSink::setMicrophoneVolume(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setVoiceVolume(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtoneVolume(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtoneMute(bool)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqMicrophoneVolume()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqVoiceVolume()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqRingtoneVolume()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqRingtoneMute()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setVoiceVolumeInNineSteps(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtoneVolumeInNineSteps(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtone(const std::string&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqRingtoneList()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqRingtoneForDoorCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtoneForDoorCall(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqRingtoneForStandardCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtoneForStandardCall(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqRingtoneForStoreyCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setRingtoneForStoreyCall(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setAudioDevice(const std::string&, const std::string&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::playRingtone(unsigned, unsigned, bool)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::stopRingtone()
{
    drop(__func__);
}
// Per-call members ignore the CallId, so an unknown or ended call is handled like any other.
void StandInGuiBaseCommandSink::setMicMuteForCall(const core::CallId&, bool)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqMicMuteForCall(const core::CallId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setOutputVolumeForCall(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqOutputVolumeForCall()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setAudioMode(const gui_base::AudioMode&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqAudioMode()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqJournalEntryList()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::deleteJournal()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::deleteJournalEntry(const phone_data_types::JournalEntryId&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqImageForJournalEntry(const phone_data_types::CallId&)
{
    drop(__func__);
}
// Phone book and journal requests return nothing either; no empty list is sent in place of one.
void StandInGuiBaseCommandSink::reqPhoneBookContactList()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::addPhoneBookContact(const phonebook_data_types::PhonebookContact&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setPhoneBookContact(const phonebook_data_types::PhonebookContact&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::deletePhoneBookContact(
    const phonebook_data_types::PhonebookContact&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::reqPhoneBookContactByCallnumber(const phone_data_types::Extension&)
{
    drop(__func__);
}
// IP camera members neither add, change nor watch cameras; starting and stopping observation both
// only log.
void StandInGuiBaseCommandSink::reqIpCameraList()
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::addIpCamera(const std::string&, const std::string&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::setIpCamera(const gui_base::IpCamera&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::deleteIpCamera(unsigned)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::startIpCameraObservation(const gui_base::IpCamera&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::stopIpCameraObservation(const gui_base::IpCamera&)
{
    drop(__func__);
}
// Opening a door sends nothing, and an empty door name is treated like any other.
void StandInGuiBaseCommandSink::openDoor(const std::string&)
{
    drop(__func__);
}
void StandInGuiBaseCommandSink::switchLight()
{
    drop(__func__);
}

} // namespace desktop
} // namespace morl2_client
