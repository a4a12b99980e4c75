/*
 * Declares a sink with no base class and no data member whose members mirror the gui_base command
 * sink's operations: calls, camera observation, call forwarding, do-not-disturb, volumes and
 * ringtones, audio devices and modes, the journal, the phone book, IP cameras, the door and the
 * light. Since it holds no state, no command can depend on an earlier one, and the manager
 * provider given to the constructor is never kept.
 */
#pragma once
// The gui_base part of the desktop command sink until the managers of call handling and the
// client services exist: each member logs WARN "No manager for '<member>' yet." and drops the
// command. Its members and constructor are those that the gui_base command sink will have, so
// that desktop::CommandSink swaps it for that one by its alias alone.

#include <client_gui_base/gui_base_types.h>

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <string>

namespace morl2_client {
namespace bsc {
// A forward declaration is enough here, because the constructor only takes a pointer to the
// provider.
class ManagerProvider;
} // namespace bsc
namespace desktop {

class StandInGuiBaseCommandSink
{
public:
    // The provider is not used.
    explicit StandInGuiBaseCommandSink(bsc::ManagerProvider* managerProvider);
    // Virtual, so that deleting a derived desktop sink through a pointer to this part still runs
    // the whole destructor chain.
    virtual ~StandInGuiBaseCommandSink();
    // Copying is forbidden here as it is in the desktop_base part, so a sink that joins both
    // cannot be copied either.
    StandInGuiBaseCommandSink(const StandInGuiBaseCommandSink&) = delete;
    StandInGuiBaseCommandSink& operator=(const StandInGuiBaseCommandSink&) = delete;

    // The call commands come in pairs: one that names the call by core::CallId, and one for the
    // active call that takes no id (accept, end).
    void startCall(const core::CallId& callId, const phone_data_types::Extension& extension);
    void acceptCall(const core::CallId& callId);
    void acceptActiveCall();
    void endCall(const core::CallId& callId);
    void endActiveCall();
    // The video sink is passed untyped, so this header needs no video library type; the pointer is
    // not owned.
    void setCallVideoSink(void* videoSink);
    void startCameraObservation(const core::CallId& callId,
                                const phone_data_types::Extension& extension, void* videoSink);
    void stopCameraObservation(const core::CallId& callId);
    void takeSnapshot(const phone_data_types::Extension& extension);
    void reqCallForwarding();
    void enableCallForwarding(const phone_data_types::Extension& extension);
    void reenableCallForwarding();
    void disableCallForwarding();
    void putCallOnHold(const core::CallId& callId);
    void retrieveCall(const core::CallId& callId);
    void setDndSettings(const gui_base::DndSettings& settings);
    void reqDndSettings();
    void toggleActionForActiveCall();
    void setSelectedExtension(const phone_data_types::Extension& extension);
    void callSelectedExtension();
    void sendDtmf(char digit);
    void putCallToForeground(const core::CallId& callId);
    void setMicrophoneVolume(unsigned volume);
    void setVoiceVolume(unsigned volume);
    void setRingtoneVolume(unsigned volume);
    void setRingtoneMute(bool mute);
    void reqMicrophoneVolume();
    void reqVoiceVolume();
    void reqRingtoneVolume();
    void reqRingtoneMute();
    void setVoiceVolumeInNineSteps(unsigned step);
    void setRingtoneVolumeInNineSteps(unsigned step);
    void setRingtone(const std::string& ringtonePath);
    void reqRingtoneList();
    void reqRingtoneForDoorCall();
    void setRingtoneForDoorCall(unsigned ringtoneIndex);
    void reqRingtoneForStandardCall();
    void setRingtoneForStandardCall(unsigned ringtoneIndex);
    void reqRingtoneForStoreyCall();
    void setRingtoneForStoreyCall(unsigned ringtoneIndex);
    void setAudioDevice(const std::string& deviceName, const std::string& secondDeviceName);
    void playRingtone(unsigned ringtoneIndex, unsigned plays, bool ignoreMute);
    void stopRingtone();
    void setMicMuteForCall(const core::CallId& callId, bool mute);
    void reqMicMuteForCall(const core::CallId& callId);
    void setOutputVolumeForCall(unsigned volume);
    void reqOutputVolumeForCall();
    void setAudioMode(const gui_base::AudioMode& audioMode);
    void reqAudioMode();
    void reqJournalEntryList();
    void deleteJournal();
    void deleteJournalEntry(const phone_data_types::JournalEntryId& entryId);
    // Takes a phone_data_types::CallId, a different type from the core::CallId that the call
    // commands above take.
    void reqImageForJournalEntry(const phone_data_types::CallId& callId);
    void reqPhoneBookContactList();
    void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact);
    void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact);
    void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact);
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension);
    void reqIpCameraList();
    void addIpCamera(const std::string& name, const std::string& url);
    void setIpCamera(const gui_base::IpCamera& camera);
    void deleteIpCamera(unsigned cameraId);
    void startIpCameraObservation(const gui_base::IpCamera& camera);
    void stopIpCameraObservation(const gui_base::IpCamera& camera);
    // The door is named by its extension as plain text, whereas the call commands take a
    // phone_data_types::Extension.
    void openDoor(const std::string& doorExtension);
    void switchLight();
};

} // namespace desktop
} // namespace morl2_client
