#pragma once
// The gui_base commands of the GUI: each member looks up the manager that serves it (call,
// audio, journal, phone book, IP camera or I/O manager) and hands the command to that manager's
// facade, adding the fixed values of its row (the audio type of a volume, the save flag).
//
// Threads and waits:
// - The sink runs on the desktop command executor's thread, one command at a time. It keeps
//   nothing but the manager provider, which is filled before that executor starts and emptied
//   after it stops, so no lock is taken.
// - Every member returns when the manager's facade returns: the facades only queue, so the
//   sink never waits for the work itself. Before a manager starts and after it stops, its
//   executor refuses the command with a WARN line and the command is dropped.
// - A manager missing from the provider is a failed check: the process ends.

#include <client_gui_base/gui_base_types.h>

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <string>

namespace morl2_client {
namespace bsc {
class ManagerProvider;
} // namespace bsc
namespace gui_base {

class CommandSink
{
public:
    // The provider is not owned and must outlive the sink.
    explicit CommandSink(bsc::ManagerProvider* managerProvider);
    virtual ~CommandSink();
    CommandSink(const CommandSink&) = delete;
    CommandSink& operator=(const CommandSink&) = delete;

    void startCall(const core::CallId& callId, const phone_data_types::Extension& extension);
    void acceptCall(const core::CallId& callId);
    void acceptActiveCall();
    void endCall(const core::CallId& callId);
    void endActiveCall();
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
    void setDndSettings(const DndSettings& settings);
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
    void setAudioMode(const AudioMode& audioMode);
    void reqAudioMode();
    void reqJournalEntryList();
    void deleteJournal();
    void deleteJournalEntry(const phone_data_types::JournalEntryId& entryId);
    void reqImageForJournalEntry(const phone_data_types::CallId& callId);
    void reqPhoneBookContactList();
    void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact);
    void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact);
    void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact);
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension);
    void reqIpCameraList();
    void addIpCamera(const std::string& name, const std::string& url);
    void setIpCamera(const IpCamera& camera);
    void deleteIpCamera(unsigned cameraId);
    void startIpCameraObservation(const IpCamera& camera);
    void stopIpCameraObservation(const IpCamera& camera);
    void openDoor(const std::string& doorExtension);
    void switchLight();

private:
    template <typename T>
    T* getManager() const;

    bsc::ManagerProvider* managerProvider_;
};

} // namespace gui_base
} // namespace morl2_client
